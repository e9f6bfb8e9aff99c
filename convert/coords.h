// Number scanning, rounding and coordinate moving shared by the commands and
// the conversions. Each behaves exactly as the C library form it names.
#pragma once

#include <cstddef>
#include <string_view>

// Scans an unsigned number the way "%u" does (blanks, an optional sign,
// digits) starting at `pos`, and moves `pos` past it. A number that does not
// fit 32 bits, a negative one included, does not scan.
bool scan_unsigned(std::string_view text, size_t& pos, unsigned& value);

// Scans a double the way "%lf" does, starting at `pos`, and moves `pos` past
// it.
bool scan_double(std::string_view text, size_t& pos, double& value);

// Rounds a diameter to four decimals: times 10000, plus 0.5, truncated toward
// zero, divided by 10000.
double round_diameter(double diameter);

// Moves a coordinate in ten-thousandths of an inch by an offset in inches,
// rounding to the nearest unit with halves away from zero. False when the
// result is not finite or does not fit an int.
bool shift_coordinate(double coordinate, double offset, int& result);

// The longest text format_int and format_unsigned_02 write.
constexpr size_t kMaxNumberText = 11;

// Write "%d" and "%02u" at `at` and return the end of what they wrote.
char* format_int(char* at, int value);
char* format_unsigned_02(char* at, unsigned value);
