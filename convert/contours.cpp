#include "convert/contours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Point {
  double x = 0;
  double y = 0;
};

bool same_point(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
  return ax == bx && ay == by;
}

// Ends meet when they are the same point or closer than `width`: a viewer
// shows the stroke closed there.
bool ends_meet(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by,
               std::int64_t width) {
  if (same_point(ax, ay, bx, by)) return true;
  const double dx = static_cast<double>(ax - bx);
  const double dy = static_cast<double>(ay - by);
  return std::hypot(dx, dy) < static_cast<double>(width);
}

double distance(std::int64_t ax, std::int64_t ay, std::int64_t bx, std::int64_t by) {
  return std::hypot(static_cast<double>(ax - bx), static_cast<double>(ay - by));
}

// ---------------------------------------------------------------- arc geometry

// The turn from the start to the end of an arc about its centre, in radians:
// positive counterclockwise. An arc that ends where it starts is a full circle.
double arc_sweep(const Segment& arc) {
  const double cx = static_cast<double>(arc.x0 + arc.i);
  const double cy = static_cast<double>(arc.y0 + arc.j);
  const double a0 = std::atan2(static_cast<double>(arc.y0) - cy, static_cast<double>(arc.x0) - cx);
  const double a1 = std::atan2(static_cast<double>(arc.y1) - cy, static_cast<double>(arc.x1) - cx);
  double turn = a1 - a0;
  if (arc.shape == SegmentShape::kCounterclockwise) {
    while (turn <= 0) turn += 2 * kPi;
    if (same_point(arc.x0, arc.y0, arc.x1, arc.y1)) turn = 2 * kPi;
  } else {
    while (turn >= 0) turn -= 2 * kPi;
    if (same_point(arc.x0, arc.y0, arc.x1, arc.y1)) turn = -2 * kPi;
  }
  return turn;
}

// The points of a segment after its start, arcs in steps of at most 5
// degrees, for areas and inside tests.
void add_points(const Segment& segment, std::vector<Point>& points) {
  if (segment.shape != SegmentShape::kLine) {
    const double cx = static_cast<double>(segment.x0 + segment.i);
    const double cy = static_cast<double>(segment.y0 + segment.j);
    const double radius = std::hypot(static_cast<double>(segment.i), static_cast<double>(segment.j));
    const double a0 = std::atan2(static_cast<double>(segment.y0) - cy,
                                 static_cast<double>(segment.x0) - cx);
    const double sweep = arc_sweep(segment);
    const int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (kPi / 36))));
    for (int k = 1; k < steps; ++k) {
      const double a = a0 + sweep * k / steps;
      points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
  }
  points.push_back({static_cast<double>(segment.x1), static_cast<double>(segment.y1)});
}

std::vector<Point> contour_points(const std::vector<Segment>& segments) {
  std::vector<Point> points;
  if (segments.empty()) return points;
  points.push_back({static_cast<double>(segments[0].x0), static_cast<double>(segments[0].y0)});
  for (const Segment& s : segments) {
    if (!same_point(static_cast<std::int64_t>(points.back().x),
                    static_cast<std::int64_t>(points.back().y), s.x0, s.y0))
      points.push_back({static_cast<double>(s.x0), static_cast<double>(s.y0)});
    add_points(s, points);
  }
  return points;
}

double polygon_area(const std::vector<Point>& points) {
  double twice = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& a = points[k];
    const Point& b = points[(k + 1) % points.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

// Even-odd rule: a ray to the right crosses the polygon's edges an odd
// number of times from inside.
bool inside_polygon(const Point& p, const std::vector<Point>& polygon) {
  bool inside = false;
  for (size_t k = 0, prev = polygon.size() - 1; k < polygon.size(); prev = k++) {
    const Point& a = polygon[k];
    const Point& b = polygon[prev];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
      inside = !inside;
  }
  return inside;
}

// ---------------------------------------------------------------- joining

// A run of segments drawn without a move, as a stretch of the drawing.
struct Piece {
  size_t first = 0;
  size_t last = 0;  // inclusive
  bool used = false;
};

// A piece placed in a chain, forwards or reversed.
struct Placed {
  size_t piece = 0;
  bool reversed = false;
};

struct Joiner {
  const std::vector<Segment>& drawing;
  std::vector<Piece>& pieces;
  // The pieces by the cells of a grid their ends fall in, so that finding
  // the piece that meets an end looks at the pieces near it only: cells as
  // wide as the widest stroke, ends by (column, row, piece).
  double cell = 1;
  std::int64_t widest = 0;
  std::vector<std::array<std::int64_t, 3>> ends;

  // Held within 64 bits for coordinates near their limits.
  std::int64_t cell_of(double v) const {
    return static_cast<std::int64_t>(std::clamp(std::floor(v / cell), -9e18, 9e18));
  }

  void index_ends() {
    for (const Segment& s : drawing) widest = std::max(widest, s.width);
    cell = std::max(1.0, static_cast<double>(widest));
    ends.clear();
    for (size_t k = 0; k < pieces.size(); ++k) {
      const Segment& first = drawing[pieces[k].first];
      const Segment& last = drawing[pieces[k].last];
      const auto piece = static_cast<std::int64_t>(k);
      ends.push_back({cell_of(static_cast<double>(first.x0)), cell_of(static_cast<double>(first.y0)), piece});
      ends.push_back({cell_of(static_cast<double>(last.x1)), cell_of(static_cast<double>(last.y1)), piece});
    }
    std::sort(ends.begin(), ends.end());
  }

  // The pieces with an end within `reach` of (x, y), and perhaps a few more,
  // in order.
  void pieces_near(std::int64_t x, std::int64_t y, double reach, std::vector<size_t>& near) const {
    near.clear();
    const double px = static_cast<double>(x), py = static_cast<double>(y);
    for (std::int64_t cx = cell_of(px - reach); cx <= cell_of(px + reach); ++cx) {
      for (std::int64_t cy = cell_of(py - reach); cy <= cell_of(py + reach); ++cy) {
        auto at = std::lower_bound(ends.begin(), ends.end(), std::array<std::int64_t, 3>{cx, cy, -1});
        for (; at != ends.end() && (*at)[0] == cx && (*at)[1] == cy; ++at)
          near.push_back(static_cast<size_t>((*at)[2]));
      }
    }
    std::sort(near.begin(), near.end());
    near.erase(std::unique(near.begin(), near.end()), near.end());
  }

  const Segment& first_segment(const Placed& p) const {
    return drawing[p.reversed ? pieces[p.piece].last : pieces[p.piece].first];
  }
  const Segment& last_segment(const Placed& p) const {
    return drawing[p.reversed ? pieces[p.piece].first : pieces[p.piece].last];
  }
  void start_of(const Placed& p, std::int64_t& x, std::int64_t& y) const {
    const Segment& s = first_segment(p);
    x = p.reversed ? s.x1 : s.x0;
    y = p.reversed ? s.y1 : s.y0;
  }
  void end_of(const Placed& p, std::int64_t& x, std::int64_t& y) const {
    const Segment& s = last_segment(p);
    x = p.reversed ? s.x0 : s.x1;
    y = p.reversed ? s.y0 : s.y1;
  }

  // The unused piece with an end nearest to (x, y) among those that meet it
  // (within the wider of `width` and the width of the segment there), placed
  // so that this end touches the point: at its start when `at_start`.
  bool nearest(std::int64_t x, std::int64_t y, std::int64_t width, bool at_start,
               Placed& found) const {
    double best = 0;
    bool any = false;
    // An end meets within the wider of the two strokes, never farther than
    // the widest stroke; a piece farther off cannot be the one.
    std::vector<size_t> near;
    pieces_near(x, y, static_cast<double>(std::max(width, widest)) + 1, near);
    for (size_t k : near) {
      if (pieces[k].used) continue;
      for (bool reversed : {false, true}) {
        const Placed candidate{k, reversed};
        std::int64_t px = 0, py = 0;
        if (at_start)
          start_of(candidate, px, py);
        else
          end_of(candidate, px, py);
        const Segment& s = at_start ? first_segment(candidate) : last_segment(candidate);
        if (!ends_meet(x, y, px, py, std::max(width, s.width))) continue;
        const double d = distance(x, y, px, py);
        if (!any || d < best) {
          best = d;
          found = candidate;
          any = true;
        }
      }
    }
    return any;
  }

  std::vector<Segment> segments_of(const std::vector<Placed>& chain) const {
    std::vector<Segment> out;
    for (const Placed& p : chain) {
      const Piece& piece = pieces[p.piece];
      if (!p.reversed) {
        for (size_t k = piece.first; k <= piece.last; ++k) out.push_back(drawing[k]);
      } else {
        for (size_t k = piece.last + 1; k-- > piece.first;) out.push_back(reversed_segment(drawing[k]));
      }
    }
    return out;
  }
};

bool closes(const std::vector<Segment>& segments) {
  const Segment& first = segments.front();
  const Segment& last = segments.back();
  if (!ends_meet(last.x1, last.y1, first.x0, first.y0, std::max(first.width, last.width)))
    return false;
  // Ends that meet close something only around an area: a stroke drawn
  // forth and back, or shorter than its width, encloses nothing.
  std::int64_t width = 1;
  for (const Segment& s : segments) width = std::max(width, s.width);
  const double w = static_cast<double>(width);
  return std::fabs(polygon_area(contour_points(segments))) > w * w;
}

// ---------------------------------------------------------------- reading

struct Aperture {
  std::int64_t width = 0;
};

// The width of a standard aperture ("10C,0.0100", "11R,0.02X0.03"): the
// circle's diameter or the narrower side; 0 for a macro or what does not read.
std::int64_t aperture_width(std::string_view rest, GerberUnits units, const GerberFormat& target) {
  const size_t comma = rest.find(',');
  if (comma == std::string_view::npos || comma == 0) return 0;
  const std::string_view shape = rest.substr(0, comma);
  if (shape != "C" && shape != "R" && shape != "O" && shape != "P") return 0;
  std::string_view values = rest.substr(comma + 1);
  std::int64_t narrowest = -1;
  for (int k = 0; k < (shape == "R" || shape == "O" ? 2 : 1); ++k) {
    const size_t x = values.find('X');
    std::int64_t value = 0;
    if (!convert_length(values.substr(0, x), units, target, 'X', value)) return 0;
    if (narrowest < 0 || value < narrowest) narrowest = value;
    if (x == std::string_view::npos) break;
    values.remove_prefix(x + 1);
  }
  return narrowest < 0 ? 0 : narrowest;
}

struct DrawingState {
  const GerberFormat& from;
  const GerberFormat& target;
  std::vector<Segment>& drawing;
  std::map<unsigned, std::int64_t> widths;
  std::int64_t x = 0, y = 0;
  std::int64_t width = 0;
  int interpolation = 1;
  bool multi_quadrant = false;
  int operation = 2;

  // One data block. False when a number does not convert.
  bool data_block(std::string_view block) {
    bool moved = false;
    std::int64_t nx = x, ny = y, ni = 0, nj = 0;
    size_t pos = 0;
    while (pos < block.size()) {
      const char letter = block[pos++];
      const size_t start = pos;
      if (pos < block.size() && (block[pos] == '+' || block[pos] == '-')) ++pos;
      while (pos < block.size() && block[pos] >= '0' && block[pos] <= '9') ++pos;
      const std::string_view number = block.substr(start, pos - start);
      unsigned code = 0;
      for (char c : number)
        if (c >= '0' && c <= '9' && code < 100000) code = code * 10 + static_cast<unsigned>(c - '0');
      if (letter < 'A' || letter > 'Z') return false;  // a decimal point, for one
      switch (letter) {
        case 'G':
          if (code == 4) return true;
          if (code >= 1 && code <= 3) interpolation = static_cast<int>(code);
          if (code == 74) multi_quadrant = false;
          if (code == 75) multi_quadrant = true;
          break;
        case 'D':
          if (code >= 1 && code <= 3) {
            operation = static_cast<int>(code);
            moved = true;
          } else if (code >= 10) {
            const auto found = widths.find(code);
            width = found == widths.end() ? 0 : found->second;
          }
          break;
        case 'X':
        case 'Y':
        case 'I':
        case 'J': {
          std::int64_t value = 0;
          if (!convert_coordinate(number, from, letter, target, value)) return false;
          if (letter == 'X') nx = value;
          if (letter == 'Y') ny = value;
          if (letter == 'I') ni = value;
          if (letter == 'J') nj = value;
          moved = true;
          break;
        }
        default:
          break;
      }
    }
    if (!moved) return true;
    if (operation == 1) {
      Segment s;
      s.x0 = x, s.y0 = y, s.x1 = nx, s.y1 = ny, s.width = width;
      if (interpolation != 1) {
        s.shape = interpolation == 2 ? SegmentShape::kClockwise : SegmentShape::kCounterclockwise;
        s.i = ni, s.j = nj;
        if (!multi_quadrant) resolve_single_quadrant(s);
      }
      drawing.push_back(s);
    }
    x = nx;
    y = ny;
    return true;
  }
};

}  // namespace

// ---------------------------------------------------------------- segments

Segment reversed_segment(const Segment& segment) {
  Segment r = segment;
  r.x0 = segment.x1, r.y0 = segment.y1;
  r.x1 = segment.x0, r.y1 = segment.y0;
  if (segment.shape != SegmentShape::kLine) {
    r.shape = segment.shape == SegmentShape::kClockwise ? SegmentShape::kCounterclockwise
                                                        : SegmentShape::kClockwise;
    r.i = segment.x0 + segment.i - segment.x1;
    r.j = segment.y0 + segment.j - segment.y1;
  }
  return r;
}

void resolve_single_quadrant(Segment& arc) {
  if (arc.shape == SegmentShape::kLine) return;
  if (same_point(arc.x0, arc.y0, arc.x1, arc.y1)) {
    arc.shape = SegmentShape::kLine;
    arc.i = arc.j = 0;
    return;
  }
  const std::int64_t ai = arc.i < 0 ? -arc.i : arc.i;
  const std::int64_t aj = arc.j < 0 ? -arc.j : arc.j;
  bool any = false;
  bool any_quarter = false;
  double best = 0;
  Segment chosen = arc;
  for (int signs = 0; signs < 4; ++signs) {
    Segment candidate = arc;
    candidate.i = signs & 1 ? -ai : ai;
    candidate.j = signs & 2 ? -aj : aj;
    const double r0 = std::hypot(static_cast<double>(candidate.i), static_cast<double>(candidate.j));
    const double r1 = distance(candidate.x1, candidate.y1, candidate.x0 + candidate.i,
                               candidate.y0 + candidate.j);
    const bool quarter = std::fabs(arc_sweep(candidate)) <= kPi / 2 + 1e-3;
    const double mismatch = std::fabs(r0 - r1);
    if (!any || (quarter && !any_quarter) || (quarter == any_quarter && mismatch < best)) {
      best = mismatch;
      chosen = candidate;
      any = true;
      any_quarter = any_quarter || quarter;
    }
  }
  arc = chosen;
}

// ---------------------------------------------------------------- contours

void build_contours(const std::vector<Segment>& drawing, ContourSet& set) {
  set = ContourSet{};
  std::vector<Piece> pieces;
  for (size_t k = 0; k < drawing.size(); ++k) {
    if (k > 0 && same_point(drawing[k - 1].x1, drawing[k - 1].y1, drawing[k].x0, drawing[k].y0))
      pieces.back().last = k;
    else
      pieces.push_back({k, k, false});
  }

  Joiner joiner{drawing, pieces, 1, 0, {}};
  joiner.index_ends();
  std::vector<size_t> open_pieces;
  // Pieces that close on themselves stay as they were drawn.
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::vector<Segment> own = joiner.segments_of({{k, false}});
    if (closes(own)) {
      set.contours.push_back({std::move(own), 0});
      pieces[k].used = true;
    }
  }
  // The rest are joined into chains, grown at the end and then at the start
  // from the nearest meeting end, until the chain closes or nothing meets.
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k].used) continue;
    pieces[k].used = true;
    std::vector<Placed> chain{{k, false}};
    bool closed = false;
    for (bool at_end : {true, false}) {
      while (!closed) {
        std::vector<Segment> so_far = joiner.segments_of(chain);
        if (chain.size() > 1 && closes(so_far)) {
          closed = true;
          break;
        }
        Placed next;
        if (at_end) {
          const Segment& last = so_far.back();
          if (!joiner.nearest(last.x1, last.y1, last.width, true, next)) break;
          chain.push_back(next);
        } else {
          const Segment& first = so_far.front();
          if (!joiner.nearest(first.x0, first.y0, first.width, false, next)) break;
          chain.insert(chain.begin(), next);
        }
        pieces[next.piece].used = true;
      }
    }
    if (closed) {
      set.contours.push_back({joiner.segments_of(chain), 0});
      ++set.joined;
    } else {
      for (const Placed& p : chain)
        for (size_t s = pieces[p.piece].first; s <= pieces[p.piece].last; ++s) set.open.push_back(s);
    }
  }
  std::sort(set.open.begin(), set.open.end());

  // Depth: how many other contours hold most of a few points spread over
  // this one (points on a shared edge can fall either way).
  // Only a contour whose box holds this one's box can hold it: a sweep over
  // the boxes from the left keeps boards with thousands of cut-outs quick.
  std::vector<std::vector<Point>> polygons;
  struct Box {
    double min_x, min_y, max_x, max_y;
  };
  std::vector<Box> boxes;
  for (const Contour& c : set.contours) {
    polygons.push_back(contour_points(c.segments));
    Box box{polygons.back()[0].x, polygons.back()[0].y, polygons.back()[0].x, polygons.back()[0].y};
    for (const Point& p : polygons.back()) {
      box.min_x = std::min(box.min_x, p.x), box.max_x = std::max(box.max_x, p.x);
      box.min_y = std::min(box.min_y, p.y), box.max_y = std::max(box.max_y, p.y);
    }
    boxes.push_back(box);
  }
  std::vector<size_t> order(set.contours.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t l, size_t r) {
    if (boxes[l].min_x != boxes[r].min_x) return boxes[l].min_x < boxes[r].min_x;
    if (boxes[l].max_x != boxes[r].max_x) return boxes[l].max_x > boxes[r].max_x;
    if (boxes[l].min_y != boxes[r].min_y) return boxes[l].min_y < boxes[r].min_y;
    return boxes[l].max_y > boxes[r].max_y;
  });
  std::vector<size_t> active;
  for (size_t a : order) {
    const Box& own_box = boxes[a];
    std::erase_if(active, [&](size_t b) { return boxes[b].max_x < own_box.min_x; });
    const std::vector<Point>& own = polygons[a];
    const size_t samples = std::min<size_t>(5, own.size());
    for (size_t b : active) {
      const Box& box = boxes[b];
      if (box.max_x < own_box.max_x || box.min_y > own_box.min_y || box.max_y < own_box.max_y)
        continue;
      size_t inside = 0;
      for (size_t s = 0; s < samples; ++s)
        if (inside_polygon(own[s * own.size() / samples], polygons[b])) ++inside;
      if (2 * inside > samples) ++set.contours[a].depth;
    }
    active.push_back(a);
  }
  std::stable_sort(set.contours.begin(), set.contours.end(),
                   [](const Contour& l, const Contour& r) { return l.depth < r.depth; });
}

// ---------------------------------------------------------------- writing

bool write_contour(const Contour& contour, const GerberFormat& format, bool single_quadrant_after,
                   std::string& out) {
  if (contour.segments.empty()) return true;
  std::string text;
  bool linear = false;  // G01 written in this contour and still in effect
  bool arcs = false;
  auto point = [&](std::int64_t x, std::int64_t y) {
    text += 'X';
    if (!append_coordinate(x, format, 'X', text)) return false;
    text += 'Y';
    return append_coordinate(y, format, 'Y', text);
  };
  auto line_to = [&](std::int64_t x, std::int64_t y) {
    if (!linear) text += "G01";
    linear = true;
    if (!point(x, y)) return false;
    text += "D01*\n";
    return true;
  };
  const Segment& first = contour.segments.front();
  std::int64_t x = first.x0, y = first.y0;
  if (!point(x, y)) return false;
  text += "D02*\n";
  for (const Segment& s : contour.segments) {
    if (!same_point(x, y, s.x0, s.y0) && !line_to(s.x0, s.y0)) return false;
    if (s.shape == SegmentShape::kLine) {
      if (!line_to(s.x1, s.y1)) return false;
    } else {
      if (!arcs) text += "G75*\n";
      arcs = true;
      linear = false;
      text += s.shape == SegmentShape::kClockwise ? "G02" : "G03";
      if (!point(s.x1, s.y1)) return false;
      text += 'I';
      if (!append_coordinate(s.i, format, 'X', text)) return false;
      text += 'J';
      if (!append_coordinate(s.j, format, 'Y', text)) return false;
      text += "D01*\n";
    }
    x = s.x1;
    y = s.y1;
  }
  if (!same_point(x, y, first.x0, first.y0) && !line_to(first.x0, first.y0)) return false;
  if (arcs) {
    text += "G01*\n";
    if (single_quadrant_after) text += "G74*\n";
  }
  out += text;
  return true;
}

ConversionStatus read_outline_drawing(std::string_view text, const GerberFormat& target,
                                      std::vector<Segment>& drawing) {
  drawing.clear();
  GerberScan scan;
  if (scan_gerber(text, scan) != kDone) return kParseError;
  DrawingState state{scan.format, target, drawing, {}};
  GerberReader reader{text};
  GerberCommand command;
  bool am_group = false;
  while (next_gerber_command(reader, command)) {
    std::string_view body = command.text;
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t')) body.remove_prefix(1);
    if (command.extended) {
      if (command.opens_extended) am_group = body.substr(0, 2) == "AM";
      if (am_group || body.substr(0, 3) != "ADD") continue;
      size_t pos = 3;
      unsigned code = 0;
      while (pos < body.size() && body[pos] >= '0' && body[pos] <= '9' && code < 100000)
        code = code * 10 + static_cast<unsigned>(body[pos++] - '0');
      state.widths[code] = aperture_width(body.substr(pos), scan.format.units, target);
      continue;
    }
    if (body.substr(0, 29) == "G04 -------------- Draw Parts") break;
    if (body.substr(0, 3) == "M02") break;
    if (!state.data_block(body)) return kParseError;
  }
  return kDone;
}
