/*
 * Out-of-line halves of the number scanners: the general "%u" and "%lf" paths that the inline fast
 * forms fall back to, with sscanf behind the decimal scanner for anything it cannot convert
 * exactly. Also the public wrappers over the inline coords_detail functions, diameter rounding,
 * and the preparation of offsets that coords_fast.h then adds as whole units or digit by digit.
 */
#include "convert/coords.h"

#include "convert/coords_fast.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace coords_detail {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Exact powers of ten: a decimal with at most 15 significant digits and at
// most 22 decimals divided by one of these is correctly rounded, as strtod is.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// sscanf needs a terminated string, so the rest of the text is copied; %n gives how many
// characters it consumed, which advances pos.
bool scan_double_library(std::string_view text, size_t& pos, double& value) {
  std::string copy(text.substr(pos));
  int used = 0;
  double v = 0.0;
  if (std::sscanf(copy.c_str(), "%lf%n", &v, &used) != 1) return false;
  pos += static_cast<size_t>(used);
  value = v;
  return true;
}

}  // namespace

// Blanks are not skipped here: a leading blank leaves no digits, so the library path handles it as
// "%lf" does.
bool scan_double_general(std::string_view text, size_t& pos, double& value) {
  size_t p = pos;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  // At most 15 digits stay below 2^53 and are exact in a double, so one division by an exact power
  // rounds correctly; "-12.5" gives mantissa 125, decimals 1, 125 / 10 = 12.5, negated.
  std::uint64_t mantissa = 0;
  int digits = 0;
  int decimals = 0;
  size_t first_digit = p;
  for (; p < text.size() && is_digit(text[p]); ++p, ++digits)
    mantissa = mantissa * 10 + static_cast<unsigned>(text[p] - '0');
  bool had_integer = digits > 0;
  if (p < text.size() && text[p] == '.') {
    ++p;
    for (; p < text.size() && is_digit(text[p]); ++p, ++digits, ++decimals)
      mantissa = mantissa * 10 + static_cast<unsigned>(text[p] - '0');
  }
  // The hex test catches "0x..." by its leading 0 followed by x; a lone sign or point also counts
  // here, since digits is 0.
  bool unusual = digits == 0 || digits > 15 || decimals > 22 ||
                 (p < text.size() && (text[p] == 'e' || text[p] == 'E')) ||
                 (had_integer && text[first_digit] == '0' && first_digit + 1 < text.size() &&
                  (text[first_digit + 1] == 'x' || text[first_digit + 1] == 'X'));
  if (unusual) return scan_double_library(text, pos, value);
  double v = static_cast<double>(mantissa) / kPowersOfTen[decimals];
  value = negative ? -v : v;
  pos = p;
  return true;
}

bool scan_unsigned_general(std::string_view text, size_t& pos, unsigned& value) {
  size_t p = pos;
  while (p < text.size() && is_space(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
    negative = text[p] == '-';
    ++p;
  }
  if (p >= text.size() || !is_digit(text[p])) return false;
  std::uint64_t v = 0;
  bool too_big = false;
  for (; p < text.size() && is_digit(text[p]); ++p) {
    v = v * 10 + static_cast<unsigned>(text[p] - '0');
    // Resetting v keeps the 64-bit value from wrapping while the remaining digits are still
    // consumed; too_big rejects the number at the end.
    if (v > std::numeric_limits<unsigned>::max()) too_big = true, v = 0;
  }
  // "-0" still scans, as 0.
  if (too_big || (negative && v != 0)) return false;
  value = static_cast<unsigned>(v);
  pos = p;
  return true;
}

}  // namespace coords_detail

bool scan_unsigned(std::string_view text, size_t& pos, unsigned& value) {
  return coords_detail::scan_unsigned(text, pos, value);
}

bool scan_double(std::string_view text, size_t& pos, double& value) {
  return coords_detail::scan_double(text, pos, value);
}

bool shift_coordinate(double coordinate, double offset, int& result) {
  return coords_detail::shift_coordinate(coordinate, offset, result);
}

char* format_int(char* at, int value) { return coords_detail::format_int(at, value); }

char* format_unsigned_02(char* at, unsigned value) {
  return coords_detail::format_unsigned_02(at, value);
}

// For example, 0.00006 becomes 0.6 + 0.5 = 1.1, truncated to 1, giving 0.0001.
double round_diameter(double diameter) { return std::trunc(diameter * 10000.0 + 0.5) / 10000.0; }

PreparedOffset prepare_offset(double offset) {
  PreparedOffset prepared;
  prepared.offset = offset;
  if (!(std::fabs(offset) <= 10000.0)) return prepared;  // NaN fails too
  // Within 7.5e-9 of the exact product, far less than the margin below.
  const double units = offset * 10000.0;
  const double nearest = std::nearbyint(units);
  // Offsets within a millionth of a half unit stay unprepared, so shift_small_whole falls back to
  // shift_coordinate; 0.01 gives units 100, while 0.00005 gives 0.5 and is rejected.
  if (std::fabs(units - nearest) > 0.5 - 1e-6) return prepared;
  prepared.whole = true;
  prepared.units = static_cast<std::int64_t>(nearest);
  return prepared;
}

DecimalOffset prepare_decimal_offset(const PreparedOffset& offset) {
  DecimalOffset decimal;
  constexpr std::int64_t kLimit = 10000000;  // 10^7
  // Below 10^7 units, a seven-digit coordinate plus the addend fits eight digits.
  if (!offset.whole || offset.units <= -kLimit || offset.units >= kLimit) return decimal;
  decimal.usable = true;
  for (int side = 0; side < 2; ++side) {
    // Side 1 takes the opposite addend: units -25 gives side 0 the complement 99999975 and side 1
    // plain 25.
    std::int64_t addend = side == 0 ? offset.units : -offset.units;
    decimal.complement[side] = addend < 0;
    std::uint64_t value = static_cast<std::uint64_t>(addend < 0 ? 100000000 + addend : addend);
    for (int digit = 0; digit < 8; ++digit, value /= 10)
      decimal.addend[side] |= (value % 10) << (8 * digit);
  }
  return decimal;
}
