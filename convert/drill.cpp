#include "convert/drill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/coords.h"
#include "convert/coords_fast.h"
#include "convert/excellon.h"

namespace {

// Records the tool in the first row holding its rounded diameter. False when
// the diameter is not suppressed.
bool suppress_tool(JobSettings& job, unsigned tool, double diameter) {
  double rounded = round_diameter(diameter);
  for (SuppressedDiameter& row : job.suppressed) {
    if (row.diameter != rounded) continue;
    row.tool = tool;
    if (std::find(row.tools.begin(), row.tools.end(), tool) == row.tools.end())
      row.tools.push_back(tool);
    return true;
  }
  return false;
}

// Base plus tool number, in a type wide enough that it cannot overflow.
std::uint64_t aperture_number(unsigned base, unsigned tool) {
  return static_cast<std::uint64_t>(base) + tool;
}

// Parses "X%lfY%lf" and moves both coordinates by the current offset. False
// when a value does not parse or a moved one does not fit.
bool parse_shifted_hit(const JobSettings& job, std::string_view line, int& new_x, int& new_y) {
  size_t pos = 1;
  double x = 0.0;
  double y = 0.0;
  return begins_with(line, "X") && scan_double(line, pos, x) && pos < line.size() &&
         line[pos++] == 'Y' && scan_double(line, pos, y) &&
         shift_coordinate(x, job.offset.x, new_x) && shift_coordinate(y, job.offset.y, new_y);
}

// Writes "X%dY%d" and `tail` at `at`; returns the end.
char* format_hit(char* at, int x, int y, std::string_view tail) {
  *at++ = 'X';
  at = format_int(at, x);
  *at++ = 'Y';
  at = format_int(at, y);
  for (char c : tail) *at++ = c;
  return at;
}

// Writes holes and strokes in the target's format. A hit whose numbers
// already mean the same in that format is copied as the file wrote it.
struct HoleWriter {
  const JobSettings& job;
  OutputFile& target;
  DrillOutputFormat format;
  bool arcs_declared = false;
  bool have_point = false;  // the target's current point is known
  std::int64_t last_x = 0;
  std::int64_t last_y = 0;
};

// The text of a coordinate when the target reads it as `value`: an optional
// minus sign and digits whose whole number is the value.
bool text_means(std::string_view text, std::int64_t value) {
  if (text.empty()) return false;
  size_t pos = text[0] == '-' ? 1 : 0;
  if (pos == text.size() || text.size() - pos > 18) return false;
  std::int64_t v = 0;
  for (size_t i = pos; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  return (pos == 1 ? -v : v) == value;
}

// The coordinate in the target's units, moved by the current offset while
// one is active (a value that cannot be moved stays where it is).
std::int64_t placed_value(const HoleWriter& w, std::int64_t value, double offset_inches) {
  if (!w.job.offset_active) return value;
  const double offset = w.format.metric ? offset_inches * 25.4 : offset_inches;
  int moved = 0;
  if (!w.format.metric && w.format.decimal_digits == 4) {
    if (value >= INT32_MIN && value <= INT32_MAX &&
        shift_coordinate(static_cast<double>(value), offset, moved))
      return moved;
    return value;
  }
  const double scale = std::pow(10.0, w.format.decimal_digits);
  const double exact = (static_cast<double>(value) / scale + offset) * scale;
  const double half_up = std::fabs(exact) + 0.5;
  if (!(half_up < 9e15)) return value;
  const auto magnitude = static_cast<std::int64_t>(half_up);
  return exact < 0 ? -magnitude : magnitude;
}

std::int64_t placed(const HoleWriter& w, std::int64_t picometres, double offset_inches) {
  return placed_value(w, drill_output_value(picometres, w.format), offset_inches);
}

// False when a number of a format that leaves out trailing zeros needs
// more digits than the format has.
bool put_coordinate(HoleWriter& w, char axis, std::int64_t value) {
  if (!w.format.trailing_zeros) {
    char* at = value >= INT32_MIN && value <= INT32_MAX ? reserve_output(w.target, 1 + kMaxNumberText)
                                                        : nullptr;
    if (at == nullptr) {
      put_format(w.target, "%c%lld", axis, static_cast<long long>(value));
      return true;
    }
    *at = axis;
    w.target.used +=
        static_cast<size_t>(coords_detail::format_int(at + 1, static_cast<int>(value)) - at);
    return true;
  }
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  const size_t width = static_cast<size_t>(w.format.integer_digits + w.format.decimal_digits);
  if (digits.size() > width) return false;
  if (magnitude != 0) {
    digits.insert(0, width - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
  }
  put_format(w.target, "%c%s%s", axis, value < 0 ? "-" : "", digits.c_str());
  return true;
}

// "X..Y..D02*" when the stroke does not start where the target stands.
bool move_to_start(HoleWriter& w, std::int64_t x, std::int64_t y) {
  if (w.have_point && w.last_x == x && w.last_y == y) return true;
  if (!put_coordinate(w, 'X', x) || !put_coordinate(w, 'Y', y)) return false;
  put(w.target, "D02*\n");
  return true;
}

// "X..Y..D03*" for a hole at (x, y) in the target's units; false as for
// put_coordinate.
bool put_hit(HoleWriter& w, std::int64_t x, std::int64_t y) {
  char* at = nullptr;
  if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX &&
      !w.format.trailing_zeros)
    at = reserve_output(w.target, 2 * (1 + kMaxNumberText) + 5);
  if (at == nullptr) {
    if (!put_coordinate(w, 'X', x) || !put_coordinate(w, 'Y', y)) return false;
    put(w.target, "D03*\n");
    return true;
  }
  char* end = at;
  *end++ = 'X';
  end = coords_detail::format_int(end, static_cast<int>(x));
  *end++ = 'Y';
  end = coords_detail::format_int(end, static_cast<int>(y));
  std::memcpy(end, "D03*\n", 5);
  w.target.used += static_cast<size_t>(end + 5 - at);
  return true;
}

// A hole given in the target's units, moved by the offset, as
// write_drill_event writes it.
void write_moved_hit(HoleWriter& w, std::int64_t x, std::int64_t y) {
  w.last_x = placed_value(w, x, w.job.offset.x);
  w.last_y = placed_value(w, y, w.job.offset.y);
  w.have_point = true;
  put_hit(w, w.last_x, w.last_y);
}

bool write_drill_event(HoleWriter& w, const DrillEvent& event) {
  const std::int64_t x = placed(w, event.to.x, w.job.offset.x);
  const std::int64_t y = placed(w, event.to.y, w.job.offset.y);
  if (event.kind == DrillEventKind::kHit) {
    // The file's own texts are copied only where they read the same.
    const bool same = !w.job.offset_active && !w.format.trailing_zeros;
    const bool copy_x = same && text_means(event.x_text, x);
    const bool copy_y = same && text_means(event.y_text, y);
    if (copy_x && copy_y && !event.line.empty()) {
      put(w.target, event.line);
      put(w.target, "D03*\n");
    } else if (!copy_x && !copy_y) {
      if (!put_hit(w, x, y)) return false;
    } else {
      if (copy_x) {
        put(w.target, "X");
        put(w.target, event.x_text);
      } else if (!put_coordinate(w, 'X', x)) {
        return false;
      }
      if (copy_y) {
        put(w.target, "Y");
        put(w.target, event.y_text);
      } else if (!put_coordinate(w, 'Y', y)) {
        return false;
      }
      put(w.target, "D03*\n");
    }
  } else {
    const std::int64_t from_x = placed(w, event.from.x, w.job.offset.x);
    const std::int64_t from_y = placed(w, event.from.y, w.job.offset.y);
    if (!move_to_start(w, from_x, from_y)) return false;
    if (event.kind == DrillEventKind::kLine) {
      put(w.target, "G01");
    } else {
      if (!w.arcs_declared) put(w.target, "G75*\n");
      w.arcs_declared = true;
      put(w.target, event.clockwise ? "G02" : "G03");
    }
    if (!put_coordinate(w, 'X', x) || !put_coordinate(w, 'Y', y)) return false;
    // The centre as an offset from the start, both unmoved: the offset moves
    // them alike.
    if (event.kind == DrillEventKind::kArc &&
        (!put_coordinate(w, 'I', drill_output_value(event.center.x, w.format) -
                                     drill_output_value(event.from.x, w.format)) ||
         !put_coordinate(w, 'J', drill_output_value(event.center.y, w.format) -
                                     drill_output_value(event.from.y, w.format))))
      return false;
    put(w.target, "D01*\n");
  }
  w.have_point = true;
  w.last_x = x;
  w.last_y = y;
  return true;
}

}  // namespace

bool is_tool_suppressed(const JobSettings& job, unsigned tool) {
  for (const SuppressedDiameter& row : job.suppressed)
    if (std::find(row.tools.begin(), row.tools.end(), tool) != row.tools.end()) return true;
  return false;
}

namespace {

// Makes the file's tools known: from the first pass over it, which learns
// its format, or when that pass could not read them all, from a pass of
// their own. Returns what reading them ended with.
ConversionStatus know_tools(InputFile& drill, DrillFileFacts& facts) {
  if (facts.tools_known) return facts.tools_status;
  facts.tools_known = true;
  std::vector<DrillEvent>& tools = facts.tools;
  ExcellonStart& learned = facts.format;
  ConversionStatus status = kDone;
  bool complete = false;
  if (!learned.known) status = learn_excellon_tools(drill, learned, tools, complete);
  if (!complete) {
    tools.clear();
    ExcellonReader reader;
    status = start_excellon(drill, reader, &learned);
    if (status != kDone) return facts.tools_status = status;
    reader.tools_only = true;
    DrillEvent event;
    while (true) {
      status = next_drill_event(reader, event);
      // The hits tell of a file that ends without its M30; the tools are
      // all known by then.
      if (status == kPrematureEof && reader.part == ExcellonReader::Part::kBody) {
        status = kDone;
        break;
      }
      if (status != kDone || event.kind == DrillEventKind::kEnd) break;
      if (event.kind == DrillEventKind::kToolDefined) tools.push_back(event);
    }
  }
  return facts.tools_status = status;
}

// The emitters for one file whose tool numbers count from `tool_base` on.
ConversionStatus emit_file_apertures(JobSettings& job, InputFile& drill, DrillFileFacts& facts,
                                     OutputFile& target, unsigned aperture_base,
                                     const DrillOutputFormat& format, unsigned tool_base) {
  const ConversionStatus status = know_tools(drill, facts);
  for (const DrillEvent& event : facts.tools) {
    const bool stated = format.stated_diameters && event.diameter_metric == format.metric;
    const std::uint64_t tool = static_cast<std::uint64_t>(tool_base) + event.tool;
    std::uint64_t aperture = aperture_number(aperture_base, 0) + tool;
    if (aperture > UINT32_MAX) return kParseError;
    if (suppress_tool(job, static_cast<unsigned>(tool), event.diameter)) continue;
    const int decimals = stated && event.diameter_decimals > 6 ? event.diameter_decimals : 6;
    put_format(target, "%%ADD%lluC,%1.*lf*%%\n", static_cast<unsigned long long>(aperture),
               decimals, stated ? event.stated_diameter : drill_output_diameter(event.diameter, format));
  }
  return status;
}

ConversionStatus emit_file_hits(const JobSettings& job, InputFile& drill, ExcellonStart& learned,
                                OutputFile& target, unsigned aperture_base,
                                const DrillOutputFormat& format, unsigned tool_base) {
  ExcellonReader reader;
  ConversionStatus status = start_excellon(drill, reader, &learned);
  if (status != kDone) return status;
  HoleWriter writer{job, target, format};
  // Until the first select the hits are written with whatever aperture the
  // target has; after a select of a tool without a diameter they cannot be.
  enum { kNoSelect, kSelected, kSuppressed, kUndefined } tool_state = kNoSelect;
  // Holes written as plain ten-thousandths of an inch, in a target of the
  // same numbers, go the fast way: copied in runs when they keep their
  // text, moved one by one when not.
  const bool tenths = !format.metric && format.decimal_digits == 4 && !format.trailing_zeros;
  DrillEvent event;
  while (true) {
    if (tenths && tool_state != kUndefined) {
      OutputFile* out = tool_state == kSuppressed ? nullptr : &target;
      if (!job.offset_active && copy_plain_hits(reader, out, "D03*\n") > 0) {
        if (out != nullptr) {
          writer.have_point = true;
          writer.last_x = drill_output_value(reader.position.x, format);
          writer.last_y = drill_output_value(reader.position.y, format);
        }
        continue;
      }
      auto sink = [](void* context, std::int64_t x, std::int64_t y) {
        write_moved_hit(*static_cast<HoleWriter*>(context), x, y);
      };
      auto pass = [](void*, std::int64_t, std::int64_t) {};
      if (job.offset_active &&
          take_tenths_hits(reader, out != nullptr ? +sink : +pass, &writer) > 0)
        continue;
    }
    status = next_drill_event(reader, event);
    if (status != kDone) return status;
    switch (event.kind) {
      case DrillEventKind::kEnd:
        return kDone;
      case DrillEventKind::kToolDefined:
        break;
      case DrillEventKind::kToolSelected: {
        const std::uint64_t tool = static_cast<std::uint64_t>(tool_base) + event.tool;
        if (tool <= UINT32_MAX && is_tool_suppressed(job, static_cast<unsigned>(tool))) {
          tool_state = kSuppressed;
          break;
        }
        if (!event.defined) {
          tool_state = kUndefined;
          break;
        }
        std::uint64_t aperture = aperture_number(aperture_base, 0) + tool;
        if (aperture > UINT32_MAX) return kParseError;
        put_format(target, "\nG54D%llu*\n", static_cast<unsigned long long>(aperture));
        tool_state = kSelected;
        break;
      }
      case DrillEventKind::kHit:
      case DrillEventKind::kLine:
      case DrillEventKind::kArc:
        if (tool_state == kSuppressed) break;
        if (tool_state == kUndefined) return kParseError;
        if (!write_drill_event(writer, event)) return kParseError;
        break;
    }
  }
}

// The highest tool number the file defines (0 when it defines none; a file
// that cannot be read is reported by the emitters).
unsigned highest_tool(InputFile& drill, DrillFileFacts& facts) {
  unsigned highest = 0;
  know_tools(drill, facts);
  for (const DrillEvent& event : facts.tools) highest = event.tool > highest ? event.tool : highest;
  return highest;
}

// The decimals a file's coordinates need in its own units.
int needed_decimals(const ExcellonStart& format) {
  return std::max(format.format.decimal_digits, format.point_decimals);
}

// Gerber numbers carry six decimals at most.
constexpr int kMostDecimals = 6;

// The format of the new drills file: ten-thousandths of an inch when every
// hole and diameter is exact in it (the original exporter's files and every
// inch file of four decimals or fewer), so such files come out as they
// always did; otherwise the units of the (first) drill file, with as many
// decimals as the numbers of the files need, and the diameters as written.
DrillOutputFormat holes_format(const DrillSource& drill) {
  DrillOutputFormat tenths;
  const ExcellonStart& first = drill.first_facts.format;
  if (!first.known || first.status != kDone) return tenths;
  const bool metric = first.format.metric;
  bool exact = !metric;
  int decimals = 1;
  for (const DrillFileFacts* facts : {&drill.first_facts, &drill.second_facts}) {
    if (facts == &drill.second_facts && !drill.pair) break;
    const ExcellonStart& file = facts->format;
    if (!file.known || file.status != kDone) continue;
    int needed = needed_decimals(file);
    // A ten-thousandth of an inch is 0.00254 mm; millimetres are never
    // exact in inches.
    if (file.format.metric != metric) needed = metric ? needed + 2 : kMostDecimals;
    decimals = std::max(decimals, needed);
    if (file.format.metric || needed > 4) exact = false;
    for (const DrillEvent& tool : facts->tools)
      if (tool.diameter_metric || tool.diameter_decimals > 6) exact = false;
  }
  if (exact) return tenths;
  DrillOutputFormat own;
  own.metric = metric;
  own.integer_digits = std::clamp(first.format.integer_digits, 1, kMostDecimals);
  own.decimal_digits = std::min(metric ? decimals : std::max(decimals, 4), kMostDecimals);
  own.stated_diameters = true;
  return own;
}

}  // namespace

const std::string& drill_file_ended_early(const JobSettings& job, const DrillSource& drill) {
  return drill.ended_early == 2 ? job.unplated_drill_source : job.drill_source;
}

bool open_drill_source(const JobSettings& job, DrillSource& drill) {
  if (!open_source(job.drill_source, drill.first)) return false;
  if (job.unplated_drill_source.empty()) return true;
  if (!open_source(job.unplated_drill_source, drill.second)) return false;
  drill.pair = true;
  drill.second_tool_base = highest_tool(drill.first, drill.first_facts);
  return true;
}

ConversionStatus emit_tool_apertures(JobSettings& job, DrillSource& drill, OutputFile& target,
                                     unsigned aperture_base, const DrillOutputFormat& format) {
  ConversionStatus status = emit_file_apertures(job, drill.first, drill.first_facts, target,
                                                aperture_base, format, 0);
  if (status == kPrematureEof) drill.ended_early = 1;
  if (status == kDone && drill.pair) {
    status = emit_file_apertures(job, drill.second, drill.second_facts, target, aperture_base,
                                 format, drill.second_tool_base);
    if (status == kPrematureEof) drill.ended_early = 2;
  }
  return status;
}

ConversionStatus emit_drill_hits(const JobSettings& job, DrillSource& drill, OutputFile& target,
                                 unsigned aperture_base, const DrillOutputFormat& format) {
  ConversionStatus status = emit_file_hits(job, drill.first, drill.first_facts.format, target,
                                           aperture_base, format, 0);
  if (status == kPrematureEof) drill.ended_early = 1;
  if (status == kDone && drill.pair) {
    status = emit_file_hits(job, drill.second, drill.second_facts.format, target, aperture_base,
                            format, drill.second_tool_base);
    if (status == kPrematureEof) drill.ended_early = 2;
  }
  return status;
}

std::string shift_hit(const JobSettings& job, std::string_view line) {
  int x = 0;
  int y = 0;
  if (!parse_shifted_hit(job, line, x, y)) return std::string(line);
  std::string out(2 + 2 * kMaxNumberText, '\0');
  out.resize(static_cast<size_t>(format_hit(out.data(), x, y, "") - out.data()));
  return out;
}

ConversionStatus convert_drill(JobSettings& job) {
  DrillSource drill;
  if (!open_drill_source(job, drill)) return kSourceMissing;
  // The header says the format, so every file's format and tools are
  // learned first (the apertures are then written from what was learned).
  know_tools(drill.first, drill.first_facts);
  if (drill.pair) know_tools(drill.second, drill.second_facts);
  const DrillOutputFormat format = holes_format(drill);
  ConversionStatus status = write_new_file(job, job.new_drills, [&](OutputFile& target) {
    // Ten-thousandths of an inch come out as "%FSLAX24Y24*%" and "%MOIN*%".
    put_format(target,
               "G04 Excellon drill file converted by Quorlan Version %1.2lf%c on %s *\n\n"
               "%%FSLAX%d%dY%d%d*%%\n%s\n\n",
               kVersion, kRevision, job.run_stamp.c_str(), format.integer_digits,
               format.decimal_digits, format.integer_digits, format.decimal_digits,
               format.metric ? "%MOMM*%" : "%MOIN*%");
    constexpr unsigned kDrillBase = 9;
    ConversionStatus emitted = emit_tool_apertures(job, drill, target, kDrillBase, format);
    if (emitted == kDone) emitted = emit_drill_hits(job, drill, target, kDrillBase, format);
    if (emitted != kDone) return emitted;
    put(target, "\nM00*\nM02*\n");
    return kDone;
  });
  if (status == kPrematureEof) job.source_ended_early = drill_file_ended_early(job, drill);
  return status;
}
