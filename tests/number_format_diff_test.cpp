// The fast number formatters compared with printf ("%d", "%02u").
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/job_settings.h"
#include "convert/coords.h"
#include "convert/coords_fast.h"
#include "convert/drill.h"
#include "convert/drilled.h"
#include "convert/files.h"
#include "random_cases.h"
#include "test_support.h"

namespace {

// What a formatter writes at the start of an empty buffer.
template <typename Number>
std::string formatted(char* (*format)(char*, Number), Number value) {
  // kMaxNumberText gives the formatter room for its longest number. It returns the end of what it
  // wrote, so the string is cut to that length.
  std::string text(kMaxNumberText, '\0');
  text.resize(static_cast<size_t>(format(text.data(), value) - text.data()));
  return text;
}

TEST(CoordsDiff, FormattingWritesWhatPrintfWrites) {
  Random r;
  Mismatches wrong;
  std::vector<std::int64_t> values = {0, 1, -1, INT_MAX, INT_MIN, INT_MAX - 1, INT_MIN + 1};
  // Values at each power of ten from 1 to 10^9, one below and one above, with their negatives,
  // test every change in digit count.
  for (std::int64_t p = 1; p <= 1000000000; p *= 10)
    for (std::int64_t v : {p - 1, p, p + 1}) values.insert(values.end(), {v, -v});
  for (int i = 0; i < 300000; ++i) {
    // The magnitude lies below 2 to a random power from 1 to 31, so short and long numbers come up
    // about equally often.
    std::int64_t magnitude = static_cast<std::int64_t>(r.engine() % (1ull << (1 + r.below(31))));
    values.push_back(r.chance(50) ? magnitude : -magnitude);
  }
  for (std::int64_t wide : values) {
    if (wide < INT_MIN || wide > INT_MAX) continue;
    int value = static_cast<int>(wide);
    std::string expected = format_text("%d", value);
    std::string text = formatted(format_int, value);
    if (text != expected) wrong.add("%d of " + expected + ": " + text);

    // A negative int becomes a large unsigned value, for example -1 becomes 4294967295, which also
    // exercises the widest %02u output.
    unsigned code = static_cast<unsigned>(value);
    expected = format_text("%02u", code);
    text = formatted(format_unsigned_02, code);
    if (text != expected) wrong.add("%02u of " + expected + ": " + text);
  }
  wrong.report("formatting");
}

}  // namespace
