#include "convert/drilled.h"

#include <cstdio>

#include "convert/coords.h"
#include "convert/coords_fast.h"
#include "convert/drill.h"
#include "convert/line_driver.h"

namespace {

// Parses "X%lfY%lfD%u" and moves both coordinates by the current offset.
// False when a value does not parse or a moved one does not fit.
bool parse_shifted_draw(const JobSettings& job, std::string_view line, int& new_x, int& new_y,
                        unsigned& d) {
  size_t pos = 1;
  double x = 0.0;
  double y = 0.0;
  return begins_with(line, "X") && coords_detail::scan_double(line, pos, x) && pos < line.size() &&
         line[pos++] == 'Y' && coords_detail::scan_double(line, pos, y) && pos < line.size() &&
         line[pos++] == 'D' && coords_detail::scan_unsigned(line, pos, d) &&
         coords_detail::shift_coordinate(x, job.offset.x, new_x) &&
         coords_detail::shift_coordinate(y, job.offset.y, new_y);
}

// Writes "X%dY%dD%02u*" at `at`; returns the end.
QUORLAN_HOT inline char* format_draw(char* at, int x, int y, unsigned d) {
  *at++ = 'X';
  at = coords_detail::format_int(at, x);
  *at++ = 'Y';
  at = coords_detail::format_int(at, y);
  *at++ = 'D';
  at = coords_detail::format_unsigned_02(at, d);
  *at++ = '*';
  return at;
}

constexpr size_t kMaxDrawText = 3 + 3 * kMaxNumberText + 2;

// The moved form of a draw line into `out`; false when it does not parse.
bool shift_draw_into(const JobSettings& job, std::string_view line, std::string& out) {
  int x = 0;
  int y = 0;
  unsigned d = 0;
  if (!parse_shifted_draw(job, line, x, y, d)) return false;
  out.resize(kMaxDrawText);
  out.resize(static_cast<size_t>(format_draw(out.data(), x, y, d) - out.data()));
  return true;
}

// The drawing of a copy: "M00" ends it; with an offset, every draw line is
// moved ("G01" dropped), and a line that is no draw or whose moved values do
// not fit is kept as it is.
struct CopyDrawing {
  const JobSettings& job;
  PreparedOffset offset_x;
  PreparedOffset offset_y;
  // With offsets of fewer than 10^7 units on both axes, coordinates whose
  // numbers are plain are moved from text to text.
  DecimalOffset decimal_x = prepare_decimal_offset(offset_x);
  DecimalOffset decimal_y = prepare_decimal_offset(offset_y);
  bool decimal = decimal_x.usable && decimal_y.usable;
  bool ended = false;
  bool moved_text = false;  // the new numbers are in text_x and text_y, not x and y
  WholeText text_x{};
  WholeText text_y{};
  int x = 0;
  int y = 0;
  unsigned d = 0;

  LineAction look(std::string_view line, bool in_buffer) {
    if (!line.empty() && line[0] == 'M' && begins_with(line, "M00")) {
      ended = true;
      return LineAction::kEnd;
    }
    if (!job.offset_active) return LineAction::kKeep;
    LineAction action = LineAction::kKeep;
    if (in_buffer && !line.empty() && read_plain_draw(line, action)) return action;
    moved_text = false;
    std::string_view draw = begins_with(line, "G01") ? line.substr(3) : line;
    return parse_shifted_draw(job, draw, x, y, d) ? LineAction::kReplace : LineAction::kKeep;
  }

  // The common draw lines, whose numbers are a sign and up to seven digits,
  // read eight bytes at a time with the line feed ending a number as the end
  // of the line would. Gives the same action and values as
  // parse_shifted_draw; false when only that can tell.
  bool read_plain_draw(std::string_view line, LineAction& action) {
    const char* at = line.data() + 1;
    if (line[0] == 'G') {
      if (!begins_with(line, "G01X")) return true;  // no draw: kept
      at += 3;
    } else if (line[0] != 'X') {
      return true;  // no draw: kept
    }
    char next = 0;
    if (decimal) {
      moved_text = true;
      if (!read_whole_text(at, text_x, next)) return false;
      if (next != 'Y') return ends_plain_number(next);
      if (!read_whole_text(++at, text_y, next)) return false;
      if (next != 'D') return ends_plain_number(next);
      if (!read_plain_unsigned(++at, d)) return false;
      action = LineAction::kReplace;
      return true;
    }
    moved_text = false;
    std::int32_t line_x = 0;
    std::int32_t line_y = 0;
    if (!read_whole(at, line_x, next)) return false;
    if (next != 'Y') return ends_plain_number(next);
    if (!read_whole(++at, line_y, next)) return false;
    if (next != 'D') return ends_plain_number(next);
    if (!read_plain_unsigned(++at, d)) return false;
    if (shift_small_whole(line_x, offset_x, x) && shift_small_whole(line_y, offset_y, y))
      action = LineAction::kReplace;
    return true;
  }

  void replace(OutputFile& copy) const {
    if (ended) return;
    char* at = reserve_output(copy, kMaxDrawText);
    if (at == nullptr) return;
    char* end = at;
    if (moved_text) {
      *end++ = 'X';
      end = format_moved(end, text_x, decimal_x);
      *end++ = 'Y';
      end = format_moved(end, text_y, decimal_y);
      *end++ = 'D';
      end = coords_detail::format_unsigned_02(end, d);
      *end++ = '*';
    } else {
      end = format_draw(at, x, y, d);
    }
    *end++ = '\n';
    copy.used += static_cast<size_t>(end - at);
  }
};

// Reads the number after "%ADD" and raises `highest` when it is higher.
void note_aperture(std::string_view line, unsigned& highest) {
  size_t pos = 4;
  unsigned number = 0;
  if (scan_unsigned(line, pos, number) && number > highest) highest = number;
}

// The copy's header: the layer's up to its first "G9" line, which is left
// out, with a comment before the format line; the highest aperture number
// defined is noted.
struct CopyHeader {
  const JobSettings& job;
  unsigned& highest;
  std::string_view line;
  bool comment = false;
  bool ending = false;

  LineAction look(std::string_view text, bool) {
    line = text;
    comment = contains(text, "%FSLA");
    if (begins_with(text, "%ADD")) note_aperture(text, highest);
    ending = begins_with(text, "G9");
    if (ending) return LineAction::kEnd;
    return comment ? LineAction::kReplace : LineAction::kKeep;
  }

  void replace(OutputFile& copy) const {
    if (comment) {
      if (job.offset_active)
        put_format(copy, "G04 Offset by (%1.3lf,%1.3lf) and drilled", job.offset.x, job.offset.y);
      else
        put(copy, "G04 Drilled");
      put_format(copy, " by Quorlan Version %1.2lf%c on %s *\n\n", kVersion, kRevision,
                 job.run_stamp.c_str());
    }
    if (!ending) put_line(copy, line);
  }
};

}  // namespace

std::string drilled_copy_name(const std::string& name, const std::string& suffix) {
  size_t base = name.find_last_of("/\\");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = name.find('.', base);
  if (dot == std::string::npos) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

std::string shift_draw(const JobSettings& job, std::string_view line) {
  std::string out;
  std::string_view draw = begins_with(line, "G01") ? line.substr(3) : line;
  if (shift_draw_into(job, draw, out)) return out;
  return std::string(line);
}

ConversionStatus create_drilled_copies(JobSettings& job, DrilledRequest& request) {
  unsigned highest = 0;
  for (const Offset& offset : request.offsets) {
    job.offset = offset;
    std::string suffix = "_drilled";
    job.offset_active = !is_zero_offset(offset);
    if (job.offset_active) suffix = "_drilledOf" + std::to_string(++request.copy_sequence);
    std::string copy_name = drilled_copy_name(request.name, suffix);

    InputFile gerber;
    if (!open_source(request.name, gerber) && !open_source(job.source_path + request.name, gerber))
      return kSourceMissing;
    InputFile drill;
    if (!open_source(job.drill_source, drill)) return kSourceMissing;
    ConversionStatus status = write_new_file(job, copy_name, [&](OutputFile& copy) {
      CopyHeader header{job, highest, {}};
      if (!drive_lines(gerber, copy, header)) return kPrematureEof;
      unsigned base = highest < 9 ? 9 : highest;
      ConversionStatus emitted = emit_tool_apertures(job, drill, copy, base);
      if (emitted != kDone) return emitted;
      put(copy, "\nG90*\n");
      CopyDrawing drawing{job, prepare_offset(offset.x), prepare_offset(offset.y)};
      if (!drive_lines(gerber, copy, drawing)) return kPrematureEof;
      put_format(copy, "\n%s\n\n", "%LPC*%");
      emitted = emit_drill_hits(job, drill, copy, base);
      if (emitted != kDone) return emitted;
      put(copy, "\nM00*\nM02*\n");
      return kDone;
    });
    if (status != kDone) return status;
    std::printf("\n     %s created", copy_name.c_str());
  }
  return kDone;
}
