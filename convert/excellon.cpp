#include "convert/excellon.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "convert/coords.h"
#include "convert/coords_fast.h"
#include "convert/line_driver.h"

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
  // The common case: a unit that the power of ten divides, so the product
  // is exact in 64 bits or too large.
  if (exponent <= 0 && exponent >= -8 && (unit == kPicoPerInch || unit == kPicoPerMm)) {
    static constexpr std::int64_t kInch[] = {kPicoPerInch, kPicoPerInch / 10, kPicoPerInch / 100,
                                             kPicoPerInch / 1000, kPicoPerInch / 10000,
                                             kPicoPerInch / 100000, kPicoPerInch / 1000000,
                                             kPicoPerInch / 10000000, kPicoPerInch / 100000000};
    static constexpr std::int64_t kMm[] = {kPicoPerMm, kPicoPerMm / 10, kPicoPerMm / 100,
                                           kPicoPerMm / 1000, kPicoPerMm / 10000,
                                           kPicoPerMm / 100000, kPicoPerMm / 1000000,
                                           kPicoPerMm / 10000000, kPicoPerMm / 100000000};
    const std::int64_t factor = (unit == kPicoPerInch ? kInch : kMm)[-exponent];
    std::int64_t v = 0;
    if (__builtin_mul_overflow(mantissa, factor, &v) || v > kPicoLimit) return false;
    result = v;
    return true;
  }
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

// The power of ten a number of `digits` digits without a point is read with:
// with leading zeros kept, a shorter number fills the format from the left.
int number_exponent(const DrillNumberFormat& format, int digits) {
  if (format.leading_zeros && digits < format.integer_digits + format.decimal_digits)
    return format.integer_digits - digits;
  return -format.decimal_digits;
}

// A coordinate number in picometres, read in the file's format.
bool number_value(const NumberText& n, const DrillNumberFormat& format, std::int64_t& pico) {
  const std::int64_t unit = format.metric ? kPicoPerMm : kPicoPerInch;
  const int exponent = n.decimals >= 0 ? -n.decimals : number_exponent(format, n.digits);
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

void skip_leading_blanks(std::string_view& text) {
  size_t pos = 0;
  skip_blanks(text, pos);
  text.remove_prefix(pos);
}

// The next line of the file that holds anything, blanks at its start
// skipped. Lines end at a line feed and also at a carriage return (files of
// old Macintosh origin end lines with them alone). A line is kept up to its
// first 255 characters: what follows in the pieces of an over-long line is
// passed over, never read as lines of its own. False at the end of the file.
bool next_piece(ExcellonReader& r, std::string_view& piece) {
  bool open = false;  // a line begun in an earlier piece is being joined
  while (true) {
    if (r.rest.data() == nullptr) {
      std::string_view line;
      if (!read_line(*r.in, line)) {
        if (!open) return false;
        piece = r.joined;
        skip_leading_blanks(piece);
        if (piece.empty()) return false;
        return true;
      }
      r.mid_line = r.in->buffer[r.in->pos - 1] != '\n';
      r.rest = line.empty() ? std::string_view("", 0) : line;
    }
    std::string_view text;
    bool ends = true;
    const size_t cr = r.rest.find('\r');
    if (cr != std::string_view::npos) {
      text = r.rest.substr(0, cr);
      r.rest = r.rest.substr(cr + 1);
      if (r.rest.empty()) r.rest = std::string_view();
    } else {
      text = r.rest;
      r.rest = std::string_view();
      ends = !r.mid_line;
    }
    if (!open && ends) {
      skip_leading_blanks(text);
      if (text.empty()) continue;  // a blank line
      piece = text;
      return true;
    }
    if (!open) r.joined.clear();
    open = true;
    if (r.joined.size() < kDataPiece)
      r.joined.append(text.substr(0, kDataPiece - r.joined.size()));
    if (!ends) continue;
    open = false;
    piece = r.joined;
    skip_leading_blanks(piece);
    if (!piece.empty()) return true;
  }
}

// Whether the file's position is at the start of a line that nothing has
// read yet: where the fast ways may look at whole lines.
bool at_line_start(const ExcellonReader& r) {
  return r.rest.data() == nullptr && !r.mid_line;
}

// Forgets what is left of the line read last, before the file is rewound.
void forget_line(ExcellonReader& r) {
  r.rest = std::string_view();
  r.mid_line = false;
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

// ";FILE_FORMAT", whatever follows.
bool is_file_format_line(std::string_view piece) {
  size_t pos = 1;
  skip_blanks(piece, pos);
  return !piece.empty() && piece[0] == ';' && piece.substr(pos, 11) == "FILE_FORMAT";
}

// "T", a tool number and parameters (C, F, S, B, H, Z with their numbers)
// among which a diameter C stands.
bool is_tool_definition(std::string_view piece) {
  if (piece.size() < 2 || piece[0] != 'T' || !is_digit(piece[1])) return false;
  size_t pos = 1;
  while (pos < piece.size() && is_digit(piece[pos])) ++pos;
  while (pos < piece.size()) {
    const char letter = piece[pos];
    if (letter == 'C') return true;
    if (letter != 'F' && letter != 'S' && letter != 'B' && letter != 'H' && letter != 'Z')
      return false;
    ++pos;
    while (pos < piece.size() && (is_digit(piece[pos]) || piece[pos] == '.' ||
                                  piece[pos] == '+' || piece[pos] == '-'))
      ++pos;
  }
  return false;
}

// A line that only a header holds: a file without M48 starts its header
// there.
bool starts_header(std::string_view piece) {
  return is_units_line(piece) || code_is(piece, 'M', 71) || code_is(piece, 'M', 72) ||
         is_tool_definition(piece) || is_file_format_line(piece);
}

// A line that starts the body where no header came first.
bool starts_body(std::string_view piece) {
  return piece[0] == '%' || begins_with(piece, "G90") || code_is(piece, 'M', 95);
}

bool is_gerber_mark(std::string_view piece) {
  return begins_with(piece, "%FS") || begins_with(piece, "%MO") || begins_with(piece, "%AD");
}

// ---------------------------------------------------------------- fast paths

// Most lines of a drill file's body are holes written "X<digits>Y<digits>";
// a survey that knows the zeros and a reader after tools have no use for
// them at all. Such lines are taken here straight from the input buffer,
// without the general reading of pieces and words, while they lie whole in
// it; any other line, and every line near the end of the buffer (where the
// general reader refills it), goes the general way.

// Whether the next line would be read as a whole piece: nothing is left of
// the one before, and the buffer holds more than a data piece.
bool line_in_buffer(const ExcellonReader& r) {
  return at_line_start(r) && r.in->end - r.in->pos > kDataPiece;
}

// Passes over the lines waiting in the buffer that start with X or Y and
// hold no carriage return but one just before their line feed (a lone one
// would start another piece) and no decimal point (the survey looks at the
// decimals such numbers need): lines of coordinates only.
void skip_coordinate_lines(ExcellonReader& r) {
  if (!at_line_start(r)) return;
  InputFile& in = *r.in;
  const char* data = in.buffer.data();
  size_t line = in.pos;  // the start of the first line not known to go
  while (line + 65 <= in.end && (data[line] == 'X' || data[line] == 'Y')) {
#if defined(__SSE2__)
    // Whole blocks of 64 bytes after the line's first byte in which every
    // byte after a line feed is an X or a Y, a line feed stands and no
    // carriage return or decimal point does: each line starting in them is
    // a line of coordinates of at most 128 bytes.
    size_t block = line + 1;
    const __m128i line_feed = _mm_set1_epi8('\n');
    const __m128i ret = _mm_set1_epi8('\r');
    const __m128i point = _mm_set1_epi8('.');
    const __m128i y = _mm_set1_epi8('Y');
    const __m128i one = _mm_set1_epi8(1);
    for (; block + 64 <= in.end; block += 64) {
      __m128i bad = _mm_setzero_si128();
      __m128i feeds = _mm_setzero_si128();
      for (int i = 0; i < 4; ++i) {
        const char* at = data + block + 16 * i;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
        // 'X' | 1 is 'Y'.
        const __m128i coordinate = _mm_cmpeq_epi8(_mm_or_si128(bytes, one), y);
        bad = _mm_or_si128(bad, _mm_andnot_si128(coordinate, _mm_cmpeq_epi8(before, line_feed)));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, ret));
        bad = _mm_or_si128(bad, _mm_cmpeq_epi8(bytes, point));
        feeds = _mm_or_si128(feeds, _mm_cmpeq_epi8(bytes, line_feed));
      }
      if (_mm_movemask_epi8(bad) != 0 || _mm_movemask_epi8(feeds) == 0) break;
    }
    // The line open where that stopped starts after the last line feed,
    // less than 64 bytes back.
    if (block > line + 1) {
      size_t start = block;
      while (data[start - 1] != '\n') --start;
      line = start;
    }
    // The blocks may have gone to the end of the data: the window below
    // must lie within it, or the bytes after the data (left from an earlier
    // fill) would be read as lines.
    if (line + 65 > in.end) break;
#endif
    // Then line by line, up to the first line that ends after the block
    // at the line.
    const size_t block_start = line;
    std::uint64_t feeds = line_feed_mask(data + block_start);
    if (feeds == 0) break;  // a line of 64 bytes or more: the general way
    const std::uint64_t after = data[block_start + 64] == '\n' ? std::uint64_t{1} << 63 : 0;
    const std::uint64_t lone = byte_mask(data + block_start, '\r') & ~((feeds >> 1) | after);
    const std::uint64_t points = byte_mask(data + block_start, '.');
    const size_t first_lone =
        lone == 0 ? SIZE_MAX : block_start + static_cast<size_t>(std::countr_zero(lone));
    const size_t first_point =
        points == 0 ? SIZE_MAX : block_start + static_cast<size_t>(std::countr_zero(points));
    while (feeds != 0) {
      const size_t feed = block_start + static_cast<size_t>(std::countr_zero(feeds));
      feeds &= feeds - 1;
      if ((data[line] != 'X' && data[line] != 'Y') || first_lone < feed || first_point < feed) {
        in.pos = line;
        return;
      }
      line = feed + 1;
    }
  }
  in.pos = line;
}

// A hole written "X<n>Y<n>", each number an optional minus sign and one to
// eleven digits, ended by a line feed with perhaps a carriage return before
// it: where each number's text starts, its digits, and the lengths.
struct PlainHit {
  const char* x = nullptr;
  const char* y = nullptr;
  unsigned x_digits = 0;
  unsigned y_digits = 0;
  size_t length = 0;    // the line's characters, without its line end
  size_t consumed = 0;  // the line's bytes in the buffer
};

// Eleven digits keep every product with picometres per unit far below the
// limit of positions.
constexpr unsigned kPlainDigits = 11;

// A number of a plain hit: a minus sign or none, and digits.
bool plain_number(const char*& p, unsigned& digits) {
  if (*p == '-') ++p;
  unsigned n = 0;
  while (n <= kPlainDigits && coords_detail::is_digit(p[n])) ++n;
  if (n == 0 || n > kPlainDigits) return false;
  digits = n;
  p += n;
  return true;
}

// The plain hit at `start`, which must have at least a data piece of the
// buffer after it.
bool read_plain_hit(const char* start, PlainHit& hit) {
  const char* p = start;
  if (*p++ != 'X') return false;
  hit.x = p;
  if (!plain_number(p, hit.x_digits) || *p++ != 'Y') return false;
  hit.y = p;
  if (!plain_number(p, hit.y_digits)) return false;
  hit.length = static_cast<size_t>(p - start);
  if (*p == '\r') ++p;
  if (*p != '\n') return false;
  hit.consumed = static_cast<size_t>(p + 1 - start);
  return true;
}

// The number of a plain hit as the general reader scans it.
NumberText plain_number_text(const char* text, unsigned digits) {
  NumberText n;
  n.negative = *text == '-';
  const char* p = text + (n.negative ? 1 : 0);
  if (coords_detail::kLittleEndian && digits < 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    n.mantissa = coords_detail::leading_digits_value(chunk, digits);
  } else {
    for (unsigned k = 0; k < digits; ++k) n.mantissa = n.mantissa * 10 + (p[k] - '0');
  }
  n.digits = static_cast<int>(digits);
  n.text = std::string_view(text, static_cast<size_t>(p + digits - text));
  return n;
}

// Whether plain hits are read as the general reader reads a line of X and
// Y in drill mode: absolute positions from the origin, holes at once.
bool reads_plain_hits(const ExcellonReader& r) {
  return r.part == ExcellonReader::Part::kBody && r.motion == ExcellonReader::Motion::kDrill &&
         !r.incremental && !r.ended && !r.tools_only && r.next_pending >= r.pending.size() &&
         r.repeats_left == 0;
}

// ---------------------------------------------------------------- survey

// What the whole file says about its format, and the evidence of its
// numbers where it does not say how it writes zeros.
struct Survey {
  bool seen_m48 = false;
  // A line only a header holds came before anything started the body.
  bool header_line = false;
  bool body_started = false;
  int point_decimals = 0;  // see ExcellonStart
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

// The decimals the coordinates (X, Y, I, J, A) written with a decimal point
// in a line need, trailing zeros left out.
void survey_points(std::string_view piece, Survey& survey) {
  for (size_t pos = 0; pos < piece.size(); ++pos) {
    const char letter = piece[pos];
    if (letter != 'X' && letter != 'Y' && letter != 'I' && letter != 'J' && letter != 'A') continue;
    size_t p = pos + 1;
    skip_blanks(piece, p);
    NumberText n;
    if (!scan_number_text(piece, p, n) || n.decimals <= 0) continue;
    int needed = n.decimals;
    for (std::int64_t m = n.mantissa; needed > 0 && m % 10 == 0; m /= 10) --needed;
    if (needed > survey.point_decimals) survey.point_decimals = needed;
    pos = p - 1;
  }
}

// What one piece of the file tells the survey.
void survey_piece(std::string_view piece, Survey& survey) {
  if (piece.empty()) return;
  if (!survey.header_line && !survey.body_started) {
    if (starts_header(piece)) survey.header_line = true;
    else if (starts_body(piece)) survey.body_started = true;
  }
  if (piece[0] == ';') {
    read_file_format(piece, survey.integer_digits, survey.decimal_digits);
    return;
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
  } else if (piece[0] == 'X' || piece[0] == 'Y' || piece[0] == 'G' || piece[0] == 'R') {
    // The numbers only tell the zeros when nothing has said them yet.
    if (survey.zeros < 0) survey_numbers(piece, survey);
    if (piece.find('.') != std::string_view::npos) survey_points(piece, survey);
  }
}

// Once the zeros are known, coordinates tell the survey nothing more.
bool survey_skips_coordinates(const Survey& survey) {
  return survey.seen_significant && survey.zeros >= 0;
}

void survey_file(ExcellonReader& r, Survey& survey) {
  std::string_view piece;
  while (true) {
    if (survey_skips_coordinates(survey)) skip_coordinate_lines(r);
    if (!next_piece(r, piece)) break;
    survey_piece(piece, survey);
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
  r.units_said = true;
  if (!r.digits_stated) {
    r.format.integer_digits = metric ? 3 : 2;
    r.format.decimal_digits = metric ? 3 : 4;
  }
}

// The decimals a number as written needs, trailing zeros left out; one with
// an exponent counts as needing many.
int written_decimals(std::string_view text) {
  if (text.find_first_of("eE") != std::string_view::npos) return kMaxDigits;
  const size_t point = text.find('.');
  if (point == std::string_view::npos) return 0;
  int needed = 0;
  for (size_t i = point + 1; i < text.size() && is_digit(text[i]); ++i)
    if (text[i] != '0') needed = static_cast<int>(i - point);
  return needed;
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
  int decimals = 0;
  while (pos < piece.size()) {
    char letter = piece[pos];
    if (letter != 'C' && letter != 'F' && letter != 'S' && letter != 'B' && letter != 'H' &&
        letter != 'Z')
      break;
    ++pos;
    double value = 0.0;
    const size_t start = pos;
    if (!scan_double(piece, pos, value)) {
      if (letter == 'C') return kParseError;
      break;
    }
    if (letter == 'C' && !has_diameter) {
      has_diameter = true;
      diameter = value;
      decimals = written_decimals(piece.substr(start, pos - start));
    }
  }
  if (in_header && !has_diameter) return kParseError;
  if (has_diameter && (in_header || !is_defined(r, tool))) {
    DrillEvent& event = push_event(r, DrillEventKind::kToolDefined);
    event.tool = tool;
    event.diameter = r.format.metric ? diameter / 25.4 : diameter;
    event.stated_diameter = diameter;
    event.diameter_metric = r.format.metric;
    event.diameter_decimals = decimals;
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

// Holes a file's repeats may add in all: far more than any board has, few
// enough that a short file cannot ask for an endless output.
constexpr std::uint64_t kMaxRepeats = 1000000;

// "R" and a count, then the step: the last hole repeated that many times.
// The holes are given one by one as events are asked for (a reader after
// tools only moves on to the last); a repeat that would go beyond the
// range of positions is refused whole.
ConversionStatus read_repeat(ExcellonReader& r, std::string_view piece) {
  size_t pos = 1;
  unsigned count = 0;
  if (!scan_plain_unsigned(piece, pos, count) || count > kMaxRepeats - r.repeated)
    return kParseError;
  Words w;
  if (!read_words(piece, pos, w)) return kParseError;
  std::int64_t step_x = 0;
  std::int64_t step_y = 0;
  if ((w.has_x && !number_value(w.x, r.format, step_x)) ||
      (w.has_y && !number_value(w.y, r.format, step_y)))
    return kParseError;
  // The holes lie on a line from the position: the last is the farthest.
  const Wide last_x = r.position.x + static_cast<Wide>(step_x) * count;
  const Wide last_y = r.position.y + static_cast<Wide>(step_y) * count;
  if (last_x <= -kPicoLimit || last_x >= kPicoLimit || last_y <= -kPicoLimit ||
      last_y >= kPicoLimit)
    return kParseError;
  r.repeated += count;
  if (r.tools_only) {
    r.position = {static_cast<std::int64_t>(last_x), static_cast<std::int64_t>(last_y)};
    return kDone;
  }
  r.repeats_left = count;
  r.repeat_step = {step_x, step_y};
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
    case 'T': return is_word_command(piece) ? kDone : read_tool(r, piece, false);
    case 'X':
    case 'Y': return read_coordinates(r, piece, 0);
    case 'G': return read_g_line(r, piece);
    case 'M': return read_m_line(r, piece);
    case 'R':
      // "R" and a count repeats holes; "R,H", "R,T" and the like are settings.
      if (piece.size() > 1 && is_digit(piece[1])) return read_repeat(r, piece);
      return kDone;
    default:
      if (is_units_line(piece)) set_units(r, piece[0] == 'M');
      return kDone;  // comments, "%" and whatever else carries nothing to draw
  }
}

// The tool table and settings between the header's start and "%" (or M95).
// Body commands that some files put there without a "%" (G05, G90) end it
// too. Only the units, the M codes and the tool definitions are read; a hole
// here is a fault, and every other line (comments, machine settings such as
// "R,H", "/", "VER,1" or "ICI,OFF") is passed over.
ConversionStatus read_header_piece(ExcellonReader& r, std::string_view piece) {
  using Part = ExcellonReader::Part;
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
  if (piece[0] == 'T') return is_word_command(piece) ? kDone : read_tool(r, piece, true);
  if (piece[0] == 'X' || piece[0] == 'Y') return kParseError;
  return kDone;
}

ConversionStatus read_piece(ExcellonReader& r, std::string_view piece) {
  using Part = ExcellonReader::Part;
  if (r.part == Part::kHeader) return read_header_piece(r, piece);
  if (r.tools_only && r.part == Part::kBody && (piece[0] == 'X' || piece[0] == 'Y')) return kDone;
  if (r.part == Part::kPreamble) {
    // Before the header only its start counts: M48, or a line that only a
    // header holds, which is read as its first.
    if (code_is(piece, 'M', 48)) {
      r.part = Part::kHeader;
      return kDone;
    }
    if (!starts_header(piece)) return kDone;
    r.part = Part::kHeader;
    return read_header_piece(r, piece);
  }
  return read_body_piece(r, piece);
}

}  // namespace

namespace {

// Learns the format from the whole file: the reader's format and part, and
// the status start_excellon returns.
ConversionStatus learn_from_survey(const Survey& survey, ExcellonStart& learned);

ConversionStatus learn_format(ExcellonReader& reader, ExcellonStart& learned) {
  Survey survey;
  survey_file(reader, survey);
  return learn_from_survey(survey, learned);
}

// The format, and the status start_excellon returns, by what the whole file
// said.
ConversionStatus learn_from_survey(const Survey& survey, ExcellonStart& learned) {
  learned.known = true;
  learned.status = kDone;
  const bool header = survey.seen_m48 || survey.header_line;
  if (survey.gerber && !survey.seen_m48 && !survey.first_is_percent)
    return learned.status = kParseError;
  if (!header && !survey.first_is_percent) return learned.status = kPrematureEof;
  // A header is where a file says its units; one that never does is not
  // guessed at (a wrong guess draws the board 25.4 times off). A file with
  // no header at all is read in inches, the units of such old tapes.
  if (header && survey.units < 0) return learned.status = kPrematureEof;
  const bool metric = survey.units == 1;
  DrillNumberFormat& format = learned.format;
  learned.digits_stated = survey.integer_digits >= 0;
  format.integer_digits = learned.digits_stated ? survey.integer_digits : metric ? 3 : 2;
  format.decimal_digits = learned.digits_stated ? survey.decimal_digits : metric ? 3 : 4;
  format.metric = metric;
  if (survey.zeros >= 0) {
    format.leading_zeros = survey.zeros == 1;
  } else {
    // Nothing says how zeros are left out: numbers shorter than the format
    // show it. Only leading zeros among them mean trailing ones were dropped.
    int leading = 0;
    int trailing = 0;
    const int full = format.integer_digits + format.decimal_digits;
    for (int n = 1; n < full && n <= kMaxDigits; ++n) {
      leading += survey.leading[n];
      trailing += survey.trailing[n];
    }
    format.leading_zeros = leading > 0 && trailing == 0;
  }
  learned.has_header = header;
  learned.point_decimals = survey.point_decimals;
  return kDone;
}

}  // namespace

ConversionStatus start_excellon(InputFile& drill, ExcellonReader& reader, ExcellonStart* learned) {
  reader = ExcellonReader{};
  reader.in = &drill;
  if (!rewind_input(drill)) return kPrematureEof;
  ExcellonStart own;
  ExcellonStart& start = learned != nullptr ? *learned : own;
  if (!start.known) {
    learn_format(reader, start);
    forget_line(reader);
    if (start.status == kDone && !rewind_input(drill)) return kPrematureEof;
  }
  if (start.status != kDone) return start.status;
  reader.format = start.format;
  reader.digits_stated = start.digits_stated;
  reader.part = start.has_header ? ExcellonReader::Part::kPreamble : ExcellonReader::Part::kBody;
  return kDone;
}

ConversionStatus next_drill_event(ExcellonReader& r, DrillEvent& event) {
  if (r.repeats_left > 0) {
    --r.repeats_left;
    r.position.x += r.repeat_step.x;
    r.position.y += r.repeat_step.y;
    event = DrillEvent{};
    event.kind = DrillEventKind::kHit;
    event.to = r.position;
    return kDone;
  }
  if (reads_plain_hits(r) && line_in_buffer(r)) {
    PlainHit hit;
    if (read_plain_hit(r.in->buffer.data() + r.in->pos, hit)) {
      const NumberText x = plain_number_text(hit.x, hit.x_digits);
      const NumberText y = plain_number_text(hit.y, hit.y_digits);
      DrillPoint to;
      // A position out of range is reported by the general way.
      if (axis_target(r, x, r.position.x, r.origin.x, to.x) &&
          axis_target(r, y, r.position.y, r.origin.y, to.y)) {
        event = DrillEvent{};
        event.kind = DrillEventKind::kHit;
        event.to = to;
        event.x_text = x.text;
        event.y_text = y.text;
        event.line = std::string_view(r.in->buffer.data() + r.in->pos, hit.length);
        r.in->pos += hit.consumed;
        r.position = to;
        return kDone;
      }
    }
  }
  while (r.next_pending >= r.pending.size()) {
    r.pending.clear();
    r.next_pending = 0;
    if (r.ended) {
      event = DrillEvent{};
      return kDone;
    }
    if (r.tools_only && r.part == ExcellonReader::Part::kBody) skip_coordinate_lines(r);
    std::string_view piece;
    if (!next_piece(r, piece)) return kPrematureEof;
    ConversionStatus status = read_piece(r, piece);
    if (status != kDone) return status;
    // An R line gives its holes one by one.
    if (r.repeats_left > 0) return next_drill_event(r, event);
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

namespace {

// Ten-thousandths of an inch in picometres.
constexpr std::int64_t kTenth = kPicoPerInch / 10000;

// Whether plain hits may be read as ten-thousandths of an inch at all.
bool reads_tenths(const ExcellonReader& r) {
  return reads_plain_hits(r) && !r.format.metric && r.origin.x == 0 && r.origin.y == 0 &&
         at_line_start(r);
}

// Whether a number of `digits` digits without a point is read as
// ten-thousandths of an inch.
bool tenths(const ExcellonReader& r, unsigned digits) {
  return number_exponent(r.format, static_cast<int>(digits)) == -4;
}

std::int64_t signed_value(const NumberText& n) { return n.negative ? -n.mantissa : n.mantissa; }

}  // namespace

namespace {

// Bit i is set when byte i of the 64 at `data` is a digit.
std::uint64_t digit_mask(const char* data) {
#if defined(__SSE2__)
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    mask |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(digit)))
            << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (coords_detail::is_digit(data[i])) mask |= std::uint64_t{1} << i;
  return mask;
#endif
}

// Bits lo to hi - 1 (lo <= hi <= 63).
std::uint64_t bit_range(unsigned lo, unsigned hi) {
  return ((std::uint64_t{1} << hi) - 1) & ~((std::uint64_t{1} << lo) - 1);
}

// Shows `take(start, hit)` the plain hits waiting whole in the buffer that
// read as ten-thousandths of an inch, in turn, up to the first other line,
// and returns how many there were, the reader's position at the last. The
// lines are looked at 64 bytes at a time: the masks of a window's line
// feeds, digits, letters and signs show the shape of every line that ends in
// it at once.
template <typename Take>
size_t take_plain_hits(ExcellonReader& r, Take&& take) {
  if (!reads_tenths(r)) return 0;
  InputFile& in = *r.in;
  bool fits[64];  // by count of digits
  for (unsigned n = 0; n < 64; ++n) fits[n] = n > 0 && n <= kPlainDigits && tenths(r, n);
  size_t count = 0;
  PlainHit last;
  bool more = true;
  while (more && in.end - in.pos > kDataPiece) {
    const char* window = in.buffer.data() + in.pos;
    std::uint64_t feeds = line_feed_mask(window);
    const std::uint64_t digits = digit_mask(window);
    unsigned start = 0;  // of the line looked at, in the window
    while (feeds != 0) {
      const unsigned feed = static_cast<unsigned>(std::countr_zero(feeds));
      feeds &= feeds - 1;
      unsigned end = feed;
      if (end > start && window[end - 1] == '\r') --end;
      // What is not a digit must be the X at the start, a minus sign or
      // none, one Y and a minus sign or none.
      const std::uint64_t line = end >= start + 4 ? bit_range(start, end) : 0;
      const std::uint64_t x_sign = window[start + 1] == '-' ? std::uint64_t{2} << start : 0;
      const std::uint64_t rest = line & ~digits & ~(std::uint64_t{1} << start) & ~x_sign;
      const unsigned y = static_cast<unsigned>(std::countr_zero(rest | (std::uint64_t{1} << 63)));
      const std::uint64_t y_bit = std::uint64_t{1} << y;
      const std::uint64_t y_sign = window[y + 1] == '-' ? y_bit << 1 : 0;
      const unsigned x_digits = y - start - 1 - (x_sign != 0 ? 1 : 0);
      const unsigned y_digits = end - y - 1 - (y_sign != 0 ? 1 : 0);
      // Tested all at once, without a branch for each.
      more = (line != 0) & (window[start] == 'X') & ((rest & ~y_sign) == y_bit) &
             (window[y] == 'Y') & fits[x_digits & 63] & fits[y_digits & 63];
      if (!more) break;
      PlainHit hit;
      hit.x = window + start + 1;
      hit.y = window + y + 1;
      hit.x_digits = x_digits;
      hit.y_digits = y_digits;
      hit.length = end - start;
      hit.consumed = feed + 1 - start;
      take(window + start, hit);
      last = hit;
      ++count;
      start = feed + 1;
    }
    in.pos += start;
    if (start == 0) break;  // no line ends in the window
  }
  if (count > 0) {
    r.position.x = signed_value(plain_number_text(last.x, last.x_digits)) * kTenth;
    r.position.y = signed_value(plain_number_text(last.y, last.y_digits)) * kTenth;
  }
  return count;
}

}  // namespace

namespace {

// The value of a plain hit's number: a minus sign or none, and its digits.
std::int64_t plain_value(const char* text, unsigned digits) {
  const bool negative = *text == '-';
  const char* p = text + (negative ? 1 : 0);
  std::int64_t value = 0;
  if (coords_detail::kLittleEndian && digits < 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    value = coords_detail::leading_digits_value(chunk, digits);
  } else {
    for (unsigned k = 0; k < digits; ++k) value = value * 10 + (p[k] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

size_t take_tenths_hits(ExcellonReader& r, TenthsHitSink sink, void* context) {
  return take_plain_hits(r, [&](const char*, const PlainHit& hit) {
    sink(context, plain_value(hit.x, hit.x_digits), plain_value(hit.y, hit.y_digits));
  });
}

size_t copy_plain_hits(ExcellonReader& r, OutputFile* out, std::string_view suffix) {
  if (suffix.size() > 8) return 0;
  char tail[8] = {};
  std::memcpy(tail, suffix.data(), suffix.size());
  return take_plain_hits(r, [&](const char* start, const PlainHit& hit) {
    if (out == nullptr) return;
    // A plain hit has at most 26 characters: 32 bytes, and the suffix, are
    // copied whole, the rest overwritten or left beyond the end.
    char* at = reserve_output(*out, 32 + sizeof tail);
    if (at == nullptr) {
      put(*out, std::string_view(start, hit.length));
      put(*out, suffix);
      return;
    }
    std::memcpy(at, start, 32);
    std::memcpy(at + hit.length, tail, sizeof tail);
    out->used += hit.length + suffix.size();
  });
}

ConversionStatus learn_excellon_tools(InputFile& drill, ExcellonStart& learned,
                                      std::vector<DrillEvent>& tools, bool& complete) {
  using Part = ExcellonReader::Part;
  complete = false;
  tools.clear();
  ExcellonReader r;
  r.in = &drill;
  r.tools_only = true;
  // Read as a file with an M48 header, whose tools come after it says its
  // units: what the survey finds at the end confirms it or not.
  r.part = Part::kPreamble;
  if (!rewind_input(drill)) {
    complete = true;
    return kPrematureEof;
  }
  Survey survey;
  bool reading = true;          // the tools are still being read
  bool before_units = false;    // a tool was defined before any units were said
  bool numbers_read = false;    // positions were read, which need the format
  ConversionStatus tools_status = kDone;
  std::string_view piece;
  while (true) {
    // Coordinate lines tell neither the survey, once it knows the zeros,
    // nor a reader after tools, but in a header, where they are a fault.
    if (survey_skips_coordinates(survey) && (!reading || r.part != Part::kHeader))
      skip_coordinate_lines(r);
    if (!next_piece(r, piece)) break;
    survey_piece(piece, survey);
    if (!reading) continue;
    if (!piece.empty() && (piece[0] == 'R' || piece[0] == 'G'))
      numbers_read = numbers_read || piece.find_first_of("XYIJA") != std::string_view::npos;
    const ConversionStatus status = read_piece(r, piece);
    for (const DrillEvent& event : r.pending) {
      if (event.kind != DrillEventKind::kToolDefined) continue;
      before_units = before_units || !r.units_said;
      tools.push_back(event);
    }
    r.pending.clear();
    if (status != kDone) {
      tools_status = status;
      reading = false;
    } else if (r.ended) {
      reading = false;
    }
  }
  // A file that ends without its M30 has all its tools known by then, when
  // its body had begun.
  if (reading && r.part != Part::kBody) tools_status = kPrematureEof;
  forget_line(r);
  if (learn_from_survey(survey, learned) != kDone) {
    tools.clear();
    complete = true;
    return learned.status;
  }
  complete = learned.has_header && !before_units && !numbers_read;
  return tools_status;
}
