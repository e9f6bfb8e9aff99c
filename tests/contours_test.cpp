// Joining outline pieces into closed contours, their nesting, and writing them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/contours.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

Segment line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
             std::int64_t width = 10) {
  Segment s;
  s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1, s.width = width;
  return s;
}

Segment arc(SegmentShape shape, std::int64_t x0, std::int64_t y0, std::int64_t x1,
            std::int64_t y1, std::int64_t i, std::int64_t j, std::int64_t width = 10) {
  // Goes through line() so end points and width are set in one place; i and j are the centre's
  // offset from the start point, so (100,0) with i=-100, j=0 has its centre at (0,0).
  Segment s = line(x0, y0, x1, y1, width);
  s.shape = shape;
  s.i = i, s.j = j;
  return s;
}

// The region body a contour set writes, depth first on each line.
std::string written(const ContourSet& set) {
  // Each contour is preceded by its "depth N" line and written in set order, so the expected
  // strings check both the order of contours and their nesting; EXPECT_TRUE checks that every
  // coordinate fit the default format.
  std::string out;
  for (const Contour& c : set.contours) {
    out += "depth " + std::to_string(c.depth) + "\n";
    EXPECT_TRUE(write_contour(c, GerberFormat{}, false, out));
  }
  return out;
}

TEST(Contours, ReversingAnArcKeepsItsCircle) {
  // A quarter circle about (0, 0) from (100, 0) to (0, 100), counterclockwise.
  const Segment quarter = arc(SegmentShape::kCounterclockwise, 100, 0, 0, 100, -100, 0);
  // Reversal swaps the ends, flips the turn and measures i, j from the new start: centre (0,0)
  // minus new start (0,100) gives i=0, j=-100. Reversing again must give back the first arc.
  const Segment back = reversed_segment(quarter);
  EXPECT_EQ(back.shape, SegmentShape::kClockwise);
  EXPECT_EQ(back.x0, 0);
  EXPECT_EQ(back.y0, 100);
  EXPECT_EQ(back.x1, 100);
  EXPECT_EQ(back.y1, 0);
  EXPECT_EQ(back.i, 0);
  EXPECT_EQ(back.j, -100);
  const Segment again = reversed_segment(back);
  EXPECT_EQ(again.shape, quarter.shape);
  EXPECT_EQ(again.i, quarter.i);
  EXPECT_EQ(again.j, quarter.j);

  // Single-quadrant offsets come without signs; the quarter turn decides them.
  Segment single = arc(SegmentShape::kCounterclockwise, 100, 0, 0, 100, 100, 0);
  // The start (100,0), the end (0,100) and a counterclockwise quarter turn put the centre at
  // (0,0), so the unsigned i=100 becomes -100. For the clockwise arc from (0,100), j=100 becomes
  // -100. An arc that starts where it ends is turned into a line.
  resolve_single_quadrant(single);
  EXPECT_EQ(single.i, -100);
  EXPECT_EQ(single.j, 0);
  Segment clockwise = arc(SegmentShape::kClockwise, 0, 100, 100, 0, 0, 100);
  resolve_single_quadrant(clockwise);
  EXPECT_EQ(clockwise.i, 0);
  EXPECT_EQ(clockwise.j, -100);
  Segment dot = arc(SegmentShape::kClockwise, 5, 5, 5, 5, 3, 0);
  resolve_single_quadrant(dot);
  EXPECT_EQ(dot.shape, SegmentShape::kLine);
}

// open lists the indices into drawing of segments that end up in no contour.
struct JoinCase {
  const char* name;
  std::vector<Segment> drawing;
  const char* expected;  // written contours
  std::vector<size_t> open;
};

// Ends count as joined when closer than the segment width (width 20: the gap to (1015,5) is about
// 15.8, so it joins, but a gap of exactly 20 does not). Contours are written from the start of
// their first drawn segment, a piece is reversed where needed, and a nested contour follows the
// contour that holds it, at one depth more.
const JoinCase kJoinCases[] = {
    {"closed piece kept as drawn",
     {line(0, 0, 1000, 0), line(1000, 0, 1000, 1000), line(1000, 1000, 0, 0)},
     "depth 0\nX0Y0D02*\nG01X1000Y0D01*\nX1000Y1000D01*\nX0Y0D01*\n",
     {}},
    {"shuffled and reversed segments",
     {line(1000, 1000, 0, 1000), line(0, 0, 1000, 0), line(1000, 1000, 1000, 0),
      line(0, 0, 0, 1000)},
     "depth 0\nX1000Y1000D02*\nG01X0Y1000D01*\nX0Y0D01*\nX1000Y0D01*\nX1000Y1000D01*\n",
     {}},
    {"a reversed arc among lines",
     // a half disc: the diameter from (0,0) to (200,0), the arc drawn clockwise
     // from (0,0) over the top to (200,0) but given back to front
     {line(0, 0, 200, 0), arc(SegmentShape::kCounterclockwise, 200, 0, 0, 0, -100, 0)},
     "depth 0\nX0Y0D02*\nG01X200Y0D01*\nG75*\nG03X0Y0I-100J0D01*\nG01*\n",
     {}},
    {"arc joined after reversal",
     {line(0, 0, 200, 0), arc(SegmentShape::kClockwise, 0, 0, 200, 0, 100, 0),
      line(500, 500, 600, 600)},
     "depth 0\nX0Y0D02*\nG01X200Y0D01*\nG75*\nG03X0Y0I-100J0D01*\nG01*\n",
     {2}},
    {"ends closer than the width meet",
     {line(0, 0, 1000, 0, 20), line(1015, 5, 1000, 1000, 20), line(995, 1010, 0, 10, 20)},
     "depth 0\nX0Y0D02*\nG01X1000Y0D01*\nX1015Y5D01*\nX1000Y1000D01*\nX995Y1010D01*\n"
     "X0Y10D01*\nX0Y0D01*\n",
     {}},
    {"ends as far apart as the width do not",
     {line(0, 0, 1000, 0, 20), line(1020, 0, 1000, 1000, 20), line(1000, 1000, 0, 0, 20)},
     "",
     {0, 1, 2}},
    {"a stroke forth and back encloses nothing",
     {line(0, 0, 1000, 0), line(1000, 0, 0, 0)},
     "",
     {0, 1}},
    {"a full circle",
     {arc(SegmentShape::kClockwise, 100, 0, 100, 0, -100, 0)},
     "depth 0\nX100Y0D02*\nG75*\nG02X100Y0I-100J0D01*\nG01*\n",
     {}},
    {"a cut-out inside the board comes after it",
     {line(400, 400, 600, 400), line(600, 400, 600, 600), line(600, 600, 400, 400),
      line(0, 0, 1000, 0), line(1000, 0, 1000, 1000), line(1000, 1000, 0, 1000),
      line(0, 0, 0, 1000)},
     "depth 0\nX0Y0D02*\nG01X1000Y0D01*\nX1000Y1000D01*\nX0Y1000D01*\nX0Y0D01*\n"
     "depth 1\nX400Y400D02*\nG01X600Y400D01*\nX600Y600D01*\nX400Y400D01*\n",
     {}},
    {"two separate boards and an island in a cut-out",
     {line(0, 0, 100, 0), line(100, 0, 100, 100), line(100, 100, 0, 0),
      line(200, 0, 300, 0), line(300, 0, 300, 100), line(300, 100, 200, 0),
      line(-500, -500, 500, -500), line(500, -500, -500, -600), line(-500, -600, -500, -500)},
     "depth 0\nX0Y0D02*\nG01X100Y0D01*\nX100Y100D01*\nX0Y0D01*\n"
     "depth 0\nX200Y0D02*\nG01X300Y0D01*\nX300Y100D01*\nX200Y0D01*\n"
     "depth 0\nX-500Y-500D02*\nG01X500Y-500D01*\nX-500Y-600D01*\nX-500Y-500D01*\n",
     {}},
};

TEST(Contours, PiecesJoinIntoClosedContours) {
  // Each case gets a fresh set; SCOPED_TRACE names the case in any failure.
  for (const JoinCase& c : kJoinCases) {
    SCOPED_TRACE(c.name);
    ContourSet set;
    build_contours(c.drawing, set);
    EXPECT_EQ(written(set), c.expected);
    EXPECT_EQ(set.open, c.open);
  }
}

TEST(Contours, NestedContoursAlternateBetweenBoardAndCutOut) {
  auto square = [](std::int64_t low, std::int64_t high) {
    return std::vector<Segment>{line(low, low, high, low), line(high, low, high, high),
                                line(high, high, low, high), line(low, high, low, low)};
  };
  std::vector<Segment> drawing;
  // The squares have half sizes 300, 100, 400 and 200. Sorted from the outside in, depth d holds
  // half size 400-100d, so depth 2 starts at x0 = -200.
  for (std::int64_t size : {300, 100, 400, 200}) {  // not drawn from the outside in
    std::vector<Segment> s = square(-size, size);
    drawing.insert(drawing.end(), s.begin(), s.end());
  }
  ContourSet set;
  build_contours(drawing, set);
  ASSERT_EQ(set.contours.size(), 4u);
  for (unsigned depth = 0; depth < 4; ++depth) {
    EXPECT_EQ(set.contours[depth].depth, depth);
    EXPECT_EQ(set.contours[depth].segments[0].x0, -400 + 100 * static_cast<std::int64_t>(depth));
  }
}

TEST(Contours, WritingUsesTheTargetFormatAndRestoresModes) {
  Contour contour;
  contour.segments = {line(0, 0, 1200000, 0),
                      arc(SegmentShape::kCounterclockwise, 1200000, 0, 1200000, 500000, 0, 250000),
                      line(1200000, 500000, 0, 500000)};
  // 3.5 digits with trailing zeros left out: 1200000 is 01200000 and is written as "012", and
  // J250000 is 00250000 and is written as "0025". With true, the text ends with G74*, as the
  // expected text shows.
  GerberFormat trailing;
  trailing.zeros = ZeroOmission::kTrailing;
  trailing.x_integer = trailing.y_integer = 3;
  trailing.x_decimal = trailing.y_decimal = 5;
  std::string out = "kept\n";
  ASSERT_TRUE(write_contour(contour, trailing, true, out));
  EXPECT_EQ(out,
            "kept\nX0Y0D02*\nG01X012Y0D01*\nG75*\nG03X012Y005I0J0025D01*\n"
            "G01X0Y005D01*\nX0Y0D01*\nG01*\nG74*\n");
  out = "kept\n";
  // 12 inch does not fit the default 2.4 digits: the call fails and leaves out exactly as it was,
  // so a failed write appends nothing.
  EXPECT_FALSE(write_contour(contour, GerberFormat{}, false, out));  // 12 inch > 2.4 digits
  EXPECT_EQ(out, "kept\n");
}

TEST(Contours, OutlineDrawingReadsModalCoordinatesArcsAndWidths) {
  // KiCad style, 4.6 digits in mm with a modal G03 on its own line and a later draw that gives X
  // only.
  const char* kicad =
      "%FSLAX46Y46*%\n%MOMM*%\nG01*\n%ADD10C,0.100000*%\nD10*\n"
      "X2000000Y0D02*\nG75*\nG03*\nX0Y2000000I-2000000J0D01*\nG01*\n"
      "X0Y2000000D02*\nX0Y0D01*\nX2000000D01*\nM02*\n";
  std::vector<Segment> drawing;
  GerberFormat tenths;  // 2.4 inch
  // The read converts to 2.4 inch units: 2 mm is 0.0787 inch, or 787, and the 0.1 mm aperture is
  // 0.0039 inch, or 39.
  ASSERT_EQ(read_outline_drawing(kicad, tenths, drawing), kDone);
  ASSERT_EQ(drawing.size(), 3u);
  EXPECT_EQ(drawing[0].shape, SegmentShape::kCounterclockwise);
  EXPECT_EQ(drawing[0].x0, 787);  // 2 mm
  EXPECT_EQ(drawing[0].i, -787);
  EXPECT_EQ(drawing[0].width, 39);
  EXPECT_EQ(drawing[2].x1, 787);
  EXPECT_EQ(drawing[2].y1, 0);  // Y left out: it stays
  ContourSet set;
  build_contours(drawing, set);
  ASSERT_EQ(set.contours.size(), 1u);
  EXPECT_TRUE(set.open.empty());

  // Single quadrant mode (G74) with unsigned offsets, then the Draw Parts marker, after which
  // nothing is read.
  const char* single_quadrant =
      "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nG54D10*\nG74*\n"
      "X100Y0D02*\nG03X0Y100I100J0D01*\nG01X100Y0D01*\n"
      "G04 -------------- Draw Parts\nX5000Y5000D02*\nX6000Y5000D01*\n";
  ASSERT_EQ(read_outline_drawing(single_quadrant, tenths, drawing), kDone);
  // The drawing is reused, and a size of 2 shows that the earlier segments were not kept and that
  // the draw after the marker was skipped.
  ASSERT_EQ(drawing.size(), 2u);
  EXPECT_EQ(drawing[0].i, -100);
  EXPECT_EQ(drawing[0].width, 100);

  EXPECT_EQ(read_outline_drawing("%FSLIX24Y24*%\nX1D01*\n", tenths, drawing), kParseError);
  EXPECT_EQ(read_outline_drawing("%FSLAX24Y24*%\nX1.5D01*\n", tenths, drawing), kParseError);
}

// The outlines of boards from other layout programs close, and cut-outs nest.
TEST(Contours, ForeignOutlinesClose) {
  // QUORLAN_REALDATA is set when the tests are built; without the foreign boards the test is
  // skipped, not failed.
  const fs::path foreign = fs::path(QUORLAN_REALDATA) / ".." / "foreign";
  if (!fs::is_directory(foreign)) {
    std::printf("foreign boards not found at %s; skipping\n", foreign.string().c_str());
    GTEST_SKIP() << "foreign boards not available";
  }
  struct Outline {
    const char* file;
    size_t contours;
    unsigned deepest;
  };
  // The contour count includes the board itself; a deepest of 1 means cut-outs directly inside the
  // board, and 0 means no cut-outs.
  const Outline kOutlines[] = {
      {"eagle-arduino-uno/arduino-uno.gko", 5, 1},  // four mounting holes
      {"kicad2013-clockblock/clockblock-Edge_Cuts.gbr", 5, 1},  // slots in the board
      {"kicad6-pot-holder/pot-holder-Edge_Cuts.gm1", 1, 0},
      {"altium-usbvil/pic18f14k50.gko", 1, 0},
  };
  for (const Outline& o : kOutlines) {
    SCOPED_TRACE(o.file);
    std::vector<Segment> drawing;
    ASSERT_EQ(read_outline_drawing(read_file((foreign / o.file).string()), GerberFormat{}, drawing),
              kDone);
    ContourSet set;
    build_contours(drawing, set);
    unsigned deepest = 0;
    for (const Contour& c : set.contours) deepest = std::max(deepest, c.depth);
    // The counts are printed before the checks so that a new board's numbers can be read off a
    // run.
    std::printf("%s: %zu contours, deepest %u, %zu open segments\n", o.file, set.contours.size(),
                deepest, set.open.size());
    EXPECT_EQ(set.contours.size(), o.contours);
    EXPECT_EQ(deepest, o.deepest);
    EXPECT_TRUE(set.open.empty());
  }
}

}  // namespace
