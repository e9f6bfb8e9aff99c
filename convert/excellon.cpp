#include "convert/excellon.h"

#include <algorithm>
#include <cmath>

#include "convert/coords.h"
#include "convert/coords_fast.h"

namespace {

constexpr std::int64_t kPicoPerInch = 25400000000;
constexpr std::int64_t kPicoPerMm = 1000000000;
// Positions stay far below this, so sums and differences cannot overflow.
constexpr std::int64_t kPicoLimit = std::int64_t{1} << 60;
constexpr int kMaxDigits = 18;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::int64_t power_of_ten(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

void skip_blanks(std::string_view text, size_t& pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
}

// "G" or "M" followed by its number, as in "G01X..." or "M30".
bool code_is(std::string_view piece, char letter, unsigned number) {
  if (piece.empty() || piece[0] != letter) return false;
  size_t pos = 1;
  unsigned value = 0;
  if (pos >= piece.size() || !is_digit(piece[pos])) return false;
  while (pos < piece.size() && is_digit(piece[pos]) && value < 1000)
    value = value * 10 + static_cast<unsigned>(piece[pos++] - '0');
  return value == number;
}

// A header setting this reader has no use for: a word of capitals, three or
// more, alone or before a comma ("FMAT,2", "VER,1", "ICI,OFF", "DETECT,ON").
// Words starting with T are tool lines, but for "TCST".
bool is_word_command(std::string_view piece) {
  size_t n = 0;
  while (n < piece.size() && piece[n] >= 'A' && piece[n] <= 'Z') ++n;
  if (n < 3 || (n < piece.size() && piece[n] != ',')) return false;
  return piece[0] != 'T' || piece.substr(0, n) == "TCST";
}

// ---------------------------------------------------------------- numbers

// A number as written: its sign, digits and where a decimal point stood.
struct NumberText {
  std::string_view text;
  bool negative = false;
  std::int64_t mantissa = 0;
  int digits = 0;
  int decimals = -1;  // digits after the point; -1 without a point
};

bool scan_number_text(std::string_view s, size_t& pos, NumberText& number) {
  size_t start = pos;
  size_t p = pos;
  number = NumberText{};
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) number.negative = s[p++] == '-';
  int count = 0;
  for (; p < s.size() && is_digit(s[p]); ++p, ++count) {
    if (count >= kMaxDigits) return false;
    number.mantissa = number.mantissa * 10 + (s[p] - '0');
  }
  number.digits = count;
  if (p < s.size() && s[p] == '.') {
    ++p;
    number.decimals = 0;
    for (; p < s.size() && is_digit(s[p]); ++p, ++count, ++number.decimals) {
      if (count >= kMaxDigits) return false;
      number.mantissa = number.mantissa * 10 + (s[p] - '0');
    }
  }
  if (count == 0) return false;
  number.text = s.substr(start, p - start);
  pos = p;
  return true;
}

// Products of an 18-digit number and picometres per unit need more than 64 bits.
__extension__ typedef __int128 Wide;

// value * 10^exponent picometres-per-unit, rounded; false when too large.
bool scaled(std::int64_t mantissa, int exponent, std::int64_t unit, std::int64_t& result) {
  Wide v = static_cast<Wide>(mantissa) * unit;
  if (exponent >= 0) {
    if (exponent > 18) return mantissa == 0 ? (result = 0, true) : false;
    v *= power_of_ten(exponent);
  } else {
    if (exponent < -30) return result = 0, true;
    Wide divisor = 1;
    for (int i = 0; i < -exponent; ++i) divisor *= 10;
    v = (v + divisor / 2) / divisor;
  }
  if (v > kPicoLimit) return false;
  result = static_cast<std::int64_t>(v);
  return true;
}

// A coordinate number in picometres, read in the file's format.
bool number_value(const NumberText& n, const DrillNumberFormat& format, std::int64_t& pico) {
  const std::int64_t unit = format.metric ? kPicoPerMm : kPicoPerInch;
  int exponent = 0;
  if (n.decimals >= 0)
    exponent = -n.decimals;
  else if (format.leading_zeros && n.digits < format.integer_digits + format.decimal_digits)
    exponent = format.integer_digits - n.digits;  // the digits fill the format from the left
  else
    exponent = -format.decimal_digits;
  if (!scaled(n.mantissa, exponent, unit, pico)) return false;
  if (n.negative) pico = -pico;
  return true;
}

// The words of a coordinate line: X, Y, I, J and A with their numbers, up to
// the first other letter (a G85 between two positions, say).
struct Words {
  bool has_x = false, has_y = false, has_i = false, has_j = false, has_a = false;
  NumberText x, y, i, j, a;
};

bool read_words(std::string_view s, size_t& pos, Words& words) {
  words = Words{};
  while (true) {
    skip_blanks(s, pos);
    if (pos >= s.size()) return true;
    char letter = s[pos];
    NumberText* number = nullptr;
    bool* has = nullptr;
    switch (letter) {
      case 'X': number = &words.x, has = &words.has_x; break;
      case 'Y': number = &words.y, has = &words.has_y; break;
      case 'I': number = &words.i, has = &words.has_i; break;
      case 'J': number = &words.j, has = &words.has_j; break;
      case 'A': number = &words.a, has = &words.has_a; break;
      default: return true;
    }
    ++pos;
    skip_blanks(s, pos);
    if (!scan_number_text(s, pos, *number)) return false;
    *has = true;
  }
}

// ---------------------------------------------------------------- lines

// The next piece of the file: lines are also split at carriage returns
// (files of old Macintosh origin end lines with them alone), and blanks at
// their start are skipped. False at the end of the file.
bool next_piece(ExcellonReader& r, std::string_view& piece, bool& whole_line_empty) {
  while (true) {
    if (r.rest.data() == nullptr) {
      std::string_view line;
      if (!read_line(*r.in, line)) return false;
      whole_line_empty = line.empty();
      if (line.empty()) {
        piece = line;
        r.rest = std::string_view();
        return true;
      }
      r.rest = line;
    }
    size_t cr = r.rest.find('\r');
    piece = r.rest.substr(0, cr);
    r.rest = cr == std::string_view::npos ? std::string_view() : r.rest.substr(cr + 1);
    if (r.rest.empty()) r.rest = std::string_view();
    size_t pos = 0;
    skip_blanks(piece, pos);
    piece = piece.substr(pos);
    if (!piece.empty()) {
      whole_line_empty = false;
      return true;
    }
  }
}

// "INCH" or "METRIC" with its fields: LZ, TZ, or a sample number such as
// 00.0000 that shows the digits.
void read_units_line(std::string_view piece, bool& metric, int& zeros, int& integer_digits,
                     int& decimal_digits) {
  metric = piece[0] == 'M';
  size_t comma = piece.find(',');
  while (comma != std::string_view::npos) {
    std::string_view field = piece.substr(comma + 1);
    size_t end = field.find(',');
    field = field.substr(0, end);
    while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
    if (field == "LZ") zeros = 1;
    if (field == "TZ") zeros = 0;
    size_t point = field.find('.');
    if (point != std::string_view::npos && field.find_first_not_of("0.") == std::string_view::npos &&
        point > 0 && point + 1 < field.size()) {
      integer_digits = static_cast<int>(point);
      decimal_digits = static_cast<int>(field.size() - point - 1);
    }
    comma = end == std::string_view::npos ? end : comma + 1 + end;
  }
}

// ";FILE_FORMAT=2:4" (blanks and the "=" optional) gives the digits.
bool read_file_format(std::string_view piece, int& integer_digits, int& decimal_digits) {
  size_t pos = 1;
  skip_blanks(piece, pos);
  if (piece.substr(pos, 11) != "FILE_FORMAT") return false;
  pos += 11;
  skip_blanks(piece, pos);
  if (pos < piece.size() && piece[pos] == '=') ++pos;
  skip_blanks(piece, pos);
  int values[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (k == 1) {
      skip_blanks(piece, pos);
      if (pos >= piece.size() || piece[pos] != ':') return false;
      ++pos;
      skip_blanks(piece, pos);
    }
    if (pos >= piece.size() || !is_digit(piece[pos])) return false;
    while (pos < piece.size() && is_digit(piece[pos]) && values[k] < 100)
      values[k] = values[k] * 10 + (piece[pos++] - '0');
  }
  skip_blanks(piece, pos);
  if (pos != piece.size() || values[0] > 9 || values[1] > 9 || values[0] + values[1] == 0)
    return false;
  integer_digits = values[0];
  decimal_digits = values[1];
  return true;
}

bool is_units_line(std::string_view piece) {
  return begins_with(piece, "INCH") || begins_with(piece, "METRIC");
}

bool is_gerber_mark(std::string_view piece) {
  return begins_with(piece, "%FS") || begins_with(piece, "%MO") || begins_with(piece, "%AD");
}

// ---------------------------------------------------------------- survey

// What the whole file says about its format, and the evidence of its
// numbers where it does not say how it writes zeros.
struct Survey {
  bool seen_m48 = false;
  bool first_is_percent = false;
  bool seen_significant = false;
  bool gerber = false;
  int units = -1;  // -1 unknown, 0 inch, 1 metric: the first statement
  int zeros = -1;  // -1 unknown, 0 TZ, 1 LZ
  int integer_digits = -1;
  int decimal_digits = -1;
  // Counts of numbers without a point by their count of digits: those that
  // start with a zero and those that end with one (a number of zeros only
  // counts for neither).
  int leading[kMaxDigits + 1] = {};
  int trailing[kMaxDigits + 1] = {};
};

void survey_numbers(std::string_view piece, Survey& survey) {
  for (size_t pos = 0; pos < piece.size(); ++pos) {
    if (piece[pos] != 'X' && piece[pos] != 'Y') continue;
    size_t p = pos + 1;
    skip_blanks(piece, p);
    NumberText n;
    if (!scan_number_text(piece, p, n) || n.decimals >= 0 || n.mantissa == 0) continue;
    std::string_view digits = n.text.substr(n.text.size() - static_cast<size_t>(n.digits));
    if (digits.front() == '0') ++survey.leading[n.digits];
    if (digits.back() == '0') ++survey.trailing[n.digits];
    pos = p - 1;
  }
}

void survey_file(ExcellonReader& r, Survey& survey) {
  std::string_view piece;
  bool empty = false;
  while (next_piece(r, piece, empty)) {
    if (piece.empty()) continue;
    if (piece[0] == ';') {
      read_file_format(piece, survey.integer_digits, survey.decimal_digits);
      continue;
    }
    if (!survey.seen_significant) {
      survey.seen_significant = true;
      survey.first_is_percent = piece == "%";
    }
    if (is_gerber_mark(piece)) survey.gerber = true;
    if (code_is(piece, 'M', 48)) survey.seen_m48 = true;
    if (is_units_line(piece)) {
      bool metric = false;
      int zeros = survey.zeros;
      int integer_digits = -1;
      int decimal_digits = -1;
      read_units_line(piece, metric, zeros, integer_digits, decimal_digits);
      if (survey.units < 0) survey.units = metric ? 1 : 0;
      survey.zeros = zeros;
      if (integer_digits >= 0 && survey.integer_digits < 0) {
        survey.integer_digits = integer_digits;
        survey.decimal_digits = decimal_digits;
      }
    } else if (survey.units < 0 && (code_is(piece, 'M', 71) || code_is(piece, 'M', 72))) {
      survey.units = code_is(piece, 'M', 71) ? 1 : 0;
    } else if (survey.zeros < 0 &&
               (piece[0] == 'X' || piece[0] == 'Y' || piece[0] == 'G' || piece[0] == 'R')) {
      // The numbers only tell the zeros when nothing has said them yet.
      survey_numbers(piece, survey);
    }
  }
}

// ---------------------------------------------------------------- events

DrillEvent& push_event(ExcellonReader& r, DrillEventKind kind) {
  r.pending.emplace_back();
  r.pending.back().kind = kind;
  return r.pending.back();
}

bool is_defined(const ExcellonReader& r, unsigned tool) {
  return std::binary_search(r.defined.begin(), r.defined.end(), tool);
}

void set_units(ExcellonReader& r, bool metric) {
  r.format.metric = metric;
  if (!r.digits_stated) {
    r.format.integer_digits = metric ? 3 : 2;
    r.format.decimal_digits = metric ? 3 : 4;
  }
}

// "T" and a tool number (leading zeros allowed), then parameters C, F, S, B,
// H and Z in any order; C gives the diameter in the file's units. In the
// tool table a definition needs its C right after the number or after
// other parameters, and anything after the last parameter is left alone.
ConversionStatus read_tool(ExcellonReader& r, std::string_view piece, bool in_header) {
  size_t pos = 1;
  unsigned tool = 0;
  if (!scan_unsigned(piece, pos, tool)) return kParseError;
  bool has_diameter = false;
  double diameter = 0.0;
  while (pos < piece.size()) {
    char letter = piece[pos];
    if (letter != 'C' && letter != 'F' && letter != 'S' && letter != 'B' && letter != 'H' &&
        letter != 'Z')
      break;
    ++pos;
    double value = 0.0;
    if (!scan_double(piece, pos, value)) {
      if (letter == 'C') return kParseError;
      break;
    }
    if (letter == 'C' && !has_diameter) has_diameter = true, diameter = value;
  }
  if (in_header && !has_diameter) return kParseError;
  if (has_diameter && (in_header || !is_defined(r, tool))) {
    DrillEvent& event = push_event(r, DrillEventKind::kToolDefined);
    event.tool = tool;
    event.diameter = r.format.metric ? diameter / 25.4 : diameter;
    auto at = std::lower_bound(r.defined.begin(), r.defined.end(), tool);
    if (at == r.defined.end() || *at != tool) r.defined.insert(at, tool);
  }
  if (!in_header) {
    DrillEvent& event = push_event(r, DrillEventKind::kToolSelected);
    event.tool = tool;
    event.defined = is_defined(r, tool);
  }
  return kDone;
}

// The position a coordinate word moves to on one axis.
bool axis_target(const ExcellonReader& r, const NumberText& n, std::int64_t current,
                 std::int64_t origin, std::int64_t& result) {
  std::int64_t value = 0;
  if (!number_value(n, r.format, value)) return false;
  result = r.incremental ? current + value : origin + value;
  return result > -kPicoLimit && result < kPicoLimit;
}

bool point_target(const ExcellonReader& r, const Words& w, DrillPoint& point) {
  point = r.position;
  return (!w.has_x || axis_target(r, w.x, r.position.x, r.origin.x, point.x)) &&
         (!w.has_y || axis_target(r, w.y, r.position.y, r.origin.y, point.y));
}

// The centre of an arc given by its radius: the shorter way round for a
// positive radius, the longer for a negative one.
DrillPoint arc_center_from_radius(DrillPoint from, DrillPoint to, double radius, bool clockwise) {
  const double dx = static_cast<double>(to.x - from.x);
  const double dy = static_cast<double>(to.y - from.y);
  const double chord = std::hypot(dx, dy);
  DrillPoint center{(from.x + to.x) / 2, (from.y + to.y) / 2};
  if (chord == 0.0) return center;
  const double half = chord / 2;
  const double r = std::fabs(radius);
  const double height = r > half ? std::sqrt(r * r - half * half) : 0.0;
  // Right of the chord for a short clockwise arc, left for counterclockwise.
  double side = clockwise ? 1.0 : -1.0;
  if (radius < 0) side = -side;
  center.x += static_cast<std::int64_t>(std::llround(side * height * dy / chord));
  center.y += static_cast<std::int64_t>(std::llround(-side * height * dx / chord));
  return center;
}

// A move to `to` in the current motion mode.
ConversionStatus move_to(ExcellonReader& r, DrillPoint to, const Words& w) {
  using Motion = ExcellonReader::Motion;
  if (r.motion == Motion::kMove || r.tool_up) {
    r.position = to;
    return kDone;
  }
  if (r.motion == Motion::kLinear) {
    DrillEvent& event = push_event(r, DrillEventKind::kLine);
    event.from = r.position;
    event.to = to;
    r.position = to;
    return kDone;
  }
  const bool clockwise = r.motion == Motion::kClockwise;
  DrillPoint center;
  if (w.has_a) {
    std::int64_t radius = 0;
    if (!number_value(w.a, r.format, radius)) return kParseError;
    center = arc_center_from_radius(r.position, to, static_cast<double>(radius), clockwise);
  } else if (w.has_i || w.has_j) {
    std::int64_t i = 0;
    std::int64_t j = 0;
    if ((w.has_i && !number_value(w.i, r.format, i)) || (w.has_j && !number_value(w.j, r.format, j)))
      return kParseError;
    center = {r.position.x + i, r.position.y + j};
  } else {
    return kParseError;  // an arc without its centre
  }
  DrillEvent& event = push_event(r, DrillEventKind::kArc);
  event.from = r.position;
  event.to = to;
  event.center = center;
  event.clockwise = clockwise;
  r.position = to;
  return kDone;
}

// A line of coordinates, after any G code: a hole in drill mode, a move or
// stroke in route mode, a slot when G85 joins two positions.
ConversionStatus read_coordinates(ExcellonReader& r, std::string_view piece, size_t pos) {
  const size_t start = pos;
  Words w;
  if (!read_words(piece, pos, w)) return kParseError;
  DrillPoint to;
  if (!point_target(r, w, to)) return kParseError;
  if (begins_with(piece.substr(pos), "G85")) {
    pos += 3;
    Words end_words;
    if (!read_words(piece, pos, end_words)) return kParseError;
    ExcellonReader::Motion motion = r.motion;
    r.position = to;
    DrillPoint end;
    if (!point_target(r, end_words, end)) return kParseError;
    DrillEvent& event = push_event(r, DrillEventKind::kLine);
    event.from = to;
    event.to = end;
    r.position = end;
    r.motion = motion;
    return kDone;
  }
  if (!w.has_x && !w.has_y) return kDone;
  if (r.motion != ExcellonReader::Motion::kDrill) return move_to(r, to, w);
  DrillEvent& event = push_event(r, DrillEventKind::kHit);
  event.to = to;
  if (w.has_x) event.x_text = w.x.text;
  if (w.has_y) event.y_text = w.y.text;
  // A line of just "X..Y.." (and nothing after it that means something)
  if (start == 0 && w.has_x && w.has_y && !w.has_i && !w.has_j && !w.has_a &&
      w.x.text.data() == piece.data() + 1 && w.y.text.data() == w.x.text.data() + w.x.text.size() + 1)
    event.line = piece;
  r.position = to;
  return kDone;
}

// "R" and a count, then the step: the last hole repeated that many times.
ConversionStatus read_repeat(ExcellonReader& r, std::string_view piece) {
  size_t pos = 1;
  unsigned count = 0;
  if (!scan_plain_unsigned(piece, pos, count) || count > 1000000) return kParseError;
  Words w;
  if (!read_words(piece, pos, w)) return kParseError;
  std::int64_t step_x = 0;
  std::int64_t step_y = 0;
  if ((w.has_x && !number_value(w.x, r.format, step_x)) ||
      (w.has_y && !number_value(w.y, r.format, step_y)))
    return kParseError;
  for (unsigned k = 0; k < count; ++k) {
    DrillPoint next{r.position.x + step_x, r.position.y + step_y};
    if (next.x <= -kPicoLimit || next.x >= kPicoLimit || next.y <= -kPicoLimit ||
        next.y >= kPicoLimit)
      return kParseError;
    DrillEvent& event = push_event(r, DrillEventKind::kHit);
    event.to = next;
    r.position = next;
  }
  return kDone;
}

ConversionStatus read_g_line(ExcellonReader& r, std::string_view piece) {
  using Motion = ExcellonReader::Motion;
  size_t pos = 1;
  unsigned code = 0;
  if (!scan_plain_unsigned(piece, pos, code)) return kDone;
  switch (code) {
    case 0: r.motion = Motion::kMove, r.tool_up = false; break;
    case 1: r.motion = Motion::kLinear; break;
    case 2: r.motion = Motion::kClockwise; break;
    case 3: r.motion = Motion::kCounterclockwise; break;
    case 5:
    case 81: r.motion = Motion::kDrill; break;
    case 90: r.incremental = false; break;
    case 91: r.incremental = true; break;
    case 93: {
      Words w;
      if (!read_words(piece, pos, w)) return kParseError;
      DrillPoint origin = r.origin;
      if ((w.has_x && !number_value(w.x, r.format, origin.x)) ||
          (w.has_y && !number_value(w.y, r.format, origin.y)))
        return kParseError;
      r.origin = origin;
      return kDone;
    }
    case 85: return kDone;  // a slot needs its first position before the G85
    default: return kDone;  // G04 and the rest: nothing to draw
  }
  if (code <= 3) return read_coordinates(r, piece, pos);
  return kDone;
}

ConversionStatus read_m_line(ExcellonReader& r, std::string_view piece) {
  size_t pos = 1;
  unsigned code = 0;
  if (!scan_plain_unsigned(piece, pos, code)) return kDone;
  switch (code) {
    case 0:
    case 30: r.ended = true, push_event(r, DrillEventKind::kEnd); break;
    case 48: r.part = ExcellonReader::Part::kHeader; break;
    case 71: set_units(r, true); break;
    case 72: set_units(r, false); break;
    case 15: r.tool_up = false; break;
    case 16:
    case 17: r.tool_up = true; break;
    case 95: r.part = ExcellonReader::Part::kBody; break;
    default: break;
  }
  return kDone;
}

ConversionStatus read_body_piece(ExcellonReader& r, std::string_view piece) {
  switch (piece[0]) {
    case 'T': return read_tool(r, piece, false);
    case 'X':
    case 'Y': return read_coordinates(r, piece, 0);
    case 'G': return read_g_line(r, piece);
    case 'M': return read_m_line(r, piece);
    case 'R': return read_repeat(r, piece);
    default:
      if (is_units_line(piece)) set_units(r, piece[0] == 'M');
      return kDone;  // comments, "%" and whatever else carries nothing to draw
  }
}

// The tool table and settings between M48 and "%" (or M95). Body commands
// that some files put there without a "%" (G05, G90) end it too.
ConversionStatus read_header_piece(ExcellonReader& r, std::string_view piece, bool empty) {
  using Part = ExcellonReader::Part;
  if (empty) return kParseError;
  if (piece.empty() || piece[0] == ';') return kDone;
  if (piece[0] == '%') {
    r.part = Part::kBody;
    return kDone;
  }
  if (is_units_line(piece)) {
    set_units(r, piece[0] == 'M');
    return kDone;
  }
  if (piece[0] == 'M') return read_m_line(r, piece);
  if (piece[0] == 'G') {
    r.part = Part::kBody;
    return read_body_piece(r, piece);
  }
  if (is_word_command(piece)) return kDone;
  if (piece[0] == 'T') return read_tool(r, piece, true);
  return kParseError;
}

ConversionStatus read_piece(ExcellonReader& r, std::string_view piece, bool empty) {
  using Part = ExcellonReader::Part;
  if (r.part == Part::kHeader) return read_header_piece(r, piece, empty);
  if (piece.empty()) return kDone;
  if (r.tools_only && r.part == Part::kBody && (piece[0] == 'X' || piece[0] == 'Y')) return kDone;
  if (r.part == Part::kPreamble) {
    if (code_is(piece, 'M', 48)) r.part = Part::kHeader;
    else if (code_is(piece, 'M', 71) || code_is(piece, 'M', 72)) read_m_line(r, piece);
    return kDone;
  }
  return read_body_piece(r, piece);
}

}  // namespace

ConversionStatus start_excellon(InputFile& drill, ExcellonReader& reader) {
  reader = ExcellonReader{};
  reader.in = &drill;
  if (!rewind_input(drill)) return kPrematureEof;
  Survey survey;
  survey_file(reader, survey);
  if (!survey.seen_m48 && !survey.first_is_percent)
    return survey.gerber ? kParseError : kPrematureEof;
  // A header is where a file says its units; one that never does is not
  // guessed at (a wrong guess draws the board 25.4 times off). A file with
  // no header at all is read in inches, the units of such old tapes.
  if (survey.seen_m48 && survey.units < 0) return kPrematureEof;
  const bool metric = survey.units == 1;
  reader.digits_stated = survey.integer_digits >= 0;
  reader.format.integer_digits = reader.digits_stated ? survey.integer_digits : metric ? 3 : 2;
  reader.format.decimal_digits = reader.digits_stated ? survey.decimal_digits : metric ? 3 : 4;
  reader.format.metric = metric;
  if (survey.zeros >= 0) {
    reader.format.leading_zeros = survey.zeros == 1;
  } else {
    // Nothing says how zeros are left out: numbers shorter than the format
    // show it. Only leading zeros among them mean trailing ones were dropped.
    int leading = 0;
    int trailing = 0;
    const int full = reader.format.integer_digits + reader.format.decimal_digits;
    for (int n = 1; n < full && n <= kMaxDigits; ++n) {
      leading += survey.leading[n];
      trailing += survey.trailing[n];
    }
    reader.format.leading_zeros = leading > 0 && trailing == 0;
  }
  reader.part = survey.seen_m48 ? ExcellonReader::Part::kPreamble : ExcellonReader::Part::kBody;
  reader.rest = std::string_view();
  if (!rewind_input(drill)) return kPrematureEof;
  return kDone;
}

ConversionStatus next_drill_event(ExcellonReader& r, DrillEvent& event) {
  while (r.next_pending >= r.pending.size()) {
    r.pending.clear();
    r.next_pending = 0;
    if (r.ended) {
      event = DrillEvent{};
      return kDone;
    }
    std::string_view piece;
    bool empty = false;
    if (!next_piece(r, piece, empty)) return kPrematureEof;
    ConversionStatus status = read_piece(r, piece, empty);
    if (status != kDone) return status;
  }
  event = r.pending[r.next_pending++];
  return kDone;
}

std::int64_t drill_output_value(std::int64_t picometres, const DrillOutputFormat& format) {
  const std::int64_t unit =
      (format.metric ? kPicoPerMm : kPicoPerInch) / power_of_ten(format.decimal_digits);
  const std::int64_t magnitude = (picometres < 0 ? -picometres : picometres);
  const std::int64_t rounded = (magnitude + unit / 2) / unit;
  return picometres < 0 ? -rounded : rounded;
}

double drill_output_diameter(double inches, const DrillOutputFormat& format) {
  return format.metric ? inches * 25.4 : inches;
}
