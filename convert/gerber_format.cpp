#include "convert/gerber_format.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// Wider than any product of a coordinate, a power of ten and a unit factor.
__extension__ typedef __int128 Wide;

constexpr unsigned kMostDigits = 8;       // integer or decimal digits of a format
constexpr unsigned kMostNumberDigits = 18;  // digits of one number: fits 64 bits

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Wide power_of_ten(unsigned exponent) {
  Wide p = 1;
  while (exponent-- > 0) p *= 10;
  return p;
}

unsigned integer_digits(const GerberFormat& format, char axis) {
  return axis == 'Y' || axis == 'J' ? format.y_integer : format.x_integer;
}
unsigned decimal_digits(const GerberFormat& format, char axis) {
  return axis == 'Y' || axis == 'J' ? format.y_decimal : format.x_decimal;
}

// `count` units of 10^-`decimals` in `from` as units of `to` on `axis`,
// rounded half away from zero. An inch is exactly 25.4 mm.
bool rescale(Wide count, unsigned decimals, GerberUnits from, const GerberFormat& to, char axis,
             std::int64_t& value) {
  const unsigned target = decimal_digits(to, axis);
  if (target > kMostDigits || decimals > kMostNumberDigits) return false;
  Wide numerator = count < 0 ? -count : count;
  Wide denominator = power_of_ten(decimals);
  numerator *= power_of_ten(target);
  if (from == GerberUnits::kInch && to.units == GerberUnits::kMillimetre) {
    numerator *= 254;
    denominator *= 10;
  } else if (from == GerberUnits::kMillimetre && to.units == GerberUnits::kInch) {
    numerator *= 10;
    denominator *= 254;
  }
  const Wide rounded = (2 * numerator + denominator) / (2 * denominator);
  if (rounded > std::numeric_limits<std::int64_t>::max()) return false;
  value = static_cast<std::int64_t>(count < 0 ? -rounded : rounded);
  return true;
}

// Reads an unsigned decimal number at `pos` (digits with at most one '.'),
// moving past it; false when there is no digit.
bool read_decimal(std::string_view text, size_t& pos, Wide& mantissa, unsigned& decimals) {
  mantissa = 0;
  decimals = 0;
  unsigned digits = 0;
  bool point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !point) {
      point = true;
    } else if (is_digit(c)) {
      if (++digits > kMostNumberDigits) return false;
      mantissa = mantissa * 10 + (c - '0');
      if (point) ++decimals;
    } else {
      break;
    }
  }
  return digits > 0;
}

// ---------------------------------------------------------------- statements

bool same_format(const GerberFormat& a, const GerberFormat& b) {
  return a.zeros == b.zeros && a.incremental == b.incremental && a.x_integer == b.x_integer &&
         a.x_decimal == b.x_decimal && a.y_integer == b.y_integer && a.y_decimal == b.y_decimal;
}

// The numbers of a statement such as "OFA0B0" or "SFA1.0B1": each letter in
// `letters` followed by a decimal. True when every number there equals
// `neutral` (0 or 1); letters that are missing count as neutral.
bool neutral_values(std::string_view body, std::string_view letters, int neutral) {
  for (size_t pos = 2; pos < body.size();) {
    const char letter = body[pos++];
    if (letters.find(letter) == std::string_view::npos) return false;
    bool negative = false;
    if (pos < body.size() && (body[pos] == '+' || body[pos] == '-')) negative = body[pos++] == '-';
    Wide mantissa = 0;
    unsigned decimals = 0;
    if (!read_decimal(body, pos, mantissa, decimals)) return false;
    if (negative && mantissa != 0) return false;
    if (mantissa != neutral * power_of_ten(decimals)) return false;
  }
  return true;
}

struct ScanState {
  GerberScan& scan;
  bool step_repeat_open = false;
  bool ended = false;  // M02 read
  bool am_group = false;
  bool skip_bad_apertures = false;

  ConversionStatus refuse(std::string_view text) {
    scan.refused = std::string(text);
    return kParseError;
  }

  ConversionStatus set_units(GerberUnits units, std::string_view text) {
    if (scan.units_given && scan.format.units != units) return refuse(text);
    scan.format.units = units;
    scan.units_given = scan.units_stated = true;
    return kDone;
  }

  // One extended statement ("FSLAX24Y24", "ADD10C,0.01", ...).
  ConversionStatus statement(std::string_view body) {
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    const std::string_view code = body.substr(0, 2);
    if (code == "FS") {
      GerberFormat format = scan.format;
      if (!parse_format_statement(body, format) || format.incremental) return refuse(body);
      if (scan.format_given && !same_format(format, scan.format)) return refuse(body);
      scan.format = format;
      scan.format_given = scan.format_stated = true;
    } else if (code == "MO") {
      if (body == "MOIN") return set_units(GerberUnits::kInch, body);
      if (body == "MOMM") return set_units(GerberUnits::kMillimetre, body);
      return refuse(body);
    } else if (code == "AD") {
      size_t pos = 3;
      std::uint64_t number = 0;
      if (body.substr(0, 3) != "ADD" || pos >= body.size() || !is_digit(body[pos]))
        return skip_bad_apertures ? kDone : refuse(body);
      for (; pos < body.size() && is_digit(body[pos]); ++pos) {
        number = number * 10 + static_cast<unsigned>(body[pos] - '0');
        // An aperture number that does not fit 32 bits cannot be told from
        // another, nor numbered above.
        if (number > UINT32_MAX) return refuse(body);
      }
      if (number > 99999999) return skip_bad_apertures ? kDone : refuse(body);
      if (number > scan.highest_aperture) scan.highest_aperture = static_cast<unsigned>(number);
    } else if (code == "AB") {
      // An aperture block "ABD<n>" defines D<n> too; "AB" alone closes it.
      size_t pos = 3;
      unsigned number = 0;
      for (; body.substr(0, 3) == "ABD" && pos < body.size() && is_digit(body[pos]); ++pos)
        if (number <= 99999999) number = number * 10 + static_cast<unsigned>(body[pos] - '0');
      if (number > 99999999 && !skip_bad_apertures) return refuse(body);
      if (number <= 99999999 && number > scan.highest_aperture) scan.highest_aperture = number;
    } else if (code == "AM") {
      scan.macros.emplace_back(body.substr(2));
      am_group = true;
    } else if (statement_moves_image(body)) {
      return refuse(body);
    } else if (code == "SR") {
      step_repeat_open = !closes_step_repeat(body);
    }
    return kDone;
  }

  // One data block: G codes that change units or notation, the end of the
  // file, and coordinates, which mean nothing before a format statement.
  ConversionStatus data_block(std::string_view block) {
    while (!block.empty() && (block.front() == ' ' || block.front() == '\t')) block.remove_prefix(1);
    size_t pos = 0;
    while (pos < block.size()) {
      const char letter = block[pos++];
      unsigned number = 0;
      const size_t start = pos;
      if (pos < block.size() && (block[pos] == '+' || block[pos] == '-')) ++pos;
      for (; pos < block.size() && is_digit(block[pos]); ++pos)
        if (number < 100000) number = number * 10 + static_cast<unsigned>(block[pos] - '0');
      const bool has_number = pos > start && is_digit(block[pos - 1]);
      switch (letter) {
        case 'G':
          if (!has_number) break;
          if (number == 4) return kDone;  // a comment: the rest is text
          if (number == 70) {
            if (set_units(GerberUnits::kInch, block) != kDone) return kParseError;
          } else if (number == 71) {
            if (set_units(GerberUnits::kMillimetre, block) != kDone) return kParseError;
          } else if (number == 91) {
            return refuse(block);
          }
          break;
        case 'M':
          if (has_number && number == 2) ended = true;
          return kDone;
        case 'X':
        case 'Y':
        case 'I':
        case 'J':
          // Coordinates before any statement are read in the original
          // exporter's format and units, which a later statement must keep.
          if (has_number) scan.format_given = scan.units_given = true;
          break;
        default:
          break;
      }
    }
    return kDone;
  }
};

}  // namespace

// ---------------------------------------------------------------- formats

bool same_numbers(const GerberFormat& a, const GerberFormat& b) {
  return a.zeros == b.zeros && a.units == b.units && a.x_integer == b.x_integer &&
         a.x_decimal == b.x_decimal && a.y_integer == b.y_integer && a.y_decimal == b.y_decimal;
}

bool parse_format_statement(std::string_view body, GerberFormat& format) {
  if (body.substr(0, 2) != "FS") return false;
  GerberFormat read = format;
  size_t pos = 2;
  bool x_given = false;
  bool y_given = false;
  // Zero omission and notation come first; the old spelling may leave either out.
  if (pos < body.size() && (body[pos] == 'L' || body[pos] == 'T')) {
    read.zeros = body[pos] == 'L' ? ZeroOmission::kLeading : ZeroOmission::kTrailing;
    ++pos;
  } else {
    read.zeros = ZeroOmission::kLeading;
  }
  read.incremental = false;
  if (pos < body.size() && (body[pos] == 'A' || body[pos] == 'I')) read.incremental = body[pos++] == 'I';
  while (pos < body.size()) {
    const char letter = body[pos++];
    if (letter == 'X' || letter == 'Y') {
      if (pos + 2 > body.size() || !is_digit(body[pos]) || !is_digit(body[pos + 1])) return false;
      const unsigned integer = static_cast<unsigned>(body[pos] - '0');
      const unsigned decimal = static_cast<unsigned>(body[pos + 1] - '0');
      pos += 2;
      if (integer > kMostDigits || decimal > kMostDigits || integer + decimal == 0) return false;
      (letter == 'X' ? read.x_integer : read.y_integer) = integer;
      (letter == 'X' ? read.x_decimal : read.y_decimal) = decimal;
      (letter == 'X' ? x_given : y_given) = true;
    } else if (letter == 'N' || letter == 'G' || letter == 'D' || letter == 'M') {
      if (pos >= body.size() || !is_digit(body[pos])) return false;
      ++pos;
    } else {
      return false;
    }
  }
  if (!x_given || !y_given) return false;
  format = read;
  return true;
}

bool next_gerber_command(GerberReader& reader, GerberCommand& command) {
  const std::string_view text = reader.text;
  bool opens = false;
  while (true) {
    while (reader.pos < text.size() && is_blank(text[reader.pos])) ++reader.pos;
    if (reader.pos >= text.size()) {
      if (reader.in_extended) reader.unterminated = true;
      return false;
    }
    const char c = text[reader.pos];
    if (c == '%') {
      reader.in_extended = !reader.in_extended;
      opens = reader.in_extended;
      ++reader.pos;
      continue;
    }
    if (c == '*') {  // an empty block
      ++reader.pos;
      continue;
    }
    break;
  }
  const size_t start = reader.pos;
  size_t end = start;
  bool line_ends = false;
  // A '%' ends a block early (a statement starts there), except in a
  // comment, whose text may hold one.
  const std::string_view head = text.substr(start, 4);
  const bool comment = !reader.in_extended && (head.substr(0, 3) == "G04" ||
                                               (head.substr(0, 2) == "G4" &&
                                                (head.size() < 3 || !is_digit(head[2]))));
  while (end < text.size() && text[end] != '*' && (comment || text[end] != '%')) {
    if (text[end] == '\n' || text[end] == '\r') line_ends = true;
    ++end;
  }
  command.extended = reader.in_extended;
  command.opens_extended = opens;
  if (line_ends) {
    command.copy.clear();
    for (size_t i = start; i < end; ++i)
      if (text[i] != '\n' && text[i] != '\r') command.copy += text[i];
    command.text = command.copy;
  } else {
    command.text = text.substr(start, end - start);
  }
  if (end < text.size() && text[end] == '*') {
    reader.pos = end + 1;
  } else {
    reader.pos = end;  // at a '%' or the end of the text
    if (end >= text.size()) reader.unterminated = true;
  }
  return true;
}

bool closes_step_repeat(std::string_view body) {
  if (body == "SR") return true;
  for (size_t pos = 2; pos < body.size();) {
    const char letter = body[pos++];
    Wide mantissa = 0;
    unsigned decimals = 0;
    if (!read_decimal(body, pos, mantissa, decimals)) return false;
    if ((letter == 'X' || letter == 'Y') && mantissa != 1) return false;
  }
  return true;
}

bool statement_moves_image(std::string_view body) {
  const std::string_view code = body.substr(0, 2);
  if (code == "IP") return body != "IPPOS";
  if (code == "OF" || code == "IO" || code == "MI") return !neutral_values(body, "AB", 0);
  if (code == "SF") return !neutral_values(body, "AB", 1);
  if (code == "IR" || code == "RO" || code == "LS") {
    // One number: no rotation, or a scale of 1.
    size_t pos = 2;
    Wide value = 0;
    unsigned decimals = 0;
    if (!read_decimal(body, pos, value, decimals) || pos != body.size()) return true;
    return value != (code == "LS" ? power_of_ten(decimals) : 0);
  }
  if (code == "AS") return body != "ASAXBY";
  if (code == "KO") return body != "KO";
  // Justification moves the image by its own extent; an included file is
  // not read.
  return code == "IJ" || code == "IF";
}

namespace {

// Hands one command to the scan: a data block, a statement, or one more of
// the statements old files put in one "%...%" (the lines of a macro's body
// are none).
ConversionStatus scan_command(ScanState& state, const GerberCommand& command) {
  if (!command.extended || command.opens_extended) state.am_group = false;
  if (!command.extended) return state.data_block(command.text);
  if (command.opens_extended || !state.am_group) return state.statement(command.text);
  return kDone;
}

}  // namespace

ConversionStatus scan_gerber(std::string_view text, GerberScan& scan) {
  scan = GerberScan{};
  ScanState state{scan};
  GerberReader reader{text};
  GerberCommand command;
  while (!state.ended && next_gerber_command(reader, command)) {
    const ConversionStatus status = scan_command(state, command);
    if (status != kDone) return status;
  }
  if (!state.ended && reader.in_extended) return state.refuse("%");
  if (state.step_repeat_open) return state.refuse("SR");
  return kDone;
}

namespace {

// Scans the commands of `text`, the pending start of a command included.
// Unless `last`, a command without its '*' at the end is kept pending.
ConversionStatus scan_lines_text(GerberLineScan& scan, std::string_view text, bool last) {
  ScanState state{scan.scan};
  state.step_repeat_open = scan.step_repeat_open;
  state.am_group = scan.am_group;
  state.skip_bad_apertures = scan.skip_bad_apertures;
  GerberReader reader{text};
  reader.in_extended = scan.in_extended;
  GerberCommand command;
  ConversionStatus status = kDone;
  std::string rest;
  while (status == kDone && !state.ended) {
    const size_t start = reader.pos;
    const bool was_extended = reader.in_extended;
    if (!next_gerber_command(reader, command)) break;
    if (reader.unterminated && !last) {
      // The command goes on in the next line: it is looked at whole then.
      rest = std::string(text.substr(start));
      reader.in_extended = was_extended;
      break;
    }
    status = scan_command(state, command);
  }
  scan.pending = std::move(rest);
  scan.in_extended = reader.in_extended;
  scan.step_repeat_open = state.step_repeat_open;
  scan.am_group = state.am_group;
  scan.ended = state.ended;
  return status;
}

}  // namespace

ConversionStatus scan_gerber_line(GerberLineScan& scan, std::string_view line) {
  if (scan.ended) return kDone;
  constexpr size_t kLongestPending = 64 * 1024;
  ConversionStatus status = kDone;
  if (scan.pending.empty()) {
    status = scan_lines_text(scan, line, false);
  } else {
    std::string joined = scan.pending;
    joined += '\n';
    joined += line;
    status = scan_lines_text(scan, joined, false);
  }
  if (status != kDone) return status;
  if (scan.pending.size() > kLongestPending) {
    scan.scan.refused = scan.pending.substr(0, 80);
    return kParseError;
  }
  return kDone;
}

ConversionStatus finish_gerber_lines(GerberLineScan& scan) {
  if (!scan.ended && !scan.pending.empty()) {
    const std::string last = std::move(scan.pending);
    scan.pending.clear();
    if (scan_lines_text(scan, last, true) != kDone) return kParseError;
  }
  if (!scan.ended && scan.in_extended) {
    scan.scan.refused.assign(1, '%');
    return kParseError;
  }
  if (scan.step_repeat_open && !scan.step_repeat_closed_after) {
    scan.scan.refused.assign("SR", 2);
    return kParseError;
  }
  return kDone;
}

// ---------------------------------------------------------------- numbers

bool convert_coordinate(std::string_view text, const GerberFormat& from, char axis,
                        const GerberFormat& to, std::int64_t& value) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const size_t first = pos;
  Wide count = 0;
  // Digits past the most a number may have only count: the number is refused.
  for (; pos < text.size() && is_digit(text[pos]); ++pos)
    if (pos - first < kMostNumberDigits) count = count * 10 + (text[pos] - '0');
  const unsigned digits = pos - first > kMostNumberDigits ? kMostNumberDigits + 1
                                                          : static_cast<unsigned>(pos - first);
  if (digits == 0 || digits > kMostNumberDigits || pos != text.size()) return false;
  const unsigned width = integer_digits(from, axis) + decimal_digits(from, axis);
  if (from.zeros == ZeroOmission::kTrailing) {
    // The digits written are the leading ones of the full width.
    if (digits > width) return false;
    count *= power_of_ten(width - digits);
  }
  return rescale(negative ? -count : count, decimal_digits(from, axis), from.units, to, axis,
                 value);
}

bool convert_length(std::string_view text, GerberUnits from_units, const GerberFormat& to,
                    char axis, std::int64_t& value) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  Wide mantissa = 0;
  unsigned decimals = 0;
  if (!read_decimal(text, pos, mantissa, decimals) || pos != text.size()) return false;
  return rescale(negative ? -mantissa : mantissa, decimals, from_units, to, axis, value);
}

std::int64_t offset_in_units(double inches, const GerberFormat& format, char axis) {
  double units = inches * static_cast<double>(power_of_ten(decimal_digits(format, axis)));
  if (format.units == GerberUnits::kMillimetre) units = units * 254.0 / 10.0;
  constexpr double kLimit = 9.0e18;
  if (!(units > -kLimit)) return -static_cast<std::int64_t>(kLimit);  // NaN too
  if (units > kLimit) return static_cast<std::int64_t>(kLimit);
  return std::llround(units);
}

bool append_coordinate(std::int64_t value, const GerberFormat& format, char axis,
                       std::string& out) {
  const unsigned width = integer_digits(format, axis) + decimal_digits(format, axis);
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  if (digits.size() > width) return false;
  if (format.zeros == ZeroOmission::kTrailing && magnitude != 0) {
    digits.insert(0, width - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
  }
  if (value < 0) out += '-';
  out += digits;
  return true;
}
