// Coordinate moves compared with their definition, sscanf and printf: the
// prepared offsets, the moves on text, and whole draw and hit lines.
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

// Offsets at a half unit, a few steps of a double from one, and about a
// millionth of a unit from one, with ordinary, huge and not finite ones.
std::vector<double> test_offsets(Random& r) {
  std::vector<double> offsets = {0.0,      -0.0,       0.5,      0.25,     -0.0123, 3.3,
                                 0.1,      1.0,        0.00005,  -0.00005, 0.00015, 10000.0,
                                 -10000.0, 10000.0001, 1e-300,   5e-324,   2.5e-5,  123.45675,
                                 1e10,     -1e10,      INFINITY, NAN};
  for (int i = 0; i < 60; ++i) {
    double half = (static_cast<double>(r.below(2000000)) - 1000000.0 + 0.5) / 10000.0;
    offsets.push_back(half);
    double step = half;
    for (int k = 0; k < 1 + i % 5; ++k) step = std::nextafter(step, i % 2 ? 1e9 : -1e9);
    offsets.push_back(step);
    offsets.push_back(half + (i % 2 ? 1 : -1) * (1e-6 + 1e-9 * static_cast<double>(i)) / 10000.0);
    offsets.push_back(half + (i % 2 ? 1 : -1) * 0.99e-6 / 10000.0);
    offsets.push_back(static_cast<double>(r.engine() % 2000000001) / 100000.0 - 10000.0);
  }
  return offsets;
}

TEST(CoordsDiff, PreparedOffsetsMoveLikeTheDefinition) {
  Random r;
  Mismatches wrong;
  for (double offset : test_offsets(r)) {
    PreparedOffset prepared = prepare_offset(offset);
    for (int i = 0; i < 40000; ++i) {
      std::int32_t coordinate = static_cast<std::int32_t>(r.below(19999999)) - 9999999;
      if (i < 8)
        coordinate = std::vector<std::int32_t>{0, 1, -1, 9999999, -9999999, 5000, -5000, 4999}[i];
      int fast = 0;
      int expected = 0;
      bool moved = shift_small_whole(coordinate, prepared, fast);
      bool defined = reference_shift(coordinate, offset, expected);
      if (moved != defined || (moved && fast != expected)) {
        wrong.add(format_text("offset %.17g coordinate %d: %d, not %d", offset, coordinate, fast,
                              expected));
      }
      int general = 0;
      if (shift_coordinate(coordinate, offset, general) != defined ||
          (defined && general != expected))
        wrong.add("shift_coordinate " + std::to_string(coordinate));
    }
  }
  wrong.report("moves");
}

// Coordinates moved from text to text by whole-unit offsets, against the
// definition and printf.
TEST(CoordsDiff, DecimalMovesMatchTheDefinition) {
  Random r;
  Mismatches wrong;
  std::vector<std::int64_t> units = {0, 1, -1, 5000, -5000, 9999999, -9999999, 4999, -10000};
  for (int i = 0; i < 200; ++i)
    units.push_back(static_cast<std::int64_t>(r.below(19999999)) - 9999999);
  for (std::int64_t unit : units) {
    PreparedOffset offset = prepare_offset(static_cast<double>(unit) / 10000.0);
    ASSERT_TRUE(offset.whole) << unit;
    DecimalOffset decimal = prepare_decimal_offset(offset);
    ASSERT_TRUE(decimal.usable) << unit;
    for (int i = 0; i < 5000; ++i) {
      std::string digits = r.digits(1 + r.below(7));
      std::string text = r.pick({"", "", "", "-", "+"}) + digits + "Y" + r.digits(8);
      const char* at = text.data();
      WholeText number;
      char next = 0;
      if (!read_whole_text(at, number, next) || next != 'Y') {
        wrong.add(shown(text) + " not read");
        continue;
      }
      double coordinate = 0.0;
      std::sscanf(text.c_str(), "%lf", &coordinate);
      int expected = 0;
      ASSERT_TRUE(reference_shift(coordinate, offset.offset, expected));
      std::string moved(16, '\0');
      moved.resize(static_cast<size_t>(format_moved(moved.data(), number, decimal) - moved.data()));
      std::string printed = format_text("%d", expected);
      if (moved != printed)
        wrong.add(shown(text) + " by " + std::to_string(unit) + ": " + moved + ", not " + printed);
    }
  }
  EXPECT_FALSE(prepare_decimal_offset(prepare_offset(1000.0)).usable);   // 10^7 units
  EXPECT_FALSE(prepare_decimal_offset(prepare_offset(0.00005)).usable);  // half a unit
  wrong.report("decimal moves");
}

// A drill hit moved the same way: "X%lfY%lf" written as "X%dY%d".
std::string reference_hit(const Offset& offset, const std::string& line) {
  double x = 0.0;
  double y = 0.0;
  int new_x = 0;
  int new_y = 0;
  if (std::sscanf(line.c_str(), "X%lfY%lf", &x, &y) != 2 || !reference_shift(x, offset.x, new_x) ||
      !reference_shift(y, offset.y, new_y))
    return line;
  return format_text("X%dY%d", new_x, new_y);
}

TEST(CoordsDiff, DrawAndHitLinesMoveLikeSscanfAndPrintf) {
  Random r;
  Mismatches wrong;
  std::vector<double> offsets = test_offsets(r);
  JobSettings job;
  for (int i = 0; i < 200000; ++i) {
    job.offset = {offsets[r.below(offsets.size())], offsets[r.below(offsets.size())]};
    std::string draw = random_draw(r);
    std::string expected = reference_draw(job.offset, draw);
    if (shift_draw(job, draw) != expected)
      wrong.add(shown(draw) + " gave " + shown(shift_draw(job, draw)) + ", not " + shown(expected));
    // Built by appending, one random part after the other: a chain of + leaves
    // the order of the draws to the compiler (and GCC 12 at -O3 warns falsely
    // about overlapping copies in it).
    std::string hit = "X";
    hit += random_coordinate(r);
    if (r.chance(90)) {
      hit += 'Y';
      hit += random_coordinate(r);
    }
    hit += random_tail(r);
    expected = reference_hit(job.offset, hit);
    if (shift_hit(job, hit) != expected)
      wrong.add(shown(hit) + " gave " + shown(shift_hit(job, hit)) + ", not " + shown(expected));
  }
  wrong.report("draw and hit lines");
}

}  // namespace
