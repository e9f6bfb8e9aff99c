// Board outlines as closed contours: the drawn pieces of an outline joined
// end to end, which contour lies inside which, and contours written back as
// region outlines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/files.h"
#include "convert/gerber_format.h"

enum class SegmentShape { kLine, kClockwise, kCounterclockwise };

// One drawn segment, all numbers in integer units of one format. Arcs carry
// their centre as an offset from their start, signed, as under G75.
struct Segment {
  SegmentShape shape = SegmentShape::kLine;
  std::int64_t x0 = 0, y0 = 0;  // start
  std::int64_t x1 = 0, y1 = 0;  // end
  std::int64_t i = 0, j = 0;    // arc centre minus start
  std::int64_t width = 0;       // of the aperture that draws it
};

// The segment drawn the other way: ends swapped, an arc's direction flipped
// and its centre offset taken from the new start.
Segment reversed_segment(const Segment& segment);

// Gives an arc read under single-quadrant mode (G74: I and J without sign)
// the signs that put its centre where the arc spans at most a quarter turn in
// its direction, with its ends as equally far from the centre as can be. An
// arc that starts where it ends draws nothing there and becomes a line.
void resolve_single_quadrant(Segment& arc);

struct Contour {
  // End to end: each segment starts where the one before it ends, or closer
  // to it than the width of either, and the last ends so at the first start.
  std::vector<Segment> segments;
  unsigned depth = 0;  // closed contours it lies inside: even is board, odd a cut-out
};

struct ContourSet {
  std::vector<Contour> contours;  // in order of depth, outer ones first
  std::vector<size_t> open;       // drawing indices of the segments that close nothing
  unsigned joined = 0;            // contours made of more than one drawn piece
};

// Builds the closed contours of an outline drawing (segments in drawing
// order; a segment that does not start where the one before it ends begins a
// new piece). A piece that closes on itself stays as it is; the other pieces
// are joined end to end, reversed where needed, where their ends are closer
// than the width of the segments that meet there. Pieces that join into no
// closed contour of some area are left in `open`.
void build_contours(const std::vector<Segment>& drawing, ContourSet& set);

// Appends the body of a region (what goes between G36* and G37*) for the
// contour in `format`, one command a line: a move to its start, "X..Y..D01*"
// for lines and "G02"/"G03" "X..Y..I..J..D01*" for arcs, with "G75*" before
// the first arc, "G01" on a line that follows an arc or starts the contour,
// short lines over gaps between ends, and a last line back to the start
// when the ends do not meet exactly. After arcs it writes "G01*", and "G74*"
// too when `single_quadrant_after`, so the file's modes go on as before.
// False, with `out` unchanged, when a number does not fit the format.
bool write_contour(const Contour& contour, const GerberFormat& format, bool single_quadrant_after,
                   std::string& out);

// Reads the drawing of a whole outline file into segments in units of
// `target`: draws (D01) under G01, G02 and G03 (I and J, G74 or G75), with
// the width of the selected circle (or the narrower side of another standard
// aperture; macro apertures count as 0 wide). Moves and flashes only move.
// Coordinates that are left out keep their last value, and so does a left
// out D code. Reading stops at M02 or at the original exporter's Draw Parts
// comment. Returns kDone, or kParseError when scan_gerber refuses the file
// or a number does not convert.
ConversionStatus read_outline_drawing(std::string_view text, const GerberFormat& target,
                                      std::vector<Segment>& drawing);
