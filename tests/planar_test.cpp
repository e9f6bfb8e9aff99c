// The board from an outline's geometry: strokes in any order that miss,
// cross or retrace one another, small gaps closed and reported, and an
// outline that encloses nothing reported. Judged by the area the written
// regions enclose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/job_settings.h"
#include "convert/mask.h"
#include "convert/outline.h"
#include "convert/planar.h"
#include "test_support.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The area the regions of a converted file leave dark, in its units squared:
// each region's polygon (arcs, under G75, followed in small steps) added
// under dark polarity and taken away under clear, which holds where every
// clear region lies inside dark ones. Units from the %FS decimals of X.
double dark_area(const std::string& text) {
  const size_t fs = text.find("%FS");
  EXPECT_NE(fs, std::string::npos);
  const double scale = std::pow(10.0, text[fs + 7] - '0');
  double area = 0;
  bool clear = false, inside = false;
  std::vector<std::pair<double, double>> points;
  double x = 0, y = 0;
  int mode = 1;
  size_t start = 0;
  auto number = [](const std::string& line, char letter, double scale_by, double kept) {
    const size_t at = line.find(letter);
    return at == std::string::npos ? kept : std::strtod(line.c_str() + at + 1, nullptr) / scale_by;
  };
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("%LPC", 0) == 0) clear = true;
    if (line.rfind("%LPD", 0) == 0) clear = false;
    if (line.rfind("G36", 0) == 0) inside = true, points.clear();
    if (line.rfind("G37", 0) == 0) {
      double twice = 0;
      for (size_t k = 0; k < points.size(); ++k) {
        const auto& a = points[k];
        const auto& b = points[(k + 1) % points.size()];
        twice += a.first * b.second - b.first * a.second;
      }
      area += (clear ? -1 : 1) * std::fabs(twice) / 2;
      inside = false;
    }
    if (!inside) continue;
    for (int code : {1, 2, 3})
      if (line.find("G0" + std::to_string(code)) != std::string::npos) mode = code;
    if (line.find('D') == std::string::npos) continue;
    const double nx = number(line, 'X', scale, x), ny = number(line, 'Y', scale, y);
    if (mode != 1 && line.find("D01") != std::string::npos) {
      const double cx = x + number(line, 'I', scale, 0), cy = y + number(line, 'J', scale, 0);
      const double a0 = std::atan2(y - cy, x - cx), radius = std::hypot(x - cx, y - cy);
      double sweep = std::atan2(ny - cy, nx - cx) - a0;
      while (mode == 3 && sweep <= 0) sweep += 2 * kPi;
      while (mode == 2 && sweep >= 0) sweep -= 2 * kPi;
      for (int k = 1; k < 256; ++k)
        points.emplace_back(cx + radius * std::cos(a0 + sweep * k / 256),
                            cy + radius * std::sin(a0 + sweep * k / 256));
    }
    points.emplace_back(nx, ny);
    x = nx;
    y = ny;
  }
  return area;
}

struct Converted {
  std::string source;  // the outline's name
  std::string console;
  std::string outline;  // the new outline file
  std::string top_mask;
};

// Converts the outline, and both masks from a mask of one flash when
// `masks`, in one job, catching what the run prints.
Converted convert(const std::string& source, bool masks = false) {
  TempDir dir;
  dir.write("outline.gbr", source);
  dir.write("mask.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n%LPD*%\nD10*\n"
                        "X1Y1D03*\nM02*\n");
  JobSettings job;
  job.outline_source = dir.file("outline.gbr");
  job.new_outline = dir.file("new.gbr");
  job.run_stamp = kStamp;
  testing::internal::CaptureStdout();
  EXPECT_EQ(convert_outline(job), kDone);
  if (masks) {
    EXPECT_EQ(convert_mask(job, dir.file("mask.gbr"), dir.file("top.gbr")), kDone);
    EXPECT_EQ(convert_mask(job, dir.file("mask.gbr"), dir.file("bottom.gbr")), kDone);
  }
  Converted run;
  run.source = job.outline_source;
  run.console = testing::internal::GetCapturedStdout();
  run.outline = dir.read("new.gbr");
  if (masks) run.top_mask = dir.read("top.gbr");
  return run;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

const std::string kInch = "%FSLAX24Y24*%\n%MOIN*%\n";
const std::string kThin = "%ADD10C,0.0000*%\nD10*\n";
const std::string kWide = "%ADD10C,0.0100*%\nD10*\n";

// A 1 by 0.6 inch board with corners rounded to 0.05 inch.
const double kRounded = 0.6 - (4 - kPi) * 0.05 * 0.05;

TEST(OutlineGeometry, BoardsFromStrokesThatDoNotJoinEndToEnd) {
  const struct {
    const char* what;
    std::string source;
    double area;
    double within;
    size_t gaps;
  } cases[] = {
      {"zero-width strokes whose ends miss by one unit",
       kInch + kThin +
           "X0Y0D02*\nX9999Y0D01*\nX10000Y1D02*\nX10000Y6000D01*\n"
           "X9999Y6000D02*\nX0Y6000D01*\nX0Y5999D02*\nX0Y1D01*\nM02*\n",
       0.6, 0.0003, 0},
      {"corner arcs drawn out and back, the edges meeting one at its turning point",
       kInch + kWide +
           "G75*\nX500Y0D02*\nX9500Y0D01*\nX10000Y500D02*\nX10000Y5500D01*\n"
           "X9500Y6000D02*\nX500Y6000D01*\nX0Y5500D02*\nX0Y500D01*\n"
           "X10000Y500D02*\nG02X9500Y0I-500J0D01*\nG03X10000Y500I0J500D01*\n"
           "X9500Y6000D02*\nG02X10000Y5500I0J-500D01*\nG03X9500Y6000I-500J0D01*\n"
           "X0Y5500D02*\nG02X500Y6000I500J0D01*\nG03X0Y5500I0J-500D01*\n"
           "X500Y0D02*\nG02X0Y500I0J500D01*\nG03X500Y0I500J0D01*\nG01*\nM02*\n",
       kRounded, 0.00001, 0},
      {"two strokes crossing past a corner, their ends farther apart than the width: the stubs "
       "are cut off, not joined",
       kInch + kWide + "X-200Y0D02*\nX10000Y0D01*\nX10000Y6000D01*\nX0Y6000D01*\nX0Y-200D01*\nM02*\n",
       0.6, 0.00001, 0},
      {"a rectangle in seven strokes and five runs, some retracing others",
       kInch + kWide +
           "X0Y0D02*\nX10000Y0D01*\nX10000Y6000D01*\nX10000Y3000D02*\nX10000Y0D01*\n"
           "X0Y0D02*\nX0Y6000D01*\nX5000Y6000D01*\nX10000Y6000D02*\nX0Y6000D01*\n"
           "X2000Y0D02*\nX6000Y0D01*\nM02*\n",
       0.6, 0.00001, 0},
      {"a slot drawn in pieces a unit apart is a hole",
       kInch + kThin +
           "X0Y0D02*\nX10000Y0D01*\nX10000Y6000D01*\nX0Y6000D01*\nX0Y0D01*\n"
           "X4000Y2000D02*\nX5999Y2000D01*\nX6000Y2001D02*\nX6000Y2500D01*\n"
           "X5999Y2500D02*\nX4000Y2500D01*\nX4000Y2499D02*\nX4000Y2001D01*\nM02*\n",
       0.6 - 0.2 * 0.05, 0.0001, 0},
      {"corner arcs that miss the edges by 0.005 inch, wider than the strokes",
       kInch + "%ADD10C,0.0020*%\nD10*\n" +
           "G75*\nX500Y0D02*\nX9450Y0D01*\nX10000Y500D02*\nX10000Y5450D01*\n"
           "X9500Y6000D02*\nX550Y6000D01*\nX0Y5500D02*\nX0Y550D01*\n"
           "X9500Y0D02*\nG03X10000Y500I0J500D01*\nX10000Y5500D02*\nG03X9500Y6000I-500J0D01*\n"
           "X500Y6000D02*\nG03X0Y5500I0J-500D01*\nX0Y500D02*\nG03X500Y0I500J0D01*\nG01*\nM02*\n",
       kRounded, 0.00001, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted run = convert(c.source);
    EXPECT_NEAR(dark_area(run.outline), c.area, c.within);
    EXPECT_EQ(count_of(run.console, "Warning: "), c.gaps) << run.console;
    EXPECT_EQ(count_of(run.console, "gap of 0.0050 in closed"), c.gaps) << run.console;
  }
}

// Gaps are named in the file's own units; the user hears of each once per
// run though the masks read the outline too, and the masks get the board.
TEST(OutlineGeometry, GapsAreReportedOnceInTheFilesUnits) {
  // 40 by 25 mm, corners rounded to 2 mm, the bottom edge ending 0.85 mm before its arc.
  const std::string source =
      "%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.150000*%\nD10*\nG75*\n"
      "X2000000Y0D02*\nX37150000Y0D01*\nX40000000Y2000000D02*\nX40000000Y23000000D01*\n"
      "X38000000Y25000000D02*\nX2000000Y25000000D01*\nX0Y23000000D02*\nX0Y2000000D01*\n"
      "X38000000Y0D02*\nG03X40000000Y2000000I0J2000000D01*\n"
      "X40000000Y23000000D02*\nG03X38000000Y25000000I-2000000J0D01*\n"
      "X2000000Y25000000D02*\nG03X0Y23000000I0J-2000000D01*\n"
      "X0Y2000000D02*\nG03X2000000Y0I2000000J0D01*\nG01*\nM02*\n";
  const Converted run = convert(source, true);
  EXPECT_EQ(run.console,
            "\n\nWarning: outline \"" + run.source + "\": gap of 0.850000 mm closed from "
            "(37.150000, 0.000000) to (38.000000, 0.000000).\n");
  // The mask is in inches, its board in whole ten-thousandths.
  const double area = 40.0 * 25.0 - (4 - kPi) * 4.0;
  EXPECT_NEAR(dark_area(run.outline), area, 0.001);
  EXPECT_NEAR(dark_area(run.top_mask), area / (25.4 * 25.4), 0.0002);
}

TEST(OutlineGeometry, AnOutlineThatEnclosesNothingIsReported) {
  const struct {
    const char* what;
    std::string source;
  } cases[] = {
      {"a single stroke", kInch + kWide + "X0Y0D02*\nX10000Y0D01*\nM02*\n"},
      {"three sides and a gap wider than a tenth of an inch",
       kInch + kWide + "X0Y0D02*\nX10000Y0D01*\nX10000Y6000D01*\nX0Y6000D01*\nX0Y1200D01*\nM02*\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted run = convert(c.source, true);
    EXPECT_EQ(count_of(run.console, "Warning: "), 1u) << run.console;
    EXPECT_NE(run.console.find("\" encloses no area, written as drawn.\n"), std::string::npos);
    // What is drawn is still written, one region a piece, as before.
    EXPECT_NE(run.outline.find("X10000Y0D01*"), std::string::npos);
  }
}

// The faces of crossing and touching strokes: an area enclosed an odd number
// of times is board, an even number a cut-out. Probed at points, painting the
// contours in their order as a viewer does.
TEST(OutlineGeometry, EnclosedAreasAlternateBetweenBoardAndCutOut) {
  auto line = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    Segment s;
    s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1, s.width = 10;
    return s;
  };
  auto square = [&](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    return std::vector<Segment>{line(x, y, x + w, y), line(x + w, y, x + w, y + h),
                                line(x + w, y + h, x, y + h), line(x, y + h, x, y)};
  };
  struct Probe {
    double x, y;
    bool board;
  };
  const struct {
    const char* what;
    std::vector<std::vector<Segment>> parts;
    std::vector<Probe> probes;
  } cases[] = {
      {"a board split by a stroke across it stays board on both sides",
       {square(0, 0, 1000, 1000), {line(500, 0, 500, 1000)}},
       {{250, 500, true}, {750, 500, true}, {1100, 500, false}}},
      {"a cut-out whose corner touches the board edge",
       {square(0, 0, 1000, 1000),
        {line(0, 500, 200, 400), line(200, 400, 200, 600), line(200, 600, 0, 500)}},
       {{150, 500, false}, {50, 300, true}, {500, 500, true}}},
      {"an island in a cut-out in the board, and a stray stroke outside",
       {square(0, 0, 1000, 1000), square(100, 100, 800, 800), square(300, 300, 400, 400),
        {line(2000, 0, 2500, 0)}},
       {{50, 50, true}, {200, 200, false}, {500, 500, true}, {2200, 10, false}}},
      {"two boards sharing an edge",
       {square(0, 0, 1000, 1000), square(1000, 0, 1000, 1000)},
       {{500, 500, true}, {1500, 500, true}}},
      {"two boards drawn across each other: the area both enclose is a cut-out",
       {square(0, 0, 600, 600), square(400, 200, 600, 200)},
       {{100, 100, true}, {500, 300, false}, {800, 300, true}, {500, 500, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Segment> drawing;
    for (const auto& part : c.parts) drawing.insert(drawing.end(), part.begin(), part.end());
    PlanarBoard board;
    build_planar_board(drawing, 10000, board);
    EXPECT_TRUE(board.gaps.empty());
    for (const Probe& p : c.probes) {
      bool dark = false;
      for (const Contour& contour : board.set.contours) {
        bool inside = false;
        for (const Segment& s : contour.segments) {
          const double x0 = static_cast<double>(s.x0), y0 = static_cast<double>(s.y0);
          const double x1 = static_cast<double>(s.x1), y1 = static_cast<double>(s.y1);
          if ((y0 > p.y) != (y1 > p.y) && p.x < (x1 - x0) * (p.y - y0) / (y1 - y0) + x0)
            inside = !inside;
        }
        if (inside) dark = contour.depth % 2 == 0;
      }
      EXPECT_EQ(dark, p.board) << "at " << p.x << ", " << p.y;
    }
  }
}

}  // namespace
