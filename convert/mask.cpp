#include "convert/mask.h"

#include "convert/line_driver.h"
#include "convert/outline.h"

namespace {

// The header: everything before the first "G90*" line, which is dropped, and
// the comment before the format line. The "G90*" test comes first, so a
// format line that also holds it gets no comment.
struct MaskHeader {
  const JobSettings& job;
  std::string_view line;  // the format line; no data for the "G90*" line

  LineAction look(std::string_view text, bool) {
    line = std::string_view();
    if (contains(text, "G90*")) return LineAction::kEnd;
    line = text;
    return contains(text, "%FSLA") ? LineAction::kReplace : LineAction::kKeep;
  }
  void replace(OutputFile& target) const {
    if (line.data() == nullptr) return;
    put_converted_comment(job, target);
    put_line(target, line);
  }
};

// Drops every line up to and including the first that holds `mark`.
struct SkipPast {
  std::string_view mark;

  LineAction look(std::string_view line, bool) const {
    return contains(line, mark) ? LineAction::kEnd : LineAction::kReplace;
  }
  void replace(OutputFile&) const {}
};

// The drawing replays the mask's openings under clear polarity; its own
// polarity statements would turn parts of it dark again, so they go. "G01"
// prefixes are removed, and "M00*" ends it.
struct MaskDrawing {
  std::string_view kept;  // what replaces the line: nothing, or the line without "G01"

  LineAction look(std::string_view line, bool) {
    kept = std::string_view();
    if (begins_with(line, "M00*")) return LineAction::kEnd;
    if (begins_with(line, "%LP")) return LineAction::kReplace;
    if (!begins_with(line, "G01")) return LineAction::kKeep;
    kept = line.substr(3);
    return LineAction::kReplace;
  }

  void replace(OutputFile& target) const {
    if (kept.data() != nullptr) put_line(target, kept);
  }
};

}  // namespace

ConversionStatus convert_mask(JobSettings& job, const std::string& mask_source,
                              const std::string& new_name) {
  InputFile mask;
  if (!open_source(mask_source, mask)) return kSourceMissing;
  InputFile outline;
  if (!open_source(job.outline_source, outline)) return kSourceMissing;
  return write_new_file(job, new_name, [&](OutputFile& target) {
    MaskHeader header{job, {}};
    drive_lines(mask, target, header);
    SkipPast dark{"%LPD*%"};
    if (!drive_lines(mask, target, dark)) return kPrematureEof;
    SkipPast select{"G54D"};
    if (!drive_lines(outline, target, select)) return kPrematureEof;

    put_format(target, "\n%s\n\n", "%LPD*%");
    if (!emit_outline_regions(outline, target)) return kPrematureEof;
    put_format(target, "\n%s\n\n", "%LPC*%");
    MaskDrawing drawing;
    if (!drive_lines(mask, target, drawing)) return kPrematureEof;
    put(target, "\nM00*\nM02*\n");
    return kDone;
  });
}
