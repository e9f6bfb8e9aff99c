#include "convert/outline.h"

#include "convert/line_driver.h"

namespace {

constexpr std::string_view kDrawPartsMarker = "G04 -------------- Draw Parts";

// True when the line holds a move "D02" (looked for only when `moves_split`),
// a select "G54D" or the Draw Parts marker: one pass over the line for what
// would otherwise be three searches.
bool outline_special(std::string_view line, bool moves_split) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == 'D') {
      if (moves_split && line.substr(i, 3) == "D02") return true;
    } else if (line[i] == 'G') {
      std::string_view rest = line.substr(i);
      if (begins_with(rest, "G54D") || begins_with(rest, kDrawPartsMarker)) return true;
    }
  }
  return false;
}

// The outline drawing: a move after the first written line closes the region
// and opens the next (before anything else about the line is looked at, so a
// move on the select or marker line still splits), selects are dropped, the
// Draw Parts marker ends the drawing, and every other line is written without
// a "G01" prefix.
struct OutlineDrawing {
  unsigned region = 1;
  bool written = false;
  bool split = false;     // this line closes the region
  bool ending = false;    // this line ends the drawing
  std::string_view rest;  // what is written of the line; no data when nothing

  LineAction look(std::string_view line, bool) {
    split = false;
    ending = false;
    const bool keep_whole = !begins_with(line, "G01");
    rest = keep_whole ? line : line.substr(3);
    // One pass tells whether the line needs any of the three searches.
    if (!outline_special(line, written)) {
      written = true;
      return keep_whole ? LineAction::kKeep : LineAction::kReplace;
    }
    split = written && contains(line, "D02");
    if (contains(line, "G54D")) {
      rest = std::string_view();
      return LineAction::kReplace;
    }
    if (contains(line, kDrawPartsMarker)) {
      ending = true;
      return LineAction::kEnd;
    }
    written = true;
    return LineAction::kReplace;
  }

  void replace(OutputFile& target) {
    if (split) {
      put_format(target, "G37*\nG04 End outline %u *\n\nG04 Begin outline %u *\nG36*\n", region,
                 region + 1);
      ++region;
    }
    if (ending)
      put_format(target, "G37*\nG04 End outline %u *\n", region);
    else if (rest.data() != nullptr)
      put_line(target, rest);
  }
};

// The header: copied up to and including the units line, with the comment
// before the format line.
struct OutlineHeader {
  const JobSettings& job;
  std::string_view line;
  bool comment = false;

  LineAction look(std::string_view text, bool) {
    line = text;
    comment = contains(text, "%FSLA");
    const bool units = contains(text, "MOIN");
    if (!comment && !units) return LineAction::kKeep;
    return units ? LineAction::kEnd : LineAction::kReplace;
  }
  void replace(OutputFile& target) const {
    if (comment) put_converted_comment(job, target);
    put_line(target, line);
  }
};

// Skips lines up to and including the first select, where the drawing starts.
struct SkipToSelect {
  LineAction look(std::string_view line, bool) const {
    return contains(line, "G54D") ? LineAction::kEnd : LineAction::kReplace;
  }
  void replace(OutputFile&) const {}
};

}  // namespace

void put_converted_comment(const JobSettings& job, OutputFile& target) {
  put_format(target, "G04 Converted by Quorlan Version %1.2lf%c on %s *\n\n", kVersion, kRevision,
             job.run_stamp.c_str());
}

bool emit_outline_regions(InputFile& source, OutputFile& target) {
  put_format(target, "G04 Begin outline %u *\n\nG36*\n", 1u);
  OutlineDrawing drawing;
  return drive_lines(source, target, drawing);
}

ConversionStatus convert_outline(JobSettings& job) {
  InputFile source;
  if (!open_source(job.outline_source, source)) return kSourceMissing;
  return write_new_file(job, job.new_outline, [&](OutputFile& target) {
    // A source without units or select goes on to the next part at its end,
    // which then finds nothing and reports it.
    OutlineHeader header{job, {}};
    drive_lines(source, target, header);
    put(target, "G90*\n");
    SkipToSelect skip;
    drive_lines(source, target, skip);
    put_format(target, "\n%s\n\n", "%LPD*%");
    if (!emit_outline_regions(source, target)) return kPrematureEof;
    put(target, "\nM00*\nM02*\n");
    return kDone;
  });
}
