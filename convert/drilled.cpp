#include "convert/drilled.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/coords.h"
#include "convert/coords_fast.h"
#include "convert/drill.h"
#include "convert/gerber_format.h"
#include "convert/line_driver.h"

namespace {

// ---------------------------------------------------------------- the layer

// Returned by an attempt at a copy when the drill apertures were written
// before the layer said what they depend on (an aperture it defines later,
// its format or units stated late): the copy is written again, knowing.
constexpr ConversionStatus kWriteAgain = -1;

// What a copy's drill apertures and holes depend on.
struct LayerFacts {
  GerberFormat format;
  unsigned highest = 0;  // the highest D code the layer defines
  bool format_stated = false;  // by a %FS statement
};

// Ten-thousandths of an inch with leading zeros left out: the original
// exporter's numbers, whose draw lines keep their old, compact moved form.
bool is_classic(const GerberFormat& format) {
  return format.zeros == ZeroOmission::kLeading && format.units == GerberUnits::kInch &&
         format.x_decimal == 4 && format.y_decimal == 4;
}

// Reads the number after "%ADD" and raises `highest` when it is higher.
void note_aperture(std::string_view line, unsigned& highest) {
  size_t pos = 4;
  unsigned number = 0;
  if (scan_unsigned(line, pos, number) && number > highest) highest = number;
}

// The layer as a copy reads it, line by line.
struct LayerScan {
  GerberLineScan lines;
  unsigned highest = 0;  // by the lines beginning with "%ADD", read as "%u"
  bool refused = false;

  LayerScan() {
    lines.skip_bad_apertures = true;
    lines.step_repeat_closed_after = true;
  }

  // False once the layer holds what a copy cannot carry.
  bool scan(std::string_view line) {
    if (begins_with(line, "%ADD")) note_aperture(line, highest);
    if (!refused && scan_gerber_line(lines, line) != kDone) refused = true;
    return !refused;
  }

  LayerFacts facts() const {
    LayerFacts facts;
    facts.format = lines.scan.format;
    facts.highest = highest > lines.scan.highest_aperture ? highest : lines.scan.highest_aperture;
    facts.format_stated = lines.scan.format_stated;
    return facts;
  }

  // True when the layer has said more than the copy knew when it wrote its
  // drill apertures, numbered above `base`, in `format`.
  bool outgrew(const GerberFormat& format, unsigned base) const {
    return facts().highest > base || !same_numbers(lines.scan.format, format);
  }
};

// A line where the drawing starts when no "G9" line has ended the header: an
// aperture select, a coordinate or operation line, or the end of a layer
// that draws nothing.
bool starts_drawing(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  if (c == 'X' || c == 'Y' || c == 'I' || c == 'J' || c == 'D') return true;
  if (c == 'M') return begins_with(line, "M00") || begins_with(line, "M02");
  if (c != 'G') return false;
  size_t pos = 1;
  unsigned code = 0;
  for (; pos < line.size() && pos < 4 && line[pos] >= '0' && line[pos] <= '9'; ++pos)
    code = code * 10 + static_cast<unsigned>(line[pos] - '0');
  if (pos == 1 || code == 4 || pos >= line.size()) return false;
  const char next = line[pos];
  return next == 'X' || next == 'Y' || next == 'I' || next == 'J' || next == 'D';
}

// Lines that can change what the copy knows or refuses: statements, and G
// codes other than the plain "G01X..", "G02X.." forms of coordinate lines.
bool needs_scan(std::string_view line) {
  const char c = line[0];
  if (c == '%') return true;
  if (c != 'G') return false;
  if (line.size() > 3 && line[1] == '0' && line[2] >= '0' && line[2] <= '3') {
    const char next = line[3];
    return !(next == 'X' || next == 'Y' || next == 'I' || next == 'J' || next == 'D');
  }
  return true;
}

// "G54D<digits>*": a select the layer scan passes over and a move keeps as
// it is.
bool is_plain_select(std::string_view line) {
  if (line.size() < 6 || !begins_with(line, "G54D") || line.back() != '*') return false;
  for (size_t pos = 4; pos + 1 < line.size(); ++pos)
    if (line[pos] < '0' || line[pos] > '9') return false;
  return true;
}

// A line holding at most one command: the compact form of a draw keeps
// nothing after its D code, so a line with more is moved word by word.
bool one_command(std::string_view line) {
  const size_t star = line.find('*');
  return star == std::string_view::npos || star + 1 == line.size();
}

// `at`, in a line in the input buffer, is on "D", two digits, "*" and the
// line feed that ends the line: those five bytes are then the low ones of
// `tail`, as they came.
QUORLAN_HOT inline bool two_digit_code_ends(const char* at, std::uint64_t& tail) {
  if constexpr (!coords_detail::kLittleEndian) return false;
  std::uint64_t chunk = 0;
  std::memcpy(&chunk, at, 8);
  // Two digits: neither byte goes below '0' or above '9' (see leading_digit_count).
  const std::uint64_t digits = chunk >> 8;
  if ((chunk & 0xFFFF0000FFu) != 0x0A2A000044u ||
      (((digits - 0x3030u) | (digits + 0x4646u)) & 0x8080u) != 0)
    return false;
  tail = chunk;
  return true;
}

// `at`, just past a draw's D code, is on the "*" that ends the line.
QUORLAN_HOT inline bool ends_line(std::string_view line, const char* at) {
  return *at == '*' && static_cast<size_t>(at + 1 - line.data()) == line.size();
}

// Which coordinates and which operation (D01, D02 or D03; else 0) the first
// command of a data line gives. False when it gives none of them.
bool coordinate_words(std::string_view line, bool& has_x, bool& has_y, unsigned& operation) {
  for (size_t pos = 0; pos < line.size() && line[pos] != '*'; ++pos) {
    const char c = line[pos];
    if (pos == 0 && line.substr(pos, 3) == "G04") break;
    size_t digits = pos + 1;
    if (digits < line.size() && (line[digits] == '+' || line[digits] == '-')) ++digits;
    if (digits >= line.size() || line[digits] < '0' || line[digits] > '9') continue;
    if (c == 'X') has_x = true;
    if (c == 'Y') has_y = true;
    if (c == 'D') {
      unsigned code = 0;
      for (size_t at = digits; at < line.size() && line[at] >= '0' && line[at] <= '9' && code < 100;
           ++at)
        code = code * 10 + static_cast<unsigned>(line[at] - '0');
      if (code >= 1 && code <= 3) operation = code;
    }
  }
  return has_x || has_y || operation != 0;
}

// The number of a G code that begins the line (G1 and G01 alike), or 0.
unsigned leading_g_code(std::string_view line) {
  if (line.empty() || line[0] != 'G') return 0;
  unsigned code = 0;
  for (size_t pos = 1; pos < line.size() && pos < 4 && line[pos] >= '0' && line[pos] <= '9'; ++pos)
    code = code * 10 + static_cast<unsigned>(line[pos] - '0');
  return code;
}

// ---------------------------------------------------------------- moving

// An offset in the layer's own numbers.
struct LayerMove {
  GerberFormat format;
  Offset inches;
  std::int64_t x_units = 0;
  std::int64_t y_units = 0;
  // Inches with four decimals move as the holes do, by shift_coordinate.
  bool like_holes = false;
};

LayerMove prepare_move(const GerberFormat& format, const Offset& offset) {
  LayerMove move;
  move.format = format;
  move.inches = offset;
  move.x_units = offset_in_units(offset.x, format, 'X');
  move.y_units = offset_in_units(offset.y, format, 'Y');
  move.like_holes = format.units == GerberUnits::kInch && format.x_decimal == 4 &&
                    format.y_decimal == 4;
  return move;
}

// Appends the coordinate text `number` moved on `axis`. False when it is no
// plain coordinate number or the moved one does not fit.
bool move_number(const LayerMove& move, std::string_view number, char axis, std::string& out) {
  std::int64_t value = 0;
  if (!convert_coordinate(number, move.format, axis, move.format, value)) return false;
  std::int64_t moved = 0;
  if (move.like_holes) {
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      return false;
    int shifted = 0;
    if (!shift_coordinate(static_cast<double>(value), axis == 'X' ? move.inches.x : move.inches.y,
                          shifted))
      return false;
    moved = shifted;
  } else if (__builtin_add_overflow(value, axis == 'X' ? move.x_units : move.y_units, &moved)) {
    return false;
  }
  // With leading zeros left out, more digits than the format has still
  // read right; with trailing zeros left out they would not.
  if (move.format.zeros == ZeroOmission::kLeading) {
    out += std::to_string(moved);
    return true;
  }
  return append_coordinate(moved, move.format, axis, out);
}

bool is_digit_at(std::string_view text, size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// The line with its X and Y numbers moved and everything else as it was: I
// and J are relative to the start of an arc and stay, and so does a
// comment. False when the line moves nothing, is no data block, or holds a
// number that cannot be read or moved: it is then kept as it is.
bool move_words(const LayerMove& move, std::string_view line, std::string& out) {
  out.clear();
  if (line.empty() || line.find('%') != std::string_view::npos) return false;
  const char first = line[0];
  if (!(first == 'X' || first == 'Y' || first == 'I' || first == 'J' || first == 'D' ||
        (first == 'G' && is_digit_at(line, 1))))
    return false;
  bool moved = false;
  bool block_start = true;
  size_t pos = 0;
  while (pos < line.size()) {
    const char c = line[pos];
    if (block_start && c == 'G' && line.substr(pos, 3) == "G04") {
      out += line.substr(pos);
      break;
    }
    block_start = c == '*';
    size_t digits = pos + 1;
    if (digits < line.size() && (line[digits] == '+' || line[digits] == '-')) ++digits;
    size_t end = digits;
    while (is_digit_at(line, end)) ++end;
    if (end == digits && (c == 'X' || c == 'Y')) return false;
    if (end == digits) {
      out += c;
      ++pos;
      continue;
    }
    const std::string_view number = line.substr(pos + 1, end - pos - 1);
    out += c;
    if (c == 'X' || c == 'Y') {
      // A number that goes on (a decimal point, an exponent) is not one
      // this format writes.
      if (end < line.size() && line[end] != '*' &&
          !(line[end] >= 'A' && line[end] <= 'Z' && line[end] != 'E'))
        return false;
      if (!move_number(move, number, c, out)) return false;
      moved = true;
    } else {
      // Codes that do not read as 32-bit numbers leave the line alone.
      size_t at = 0;
      unsigned code = 0;
      if ((c == 'D' || c == 'G') && (number[0] == '-' || !scan_unsigned(number, at, code)))
        return false;
      out += number;
    }
    pos = end;
  }
  return moved;
}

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

// The drawing of a copy: "M00" or, failing that, "M02" ends it. With an
// offset every coordinate line is moved: in the original exporter's numbers
// a full "X..Y..D.." draw takes its compact moved form ("G01" dropped), any
// other coordinate line (one axis, no D code, an arc) has its X and Y numbers
// moved in place. Statements, and lines whose numbers cannot be read or
// moved, are kept as they are. Lines that can change what the copy knows are
// scanned; a refusal, or news the drill apertures written already did not
// take into account, ends the drawing early.
struct CopyDrawing {
  const JobSettings& job;
  LayerScan& layer;
  GerberFormat written_format;  // the format the drill apertures were written for
  unsigned base;                // and the number above which they start
  PreparedOffset offset_x;
  PreparedOffset offset_y;
  LayerMove move = prepare_move(written_format, job.offset);
  bool classic = is_classic(written_format);
  // With offsets of fewer than 10^7 units on both axes, coordinates whose
  // numbers are plain are moved from text to text.
  DecimalOffset decimal_x = prepare_decimal_offset(offset_x);
  DecimalOffset decimal_y = prepare_decimal_offset(offset_y);
  bool decimal = decimal_x.usable && decimal_y.usable;
  // No command goes on from an earlier line and the format is known: a line
  // beginning with X or Y is a plain coordinate line.
  // G02 or G03 is in force: a "G01" before a draw is needed and stays.
  bool circular = false;
  // The drawing starts at (0,0), which an offset moves too: until the first
  // coordinate line sets the point, it cannot be taken from the layer.
  bool origin_settled = !job.offset_active;
  bool ended = false;
  bool stopped = false;  // refused, or to be written again
  bool write_again = false;
  std::string origin_line{};  // the move to the moved origin
  // The common lines' kinds come first: kTextDraw ("X..Y..") and kTextX or
  // kTextY (one coordinate) write their numbers from text_x and text_y and
  // then `tail` as it came. kNone is set before the rare lines, whose replace
  // writes what ended and stopped say.
  enum class Moved {
    kTextDraw,
    kTextX,
    kTextY,
    kNone,
    kDraw,
    kOneAxis,
    kWords
  } moved = Moved::kDraw;
  // After every member is_quiet reads: members start in this order.
  bool quiet = is_quiet();
  // What the common line, a full "X..Y..D..*" draw, takes: worked out again
  // whenever quiet is, so that such a line is told by one flag and its first
  // character. kMoveText: moved from text to text in the compact form.
  enum class Plain : unsigned char { kNone, kKeep, kMoveText } plain = plain_path();
  std::string words{};      // kWords: the whole moved line
  bool moved_text = false;  // kDraw, kOneAxis: the new numbers are in text_x and text_y
  bool g01 = false;         // kOneAxis: the line began with "G01", which stays
  char axis = 'X';          // kOneAxis: the coordinate given
  std::string_view tail{};  // kOneAxis: "D<code>*" after the number
  WholeText text_x{};
  WholeText text_y{};
  std::uint64_t tail_text = 0;  // kTextDraw, kTextX, kTextY: "D", two digits, "*", line feed
  int x = 0;
  int y = 0;
  unsigned d = 0;

  bool is_quiet() const {
    return layer.lines.scan.format_given && !gerber_line_continues(layer.lines) && origin_settled;
  }

  Plain plain_path() const {
    if (!quiet) return Plain::kNone;
    if (!job.offset_active) return Plain::kKeep;
    return classic && decimal ? Plain::kMoveText : Plain::kNone;
  }

  // For the line driver: what look does first with such lines.
  bool keeps_coordinate_lines() const { return plain == Plain::kKeep; }

  void settle_quiet() {
    quiet = is_quiet();
    plain = plain_path();
  }

  QUORLAN_HOT LineAction look(std::string_view line, bool in_buffer) {
    // The common lines first, in the input buffer: what the general path
    // below would do with them, decided with the fewest tests.
    if (in_buffer && plain != Plain::kNone) {
      const char first = line[0];
      if (plain == Plain::kKeep) {
        if (first == 'X' || first == 'Y') return LineAction::kKeep;
      } else if ((first == 'X' || first == 'Y') && read_text_line(line)) {
        return LineAction::kReplace;
      }
    }
    if (quiet && !line.empty() &&
        (line[0] == 'X' || line[0] == 'Y' || (!circular && begins_with(line, "G01X")))) {
      if (!job.offset_active) return LineAction::kKeep;
      return move_line(line, in_buffer);
    }
    return look_other(line, in_buffer);
  }

  [[gnu::noinline]] LineAction look_other(std::string_view line, bool in_buffer) {
    moved = Moved::kNone;
    return look_line(line, in_buffer);
  }

  LineAction look_line(std::string_view line, bool in_buffer) {
    if (line.empty()) return LineAction::kKeep;
    const bool continues = gerber_line_continues(layer.lines);
    if (line[0] == 'M' && !continues && (begins_with(line, "M00") || begins_with(line, "M02"))) {
      ended = true;
      return LineAction::kEnd;
    }
    // A plain select changes nothing the scan keeps unless it ends a macro
    // group, and is kept with or without an offset.
    if (quiet && !layer.lines.am_group && !layer.lines.ended && is_plain_select(line))
      return LineAction::kKeep;
    bool statement = layer.lines.in_extended;
    if (continues || needs_scan(line) || !layer.lines.scan.format_given) {
      if (!layer.scan(line)) {
        stopped = true;
        return LineAction::kEnd;
      }
      if (layer.outgrew(written_format, base)) {
        stopped = write_again = true;
        return LineAction::kEnd;
      }
      statement = statement || line[0] == '%' || layer.lines.in_extended;
      settle_quiet();
    }
    if (statement) return LineAction::kKeep;
    const unsigned code = leading_g_code(line);
    const bool was_circular = circular;
    if (code == 1) circular = false;
    if (code == 2 || code == 3) circular = true;
    if (!job.offset_active) return LineAction::kKeep;
    if (!origin_settled && settle_origin(line)) {
      std::string line_moved;
      words = origin_line;
      words += '\n';
      words += move_words(move, line, line_moved) ? std::string_view(line_moved) : line;
      moved = Moved::kWords;
      return LineAction::kReplace;
    }
    if (was_circular && code == 1) {
      moved = Moved::kWords;
      return move_words(move, line, words) ? LineAction::kReplace : LineAction::kKeep;
    }
    return move_line(line, in_buffer);
  }

  // At the first coordinate or operation line: when it does not set both
  // coordinates itself without drawing, a move to the moved origin (into
  // origin_line) goes before it, and the line is moved word by word. True
  // when it does.
  bool settle_origin(std::string_view line) {
    bool has_x = false;
    bool has_y = false;
    unsigned operation = 0;
    if (!coordinate_words(line, has_x, has_y, operation)) return false;
    if (!has_x && !has_y && operation == 2) return false;  // a move to where it stands
    origin_settled = true;
    settle_quiet();
    if (has_x && has_y && operation != 1) return false;
    origin_line.assign(1, 'X');
    if (!move_number(move, "0", 'X', origin_line)) return false;
    origin_line += 'Y';
    if (!move_number(move, "0", 'Y', origin_line)) return false;
    origin_line += "D02*";
    return true;
  }

  QUORLAN_HOT LineAction move_line(std::string_view line, bool in_buffer) {
    if (classic) {
      LineAction action = LineAction::kKeep;
      if (in_buffer && read_plain_draw(line, action)) return action;
      moved = Moved::kDraw;
      moved_text = false;
      std::string_view draw = begins_with(line, "G01") ? line.substr(3) : line;
      if (one_command(line) && parse_shifted_draw(job, draw, x, y, d))
        return LineAction::kReplace;
    }
    moved = Moved::kWords;
    return move_words(move, line, words) ? LineAction::kReplace : LineAction::kKeep;
  }

  // The common coordinate lines, whose numbers are a sign and up to seven
  // digits, read eight bytes at a time with the line feed ending a number as
  // the end of the line would: full draws, which give the same action and
  // values as parse_shifted_draw, and "X..D..*" or "Y..D..*" (perhaps after
  // "G01"), the same as move_words. False when only those can tell.
  QUORLAN_HOT bool read_plain_draw(std::string_view line, LineAction& action) {
    const char* at = line.data() + 1;
    g01 = line[0] == 'G';
    if (g01) {
      if (!begins_with(line, "G01X") && !begins_with(line, "G01Y")) return false;
      at += 3;
    } else if (line[0] != 'X' && line[0] != 'Y') {
      return false;
    }
    axis = at[-1];
    const bool on_y = axis == 'Y';
    char next = 0;
    std::int32_t line_x = 0;
    std::int32_t line_y = 0;
    moved_text = decimal;
    if (decimal) {
      if (!read_whole_text(at, on_y ? text_y : text_x, next)) return false;
    } else if (!read_whole(at, on_y ? line_y : line_x, next)) {
      return false;
    }
    if (next == 'D' || on_y) return next == 'D' && read_one_axis(line, at, line_x, line_y, action);
    if (next != 'Y') return false;
    moved = Moved::kDraw;
    if (decimal) {
      if (!read_whole_text(++at, text_y, next) || next != 'D') return false;
      if (!read_plain_unsigned(++at, d) || !ends_line(line, at)) return false;
      action = LineAction::kReplace;
      return true;
    }
    if (!read_whole(++at, line_y, next) || next != 'D') return false;
    if (!read_plain_unsigned(++at, d) || !ends_line(line, at)) return false;
    if (shift_small_whole(line_x, offset_x, x) && shift_small_whole(line_y, offset_y, y))
      action = LineAction::kReplace;
    return true;
  }

  // The common lines of a layer in the input buffer, "X..Y..", "X.." or "Y.."
  // with numbers of a sign and up to seven digits and a two-digit D code
  // ending the line: true where read_plain_draw would move them from text to
  // text, which they are here. The code is written as it came, which is what
  // "%02u" makes of two digits. Every other line is left to read_plain_draw.
  QUORLAN_HOT bool read_text_line(std::string_view line) {
    const char* at = line.data() + 1;
    char next = 0;
    if (line[0] == 'Y') {
      if (!read_whole_text(at, text_y, next) || next != 'D') return false;
      moved = Moved::kTextY;
    } else {
      if (!read_whole_text(at, text_x, next)) return false;
      if (next == 'Y') {
        if (!read_whole_text(++at, text_y, next) || next != 'D') return false;
        moved = Moved::kTextDraw;
      } else if (next == 'D') {
        moved = Moved::kTextX;
      } else {
        return false;
      }
    }
    return two_digit_code_ends(at, tail_text);
  }

  // A line giving one coordinate, `at` on its "D": the rest must be a plain
  // code and the "*" that ends the line.
  QUORLAN_HOT bool read_one_axis(std::string_view line, const char* at, std::int32_t line_x,
                                 std::int32_t line_y, LineAction& action) {
    const char* code = at++;
    unsigned number = 0;
    if (!read_plain_unsigned(at, number) || *at != '*' ||
        static_cast<size_t>(at + 1 - line.data()) != line.size())
      return false;
    moved = Moved::kOneAxis;
    tail = std::string_view(code, static_cast<size_t>(at + 1 - code));
    if (decimal || (axis == 'X' ? shift_small_whole(line_x, offset_x, x)
                                : shift_small_whole(line_y, offset_y, y)))
      action = LineAction::kReplace;
    return true;
  }

  QUORLAN_HOT void replace(OutputFile& copy) const {
    if (moved <= Moved::kTextY) {
      put_text_line(copy);
      return;
    }
    replace_other(copy);
  }

  // What read_text_line read, moved.
  QUORLAN_HOT void put_text_line(OutputFile& copy) const {
    char* at = reserve_output(copy, kMaxDrawText);
    if (at == nullptr) return;
    char* end = at;
    if (moved != Moved::kTextY) {
      *end++ = 'X';
      end = format_moved(end, text_x, decimal_x);
    }
    if (moved != Moved::kTextX) {
      *end++ = 'Y';
      end = format_moved(end, text_y, decimal_y);
    }
    std::memcpy(end, &tail_text, 8);
    end += 5;
    copy.used += static_cast<size_t>(end - at);
  }

  [[gnu::noinline]] void replace_other(OutputFile& copy) const {
    if (ended || stopped) return;
    if (moved == Moved::kWords) {
      put_line(copy, words);
      return;
    }
    char* at = reserve_output(copy, kMaxDrawText);
    if (at == nullptr) return;
    char* end = at;
    if (moved == Moved::kOneAxis) {
      if (g01) {
        *end++ = 'G';
        *end++ = '0';
        *end++ = '1';
      }
      *end++ = axis;
      const bool on_x = axis == 'X';
      if (moved_text)
        end = format_moved(end, on_x ? text_x : text_y, on_x ? decimal_x : decimal_y);
      else
        end = coords_detail::format_int(end, on_x ? x : y);
      for (char c : tail) *end++ = c;
    } else if (moved_text) {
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

// The copy's header: the layer's up to its first "G9" line, which is left
// out, or else up to its first select or coordinate line, which is kept for
// the drawing; a comment goes before the format line. Every line is scanned.
struct CopyHeader {
  const JobSettings& job;
  LayerScan& layer;
  std::string_view line;
  bool comment = false;
  bool ending = false;
  std::string carried{};  // the drawing's first line, when the header ended before it
  bool carry = false;

  LineAction look(std::string_view text, bool) {
    line = text;
    comment = false;
    ending = true;
    if (!gerber_line_continues(layer.lines) && starts_drawing(text)) {
      carried.assign(text);
      carry = true;
      return LineAction::kEnd;
    }
    if (!layer.scan(text)) return LineAction::kEnd;
    comment = contains(text, "%FSLA");
    ending = begins_with(text, "G9");
    if (ending) return LineAction::kEnd;
    return comment ? LineAction::kReplace : LineAction::kKeep;
  }

  void replace(OutputFile& copy) const {
    if (comment) put_comment(copy);
    if (!ending) put_line(copy, line);
  }

  void put_comment(OutputFile& copy) const {
    if (job.offset_active)
      put_format(copy, "G04 Offset by (%1.3lf,%1.3lf) and drilled", job.offset.x, job.offset.y);
    else
      put(copy, "G04 Drilled");
    put_format(copy, " by Quorlan Version %1.2lf%c on %s *\n\n", kVersion, kRevision,
               job.run_stamp.c_str());
  }
};

// Shows one line to a rule as the line driver would; true when it ended the part.
template <typename Rule>
bool drive_one_line(std::string_view line, OutputFile& out, Rule& rule) {
  const LineAction action = rule.look(line, false);
  if (action == LineAction::kKeep) {
    put_line(out, line);
    return false;
  }
  rule.replace(out);
  return action == LineAction::kEnd;
}

// The format the drill apertures and holes are written in: the layer's.
// False when its axes differ in decimals (or, with trailing zeros left out,
// in digits), which the drill writer cannot follow.
bool drill_format_of(const GerberFormat& format, DrillOutputFormat& drill) {
  if (format.x_decimal != format.y_decimal) return false;
  drill.metric = format.units == GerberUnits::kMillimetre;
  drill.integer_digits = static_cast<int>(format.x_integer);
  drill.decimal_digits = static_cast<int>(format.x_decimal);
  drill.trailing_zeros = format.zeros == ZeroOmission::kTrailing;
  return !drill.trailing_zeros || format.x_integer == format.y_integer;
}

// Reads the rest of a layer whose copy is to be written again, so that the
// next attempt knows all it defines.
ConversionStatus scan_rest(InputFile& gerber, LayerScan& layer) {
  std::string_view line;
  while (read_line(gerber, line)) {
    if (!gerber_line_continues(layer.lines) &&
        (begins_with(line, "M00") || begins_with(line, "M02")))
      return kDone;
    if (!layer.scan(line)) return kParseError;
  }
  return kPrematureEof;
}

// Writes one copy of the layer: kDone, a failure status, or kWriteAgain
// with `known` holding what the next attempt must know.
ConversionStatus write_copy(JobSettings& job, InputFile& gerber, DrillSource& drill,
                            OutputFile& copy, unsigned& highest, LayerFacts& known,
                            bool& know) {
  LayerScan layer;
  CopyHeader header{job, layer, {}};
  if (!drive_lines(gerber, copy, header)) return kPrematureEof;
  if (layer.refused) return kParseError;
  LayerFacts facts = know ? known : layer.facts();
  if (facts.highest > highest) highest = facts.highest;
  const unsigned base = highest < 9 ? 9 : highest;
  DrillOutputFormat drill_format;
  if (!drill_format_of(facts.format, drill_format)) return kParseError;
  // A layer that states no format is read in the original exporter's, which
  // the copy states, so that every viewer reads its holes as this program
  // wrote them (inches, the units taken when none are stated, viewers take
  // by themselves).
  if (!facts.format_stated) {
    header.put_comment(copy);
    put(copy, "%FSLAX24Y24*%\n");
  }
  ConversionStatus emitted = emit_tool_apertures(job, drill, copy, base, drill_format);
  if (emitted != kDone) return emitted;
  put(copy, "\nG90*\n");
  CopyDrawing drawing{job, layer, facts.format, base, prepare_offset(job.offset.x),
                      prepare_offset(job.offset.y)};
  bool ended = header.carry && drive_one_line(header.carried, copy, drawing);
  if (!ended && !drive_lines(gerber, copy, drawing)) return kPrematureEof;
  if (layer.refused) return kParseError;
  if (drawing.write_again) {
    ConversionStatus status = scan_rest(gerber, layer);
    if (status != kDone) return status;
    known = layer.facts();
    know = true;
    return kWriteAgain;
  }
  if (finish_gerber_lines(layer.lines) != kDone) return kParseError;
  // A step and repeat still open would repeat the holes too.
  if (layer.lines.step_repeat_open) put(copy, "%SR*%\n");
  put_format(copy, "\n%s\n\n", "%LPC*%");
  emitted = emit_drill_hits(job, drill, copy, base, drill_format);
  if (emitted != kDone) return emitted;
  put(copy, "\nM00*\nM02*\n");
  return kDone;
}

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

    LayerFacts known;
    bool know = false;
    ConversionStatus status = kWriteAgain;
    // A second attempt knows the whole layer, so there is never a third.
    for (int attempt = 0; attempt < 2 && status == kWriteAgain; ++attempt) {
      InputFile gerber;
      if (!open_source(request.name, gerber) &&
          !open_source(job.source_path + request.name, gerber))
        return kSourceMissing;
      gerber.commands = true;
      DrillSource drill;
      if (!open_drill_source(job, drill)) return kSourceMissing;
      status = write_new_file(job, copy_name, [&](OutputFile& copy) {
        return write_copy(job, gerber, drill, copy, highest, known, know);
      });
      // The layer or the drill file may have ended early: the message names
      // the one that did.
      if (status == kPrematureEof && drill.ended_early != 0)
        job.source_ended_early = drill_file_ended_early(job, drill);
    }
    if (status == kWriteAgain) return kParseError;
    if (status != kDone) return status;
    std::printf("\n     %s created", copy_name.c_str());
  }
  return kDone;
}
