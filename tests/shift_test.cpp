// Moving hit and draw coordinates by the current offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "app/job_settings.h"
#include "convert/coords.h"
#include "convert/drill.h"
#include "convert/drilled.h"

namespace {

struct ShiftCase {
  const char* x;
  const char* y;
  double offset_x;
  double offset_y;
  const char* moved_x;  // nullptr: the line does not move at all
  const char* moved_y;
};

// Hits and draws share one rounding: to the nearest unit, halves away from
// zero, for negative results too.
const ShiftCase kShiftCases[] = {
    {"100", "200", 0.01, -0.02, "200", "0"},
    {"100", "100", -0.02, 0.0, "-100", "100"},
    {"100", "-50", 0.0, 0.0, "100", "-50"},
    {"0", "0", 0.0, 0.0, "0", "0"},
    {"012345", "023456", 0.5, 0.0, "17345", "23456"},
    {"-003000", "001000", 0.5, -0.25, "2000", "-1500"},
    {"-20000", "-100", 1.0, 0.0, "-10000", "-100"},
    // halves
    {"0.5", "-0.5", 0.0, 0.0, "1", "-1"},
    {"2.5", "-2.5", 0.0, 0.0, "3", "-3"},
    {"0.5", "12345.5", -0.02, 0.5, "-200", "17346"},
    {"-12345.5", "-0.5", 0.5, 0.01, "-7346", "100"},
};

TEST(Shift, HitsAndDrawsRoundHalvesAwayFromZero) {
  for (const ShiftCase& c : kShiftCases) {
    JobSettings job;
    job.offset = {c.offset_x, c.offset_y};
    std::string coords = std::string("X") + c.x + "Y" + c.y;
    std::string moved = c.moved_x ? std::string("X") + c.moved_x + "Y" + c.moved_y : coords;
    SCOPED_TRACE(coords);
    EXPECT_EQ(shift_hit(job, coords), moved);
    EXPECT_EQ(shift_draw(job, "G01" + coords + "D01*"),
              c.moved_x ? moved + "D01*" : "G01" + coords + "D01*");
  }
}

// A moved coordinate must fit the output's 32-bit integer. shift_coordinate
// says when it does not, and a hit or draw line holding such a coordinate, on
// either axis, is left exactly as it was.
struct FitCase {
  const char* coordinate;
  double offset;
  const char* moved;  // nullptr: does not fit
};

const FitCase kFitCases[] = {
    {"-50", 0.0, "-50"},
    {"100", -0.02, "-100"},
    {"2147483647", 0.0, "2147483647"},
    {"2147483646", 0.0001, "2147483647"},
    {"2147483647.4", 0.0, "2147483647"},
    {"2147483647", 0.0001, nullptr},
    {"2147483648", 0.0, nullptr},
    {"-2147483648", 0.0, "-2147483648"},
    {"-2147483648", -0.0001, nullptr},
    {"-2147483648.6", 0.0, nullptr},
    {"100", 1e300, nullptr},
    {"0", 1e308, nullptr},
    {"0", std::numeric_limits<double>::infinity(), nullptr},
    {"1e300", 0.0, nullptr},
    {"1e400", 0.0, nullptr},
    {"nan", 0.0, nullptr},
    {"inf", 0.0, nullptr},
};

TEST(Shift, CoordinatesThatDoNotFitAreRefused) {
  for (const FitCase& c : kFitCases) {
    SCOPED_TRACE(std::string(c.coordinate) + " by " + std::to_string(c.offset));
    int result = 7;
    EXPECT_EQ(shift_coordinate(std::strtod(c.coordinate, nullptr), c.offset, result),
              c.moved != nullptr);
    EXPECT_EQ(result, c.moved != nullptr ? std::atoi(c.moved) : 7) << "a refusal keeps the value";

    JobSettings job;
    job.offset = {c.offset, 0.0};
    std::string on_x = std::string("X") + c.coordinate + "Y0";
    std::string x_moved = c.moved != nullptr ? std::string("X") + c.moved + "Y0" : on_x;
    EXPECT_EQ(shift_hit(job, on_x), x_moved);
    EXPECT_EQ(shift_draw(job, on_x + "D01*"), x_moved + "D01*");
    job.offset = {0.0, c.offset};
    std::string on_y = std::string("X0Y") + c.coordinate;
    std::string y_moved = c.moved != nullptr ? std::string("X0Y") + c.moved : on_y;
    EXPECT_EQ(shift_hit(job, on_y), y_moved);
    EXPECT_EQ(shift_draw(job, on_y + "D01*"), y_moved + "D01*");
  }
}

TEST(Shift, HitLinesKeepOnlyTheirCoordinates) {
  JobSettings job;
  job.offset = {0.01, 0.0};
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"X100Y200", "X200Y200"},
      {"X100Y200T02", "X200Y200"},  // whatever follows Y is not carried over
      {"X 100Y 200", "X200Y200"},   // blanks before a number are allowed
      {"X100", "X100"},
      {"Y200", "Y200"},
      {"X100 Y200", "X100 Y200"},
      {"XY200", "XY200"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_hit(job, c.line), c.expected) << c.line;
}

TEST(Shift, DrawLinesNeedXYAndACode) {
  JobSettings job;
  job.offset = {0.0, -0.5};
  const struct {
    const char* line;
    const char* expected;
  } cases[] = {
      {"G01X100Y100D02*", "X100Y-4900D02*"},
      {"X100Y100D1*", "X100Y-4900D01*"},
      {"X100Y100D123*", "X100Y-4900D123*"},
      {"X100Y100D03*G04 rest*", "X100Y-4900D03*"},
      // not moved: selects, arcs, single axes, no D code, other codes
      {"G54D10*", "G54D10*"},
      {"G01X100Y100I50J0D01*", "G01X100Y100I50J0D01*"},
      {"G01X100D01*", "G01X100D01*"},
      {"Y100D01*", "Y100D01*"},
      {"X100Y100*", "X100Y100*"},
      {"G02X100Y100D01*", "G02X100Y100D01*"},
      {"%LPC*%", "%LPC*%"},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_draw(job, c.line), c.expected) << c.line;
}

}  // namespace
