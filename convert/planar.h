// The board body of an outline from its geometry alone: the strokes as
// pieces of edge in any order and direction, joined where their ends are
// close, split where they cross or touch, counted once where drawn twice,
// small gaps closed; the areas they enclose become contours.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/contours.h"

// A gap between two loose ends that was closed with a straight edge, in the
// drawing's units.
struct OutlineGap {
  std::int64_t x0 = 0, y0 = 0;
  std::int64_t x1 = 0, y1 = 0;
  double length = 0;
};

struct PlanarBoard {
  // The enclosed areas, each as the contour around it, outer ones first:
  // depth as build_contours gives it (even board, odd a cut-out). `open` and
  // `joined` are not used.
  ContourSet set;
  std::vector<OutlineGap> gaps;  // in the order they were closed, nearest first
  // Strokes crossed, touched one another inside or were drawn twice: joining
  // their ends alone does not give the board.
  bool crossing = false;
};

// Builds the board of an outline drawing whose numbers have `units_per_inch`
// units to the inch. Ends meet within the wider of their strokes' width and
// a thousandth of an inch; loose ends left then are paired nearest first up
// to a tenth of an inch, or a twentieth of the drawing's narrower side when
// that is less. An area enclosed an odd number of times is board, an even
// number a cut-out. Time grows as n log n in the strokes for outlines as
// boards have them.
void build_planar_board(const std::vector<Segment>& drawing, double units_per_inch,
                        PlanarBoard& board);
