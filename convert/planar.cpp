#include "convert/planar.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <numeric>

namespace {

using Int = std::int64_t;
using Index = std::uint32_t;

constexpr double kPi = 3.14159265358979323846;
constexpr Index kNone = std::numeric_limits<Index>::max();

// Coordinates are at most this far from zero (far beyond any board in any
// units), so that differences and sums of them stay within 64 bits.
constexpr Int kFar = Int{1} << 60;

// Rounds, holding numbers beyond any board at kFar.
Int to_int(double value) {
  constexpr double far = static_cast<double>(kFar);
  return static_cast<Int>(std::llround(std::clamp(value, -far, far)));
}

bool within_reach(Int v) { return v >= -kFar && v <= kFar; }

double length_of(Int dx, Int dy) { return std::hypot(static_cast<double>(dx), static_cast<double>(dy)); }

// The turn of (a, b, p): positive when p lies left of the line from a to b.
// Long double holds the products of coordinates exactly on real boards.
long double turn(Int ax, Int ay, Int bx, Int by, Int px, Int py) {
  return static_cast<long double>(bx - ax) * static_cast<long double>(py - ay) -
         static_cast<long double>(by - ay) * static_cast<long double>(px - ax);
}

// A straight piece of edge, arcs being cut into such pieces.
struct Edge {
  Int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  Int width = 0;
  Index arc = kNone;  // a chord of this arc (by its centre), or none
  // The end was moved onto another stroke to meet it: a touch there is not
  // a crossing.
  bool snapped0 = false, snapped1 = false;
};

struct Box {
  Int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

Box box_of(const Edge& e, Int pad) {
  return {std::min(e.x0, e.x1) - pad, std::min(e.y0, e.y1) - pad, std::max(e.x0, e.x1) + pad,
          std::max(e.y0, e.y1) + pad};
}

bool overlap(const Box& a, const Box& b) {
  return a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// ---------------------------------------------------------------- grid

// Edges (points being edges of no length) listed in every cell of a uniform
// grid that they pass within `pad` of. About as many cells as edges, none
// smaller than `least_cell`, so that a search within that distance looks at
// a few cells only; an edge across the board is listed in the cells along
// it, not in every cell of its box.
struct EdgeGrid {
  double min_x = 0, min_y = 0;
  double cell = 1;
  Int cols = 1, rows = 1;
  Int pad = 0;
  std::vector<Index> start{0, 0};  // per cell, where its edges begin in `items`
  std::vector<Index> items;

  Int col(double x) const {
    return std::clamp(static_cast<Int>(std::floor((x - min_x) / cell)), Int{0}, cols - 1);
  }
  Int row(double y) const {
    return std::clamp(static_cast<Int>(std::floor((y - min_y) / cell)), Int{0}, rows - 1);
  }

  void build(const std::vector<Edge>& edges, Int edge_pad, double least_cell) {
    if (edges.empty()) return;
    pad = edge_pad;
    double max_x = std::numeric_limits<double>::lowest(), max_y = max_x;
    min_x = min_y = std::numeric_limits<double>::max();
    for (const Edge& e : edges) {
      min_x = std::min({min_x, static_cast<double>(e.x0), static_cast<double>(e.x1)});
      min_y = std::min({min_y, static_cast<double>(e.y0), static_cast<double>(e.y1)});
      max_x = std::max({max_x, static_cast<double>(e.x0), static_cast<double>(e.x1)});
      max_y = std::max({max_y, static_cast<double>(e.y0), static_cast<double>(e.y1)});
    }
    const double side = std::ceil(std::sqrt(static_cast<double>(edges.size())));
    cell = std::max({1.0, least_cell, (std::max(max_x - min_x, max_y - min_y) + 1) / side});
    cols = static_cast<Int>(std::floor((max_x - min_x) / cell)) + 1;
    rows = static_cast<Int>(std::floor((max_y - min_y) / cell)) + 1;
    start.assign(static_cast<size_t>(cols * rows) + 1, 0);
    for (const Edge& e : edges) cells_along(e, [&](size_t c) { ++start[c + 1]; });
    for (size_t c = 1; c < start.size(); ++c) start[c] += start[c - 1];
    items.resize(start.back());
    std::vector<Index> fill(start.begin(), start.end() - 1);
    for (size_t k = 0; k < edges.size(); ++k)
      cells_along(edges[k], [&](size_t c) { items[fill[c]++] = static_cast<Index>(k); });
  }

  // Each cell the edge passes within `pad` of, column by column: in each,
  // the rows its stretch over that column (and `pad` either side) spans.
  template <class Visit>
  void cells_along(const Edge& e, Visit visit) const {
    const double p = static_cast<double>(pad);
    const double x0 = static_cast<double>(e.x0), y0 = static_cast<double>(e.y0);
    const double x1 = static_cast<double>(e.x1), y1 = static_cast<double>(e.y1);
    const double low = std::min(x0, x1), high = std::max(x0, x1);
    for (Int c = col(low - p), last = col(high + p); c <= last; ++c) {
      const double from = min_x + static_cast<double>(c) * cell - p;
      const double to = min_x + static_cast<double>(c + 1) * cell + p;
      double ya = y0, yb = y1;
      if (x0 != x1) {
        const double xa = std::clamp(from, low, high), xb = std::clamp(to, low, high);
        ya = y0 + (y1 - y0) * (xa - x0) / (x1 - x0);
        yb = y0 + (y1 - y0) * (xb - x0) / (x1 - x0);
      }
      for (Int r = row(std::min(ya, yb) - p), end = row(std::max(ya, yb) + p); r <= end; ++r)
        visit(static_cast<size_t>(r * cols + c));
    }
  }

  // Every edge listed in a cell that `b` covers; an edge may come more than once.
  template <class Visit>
  void near(const Box& b, Visit visit) const {
    for (Int r = row(static_cast<double>(b.min_y)); r <= row(static_cast<double>(b.max_y)); ++r)
      for (Int c = col(static_cast<double>(b.min_x)); c <= col(static_cast<double>(b.max_x)); ++c) {
        const size_t cell_index = static_cast<size_t>(r * cols + c);
        for (Index k = start[cell_index]; k < start[cell_index + 1]; ++k) visit(items[k]);
      }
  }
};

// ---------------------------------------------------------------- strokes

// The sweep of an arc about its centre, positive counterclockwise; an arc
// that ends where it starts is a full circle.
double arc_turn(const Segment& arc, double a0, double a1) {
  double sweep = a1 - a0;
  const bool full = arc.x0 == arc.x1 && arc.y0 == arc.y1;
  if (arc.shape == SegmentShape::kCounterclockwise) {
    while (sweep <= 0) sweep += 2 * kPi;
    if (full) sweep = 2 * kPi;
  } else {
    while (sweep >= 0) sweep -= 2 * kPi;
    if (full) sweep = -2 * kPi;
  }
  return sweep;
}

// Every stroke as straight edges: an arc as chords that stray at most
// `chord_error` from it (and turn at most 5 degrees each). The corners lie
// at whole steps of angle around the centre, so that an arc drawn twice, or
// out and back, gives the same chords both times; an arc whose ends are not
// equally far from its centre goes over from the start's radius to the
// end's. Arcs about one centre are one arc in `centres`.
void flatten(const std::vector<Segment>& drawing, double chord_error, std::vector<Edge>& edges,
             std::vector<std::pair<Int, Int>>& centres) {
  std::map<std::pair<Int, Int>, Index> centre_index;
  for (const Segment& s : drawing) {
    const Int width = std::max<Int>(s.width, 0);
    if (s.shape == SegmentShape::kLine) {
      if (s.x0 != s.x1 || s.y0 != s.y1) edges.push_back({s.x0, s.y0, s.x1, s.y1, width});
      continue;
    }
    const double cx = static_cast<double>(s.x0) + static_cast<double>(s.i);
    const double cy = static_cast<double>(s.y0) + static_cast<double>(s.j);
    const double r0 = std::hypot(static_cast<double>(s.x0) - cx, static_cast<double>(s.y0) - cy);
    const double r1 = std::hypot(static_cast<double>(s.x1) - cx, static_cast<double>(s.y1) - cy);
    const double radius = std::max(r0, r1);
    if (radius < 1) {
      if (s.x0 != s.x1 || s.y0 != s.y1) edges.push_back({s.x0, s.y0, s.x1, s.y1, width});
      continue;
    }
    const double a0 = std::atan2(static_cast<double>(s.y0) - cy, static_cast<double>(s.x0) - cx);
    const double a1 = std::atan2(static_cast<double>(s.y1) - cy, static_cast<double>(s.x1) - cx);
    const double sweep = arc_turn(s, a0, a1);
    const auto found = centre_index.emplace(std::pair{s.x0 + s.i, s.y0 + s.j},
                                            static_cast<Index>(centres.size()));
    if (found.second) centres.push_back(found.first->first);
    const Index arc = found.first->second;
    double step = kPi / 36;
    if (radius > chord_error) step = std::min(step, 2 * std::acos(1 - chord_error / radius));
    const double turns = std::min(720.0, std::ceil(2 * kPi / step));
    step = 2 * kPi / turns;
    // The whole steps strictly inside the sweep, counted from the start.
    const double direction = sweep > 0 ? 1 : -1;
    double first_step = sweep > 0 ? std::floor(a0 / step) + 1 : std::ceil(a0 / step) - 1;
    const bool same_radius = std::fabs(r1 - r0) <= 1;
    Int px = s.x0, py = s.y0;
    for (double k = first_step;; k += direction) {
      const double a = k * step;
      const double f = (a - a0) / sweep;
      Int nx = s.x1, ny = s.y1;
      const bool last = f >= 1 - 1e-12;
      if (!last) {
        const double r = same_radius ? r0 : r0 + (r1 - r0) * f;
        nx = to_int(cx + r * std::cos(a));
        ny = to_int(cy + r * std::sin(a));
      }
      if (nx != px || ny != py) {
        edges.push_back({px, py, nx, ny, width, arc});
        px = nx;
        py = ny;
      }
      if (last) break;
    }
  }
}

// ---------------------------------------------------------------- vertices

// The ends of the edges grouped by place: end 2e is the start of edge e,
// 2e + 1 its end.
struct Places {
  std::vector<Index> vertex_of_end;
  std::vector<Index> first;  // per vertex, where its ends begin in `ends`
  std::vector<Index> ends;
  std::vector<Int> x, y;

  Index degree(Index v) const { return first[v + 1] - first[v]; }
};

void end_point(const std::vector<Edge>& edges, Index end, Int& x, Int& y) {
  const Edge& e = edges[end / 2];
  x = end % 2 == 0 ? e.x0 : e.x1;
  y = end % 2 == 0 ? e.y0 : e.y1;
}

void group_ends(const std::vector<Edge>& edges, Places& places) {
  places = Places{};
  const Index count = static_cast<Index>(2 * edges.size());
  places.ends.resize(count);
  std::iota(places.ends.begin(), places.ends.end(), Index{0});
  auto point = [&](Index end) {
    Int x = 0, y = 0;
    end_point(edges, end, x, y);
    return std::pair{x, y};
  };
  std::sort(places.ends.begin(), places.ends.end(),
            [&](Index l, Index r) { return std::pair{point(l), l} < std::pair{point(r), r}; });
  places.vertex_of_end.resize(count);
  for (Index k = 0; k < count; ++k) {
    const auto p = point(places.ends[k]);
    if (k == 0 || p != point(places.ends[k - 1])) {
      places.first.push_back(k);
      places.x.push_back(p.first);
      places.y.push_back(p.second);
    }
    places.vertex_of_end[places.ends[k]] = static_cast<Index>(places.x.size() - 1);
  }
  places.first.push_back(count);
}

// ---------------------------------------------------------------- meeting ends

struct Meeting {
  double distance = 0;
  Index end = kNone;     // the loose end that moves
  Index vertex = kNone;  // it moves onto this place, or
  Index edge = kNone;    // onto this point inside this edge
  Int x = 0, y = 0;
};

// A request to cut an edge at a point.
struct Cut {
  Index edge = 0;
  Int x = 0, y = 0;
};

// Moves every loose end (one that no other edge shares) that lies within its
// tolerance of another place or the inside of another edge onto it, nearest
// first. What lies along the end's own stroke close by does not count: a
// stroke of short pieces would otherwise fold up on itself.
void meet_loose_ends(std::vector<Edge>& edges, Int snap, Int most, std::vector<Cut>& cuts) {
  Places places;
  group_ends(edges, places);
  const Index vertices = static_cast<Index>(places.x.size());
  auto tolerance = [&](const Edge& e) { return std::clamp(e.width, snap, std::max(snap, most)); };
  std::vector<Index> loose;
  Int widest = snap;
  for (Index v = 0; v < vertices; ++v) {
    if (places.degree(v) != 1) continue;
    loose.push_back(v);
    widest = std::max(widest, tolerance(edges[places.ends[places.first[v]] / 2]));
  }
  if (loose.empty()) return;

  std::vector<Edge> points(vertices);
  for (Index v = 0; v < vertices; ++v) points[v] = {places.x[v], places.y[v], places.x[v], places.y[v]};
  EdgeGrid point_grid;
  point_grid.build(points, 0, static_cast<double>(widest));
  EdgeGrid edge_grid;
  edge_grid.build(edges, 0, static_cast<double>(widest));

  std::vector<Meeting> meetings;
  std::vector<Index> own_edges, own_vertices;
  for (Index v : loose) {
    const Index end = places.ends[places.first[v]];
    const Edge& edge = edges[end / 2];
    const Int t = tolerance(edge);
    const Int px = places.x[v], py = places.y[v];
    // Its own stroke, followed for twice the tolerance.
    own_edges.assign({end / 2});
    own_vertices.assign({v});
    double along = length_of(edge.x1 - edge.x0, edge.y1 - edge.y0);
    Index at_end = end ^ 1;
    for (int step = 0; step < 64; ++step) {
      const Index w = places.vertex_of_end[at_end];
      own_vertices.push_back(w);
      if (along >= 2.0 * static_cast<double>(t) || places.degree(w) != 2) break;
      const Index a = places.ends[places.first[w]], b = places.ends[places.first[w] + 1];
      const Index next = a == at_end ? b : a;
      const Edge& e = edges[next / 2];
      own_edges.push_back(next / 2);
      along += length_of(e.x1 - e.x0, e.y1 - e.y0);
      at_end = next ^ 1;
    }
    auto own = [](const std::vector<Index>& list, Index k) {
      return std::find(list.begin(), list.end(), k) != list.end();
    };
    Meeting best_loose, best_any;
    best_loose.distance = best_any.distance = static_cast<double>(t);
    const Box around{px - t, py - t, px + t, py + t};
    point_grid.near(around, [&](Index w) {
      if (own(own_vertices, w)) return;
      const double d = length_of(places.x[w] - px, places.y[w] - py);
      Meeting m{d, end, w, kNone, places.x[w], places.y[w]};
      if (places.degree(w) == 1 && d < best_loose.distance) best_loose = m;
      if (d < best_any.distance) best_any = m;
    });
    if (best_loose.end == kNone) {
      edge_grid.near(around, [&](Index k) {
        if (own(own_edges, k)) return;
        const Edge& e = edges[k];
        const double dx = static_cast<double>(e.x1 - e.x0), dy = static_cast<double>(e.y1 - e.y0);
        const double length2 = dx * dx + dy * dy;
        const double f = (static_cast<double>(px - e.x0) * dx + static_cast<double>(py - e.y0) * dy) / length2;
        if (!(f > 0 && f < 1)) return;
        const Int qx = to_int(static_cast<double>(e.x0) + f * dx);
        const Int qy = to_int(static_cast<double>(e.y0) + f * dy);
        if ((qx == e.x0 && qy == e.y0) || (qx == e.x1 && qy == e.y1)) return;
        const double d = length_of(qx - px, qy - py);
        if (d < best_any.distance) best_any = {d, end, kNone, k, qx, qy};
      });
    }
    if (best_loose.end != kNone)
      meetings.push_back(best_loose);
    else if (best_any.end != kNone)
      meetings.push_back(best_any);
  }
  std::sort(meetings.begin(), meetings.end(), [](const Meeting& l, const Meeting& r) {
    return l.distance != r.distance ? l.distance < r.distance : l.end < r.end;
  });

  // A place that another end moved onto is joined; a loose end moved stays
  // where it went, and what meets it later meets it there.
  std::vector<bool> joined(vertices, false);
  std::vector<Int> at_x = places.x, at_y = places.y;
  for (const Meeting& m : meetings) {
    const Index v = places.vertex_of_end[m.end];
    if (joined[v]) continue;
    joined[v] = true;
    Int x = m.x, y = m.y;
    if (m.vertex != kNone) {
      x = at_x[m.vertex];
      y = at_y[m.vertex];
      joined[m.vertex] = true;
    } else {
      cuts.push_back({m.edge, x, y});
    }
    at_x[v] = x;
    at_y[v] = y;
    Edge& e = edges[m.end / 2];
    if (m.end % 2 == 0) {
      e.x0 = x, e.y0 = y, e.snapped0 = true;
    } else {
      e.x1 = x, e.y1 = y, e.snapped1 = true;
    }
  }
}

// ---------------------------------------------------------------- crossings

// True when (px, py) lies inside the edge (not at an end), within one unit.
bool inside_edge(const Edge& e, Int px, Int py) {
  if ((px == e.x0 && py == e.y0) || (px == e.x1 && py == e.y1)) return false;
  const long double dx = static_cast<long double>(e.x1 - e.x0);
  const long double dy = static_cast<long double>(e.y1 - e.y0);
  const long double length2 = dx * dx + dy * dy;
  const long double across = turn(e.x0, e.y0, e.x1, e.y1, px, py);
  if (across * across > length2) return false;
  const long double along =
      static_cast<long double>(px - e.x0) * dx + static_cast<long double>(py - e.y0) * dy;
  return along > 0 && along < length2;
}

// Cuts every edge where another crosses it or touches its inside, and where
// `cuts` asks. Sets `crossing` when edges met so, other than where an end
// was moved to meet.
void cut_edges(std::vector<Edge>& edges, std::vector<Cut>& cuts, bool& crossing) {
  std::vector<Box> boxes(edges.size());
  for (size_t k = 0; k < edges.size(); ++k) boxes[k] = box_of(edges[k], 1);
  EdgeGrid grid;
  grid.build(edges, 1, 1);
  // The pairs that share a cell, each once.
  std::vector<std::uint64_t> pairs;
  const size_t cells = grid.start.size() - 1;
  for (size_t c = 0; c < cells; ++c)
    for (Index p = grid.start[c]; p < grid.start[c + 1]; ++p)
      for (Index q = p + 1; q < grid.start[c + 1]; ++q) {
        const Index a = std::min(grid.items[p], grid.items[q]);
        const Index b = std::max(grid.items[p], grid.items[q]);
        if (a != b && overlap(boxes[a], boxes[b]))
          pairs.push_back(static_cast<std::uint64_t>(a) << 32 | b);
      }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (const std::uint64_t pair : pairs) {
    const Index a = static_cast<Index>(pair >> 32), b = static_cast<Index>(pair & 0xFFFFFFFFu);
    const Edge& ea = edges[a];
    const Edge& eb = edges[b];
    bool met = false;
    for (int side = 0; side < 2; ++side) {
      const Edge& host = side == 0 ? ea : eb;
      const Edge& guest = side == 0 ? eb : ea;
      const Index host_index = side == 0 ? a : b;
      for (int end = 0; end < 2; ++end) {
        const Int x = end == 0 ? guest.x0 : guest.x1;
        const Int y = end == 0 ? guest.y0 : guest.y1;
        if (!inside_edge(host, x, y)) continue;
        cuts.push_back({host_index, x, y});
        if (!(end == 0 ? guest.snapped0 : guest.snapped1)) crossing = true;
        met = true;
      }
    }
    if (met) continue;
    const long double o1 = turn(ea.x0, ea.y0, ea.x1, ea.y1, eb.x0, eb.y0);
    const long double o2 = turn(ea.x0, ea.y0, ea.x1, ea.y1, eb.x1, eb.y1);
    const long double o3 = turn(eb.x0, eb.y0, eb.x1, eb.y1, ea.x0, ea.y0);
    const long double o4 = turn(eb.x0, eb.y0, eb.x1, eb.y1, ea.x1, ea.y1);
    if (!((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0))) continue;
    if (!((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0))) continue;
    const long double f = o1 / (o1 - o2);
    const Int x = to_int(static_cast<double>(static_cast<long double>(eb.x0) +
                                             f * static_cast<long double>(eb.x1 - eb.x0)));
    const Int y = to_int(static_cast<double>(static_cast<long double>(eb.y0) +
                                             f * static_cast<long double>(eb.y1 - eb.y0)));
    cuts.push_back({a, x, y});
    cuts.push_back({b, x, y});
    crossing = true;
  }
  if (cuts.empty()) return;
  auto along = [&](const Cut& cut) {
    const Edge& e = edges[cut.edge];
    return static_cast<long double>(cut.x - e.x0) * static_cast<long double>(e.x1 - e.x0) +
           static_cast<long double>(cut.y - e.y0) * static_cast<long double>(e.y1 - e.y0);
  };
  std::sort(cuts.begin(), cuts.end(), [&](const Cut& l, const Cut& r) {
    if (l.edge != r.edge) return l.edge < r.edge;
    return along(l) < along(r);
  });
  for (size_t n = 0; n < cuts.size();) {
    const Index k = cuts[n].edge;
    Edge rest = edges[k];
    Int x = rest.x0, y = rest.y0;
    bool first = true;
    for (; n < cuts.size() && cuts[n].edge == k; ++n) {
      const Cut& cut = cuts[n];
      if ((cut.x == x && cut.y == y) || (cut.x == rest.x1 && cut.y == rest.y1)) continue;
      Edge piece = rest;
      piece.x0 = x, piece.y0 = y, piece.x1 = cut.x, piece.y1 = cut.y;
      if (first)
        edges[k] = piece;
      else
        edges.push_back(piece);
      first = false;
      x = cut.x;
      y = cut.y;
    }
    if (first) continue;
    rest.x0 = x, rest.y0 = y;
    edges.push_back(rest);
  }
  cuts.clear();
}

// ---------------------------------------------------------------- graph

// The edges as a graph: places as vertices, each edge once, none of zero length.
struct Graph {
  std::vector<Int> x, y;
  std::vector<Index> a, b;  // per edge, its ends (a < b)
  std::vector<Int> width;
  std::vector<Index> arc;
  std::vector<bool> alive;
};

void make_graph(const std::vector<Edge>& edges, Graph& graph, bool& crossing) {
  graph = Graph{};
  std::vector<std::pair<Int, Int>> points;
  points.reserve(2 * edges.size());
  for (const Edge& e : edges) {
    points.emplace_back(e.x0, e.y0);
    points.emplace_back(e.x1, e.y1);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  for (const auto& p : points) {
    graph.x.push_back(p.first);
    graph.y.push_back(p.second);
  }
  auto vertex = [&](Int x, Int y) {
    return static_cast<Index>(std::lower_bound(points.begin(), points.end(), std::pair{x, y}) -
                              points.begin());
  };
  struct Link {
    Index a, b;
    Int width;
    Index arc;
  };
  std::vector<Link> links;
  links.reserve(edges.size());
  for (const Edge& e : edges) {
    const Index va = vertex(e.x0, e.y0), vb = vertex(e.x1, e.y1);
    if (va != vb) links.push_back({std::min(va, vb), std::max(va, vb), e.width, e.arc});
  }
  std::sort(links.begin(), links.end(), [](const Link& l, const Link& r) {
    return l.a != r.a ? l.a < r.a : l.b != r.b ? l.b < r.b : l.width > r.width;
  });
  for (size_t k = 0; k < links.size(); ++k) {
    if (k > 0 && links[k].a == links[k - 1].a && links[k].b == links[k - 1].b) {
      crossing = true;  // drawn twice
      continue;
    }
    graph.a.push_back(links[k].a);
    graph.b.push_back(links[k].b);
    graph.width.push_back(links[k].width);
    graph.arc.push_back(links[k].arc);
  }
  graph.alive.assign(graph.a.size(), true);
}

// Per vertex, the edges at it, alive ones only.
void edges_at(const Graph& graph, std::vector<Index>& first, std::vector<Index>& list) {
  first.assign(graph.x.size() + 1, 0);
  for (size_t e = 0; e < graph.a.size(); ++e) {
    if (!graph.alive[e]) continue;
    ++first[graph.a[e] + 1];
    ++first[graph.b[e] + 1];
  }
  for (size_t v = 1; v < first.size(); ++v) first[v] += first[v - 1];
  list.resize(first.back());
  std::vector<Index> fill(first.begin(), first.end() - 1);
  for (size_t e = 0; e < graph.a.size(); ++e) {
    if (!graph.alive[e]) continue;
    list[fill[graph.a[e]]++] = static_cast<Index>(e);
    list[fill[graph.b[e]]++] = static_cast<Index>(e);
  }
}

// ---------------------------------------------------------------- gaps

// Pairs the loose ends nearest first, up to `limit`, and closes each pair
// with a straight edge, added to `edges`. Two stubs that stick out of the
// same place (strokes that cross and go on past a corner) are not a gap, and
// neither are the ends of one stroke that would enclose nothing.
void close_gaps(const Graph& graph, Int snap, Int limit, std::vector<Edge>& edges,
                std::vector<OutlineGap>& gaps) {
  std::vector<Index> first, list;
  edges_at(graph, first, list);
  auto degree = [&](Index v) { return first[v + 1] - first[v]; };
  auto other = [&](Index e, Index v) { return graph.a[e] == v ? graph.b[e] : graph.a[e]; };
  std::vector<Index> loose;
  for (Index v = 0; v < graph.x.size(); ++v)
    if (degree(v) == 1) loose.push_back(v);
  if (loose.size() < 2) return;

  // Where each loose end's run of edges leads: another loose end, or a place
  // where edges branch.
  std::vector<Index> far(loose.size());
  for (size_t n = 0; n < loose.size(); ++n) {
    Index v = loose[n], e = list[first[v]];
    for (;;) {
      v = other(e, v);
      if (degree(v) != 2) break;
      e = list[first[v]] == e ? list[first[v] + 1] : list[first[v]];
    }
    far[n] = v;
  }
  // Twice the area a run encloses with the straight edge from its far end back.
  auto run_area = [&](Index from) {
    long double twice = 0;
    Index v = from, e = list[first[v]];
    for (;;) {
      const Index w = other(e, v);
      twice += static_cast<long double>(graph.x[v]) * static_cast<long double>(graph.y[w]) -
               static_cast<long double>(graph.x[w]) * static_cast<long double>(graph.y[v]);
      v = w;
      if (degree(v) != 2) break;
      e = list[first[v]] == e ? list[first[v] + 1] : list[first[v]];
    }
    twice += static_cast<long double>(graph.x[v]) * static_cast<long double>(graph.y[from]) -
             static_cast<long double>(graph.x[from]) * static_cast<long double>(graph.y[v]);
    return std::fabs(static_cast<double>(twice)) / 2;
  };

  std::vector<Edge> points(loose.size());
  for (size_t n = 0; n < loose.size(); ++n)
    points[n] = {graph.x[loose[n]], graph.y[loose[n]], graph.x[loose[n]], graph.y[loose[n]]};
  EdgeGrid grid;
  grid.build(points, 0, static_cast<double>(limit));
  struct Pair {
    double distance;
    Index l, m;  // indices into `loose`
  };
  std::vector<Pair> pairs;
  std::vector<Pair> mine;
  for (Index n = 0; n < loose.size(); ++n) {
    const Int x = graph.x[loose[n]], y = graph.y[loose[n]];
    mine.clear();
    grid.near({x - limit, y - limit, x + limit, y + limit}, [&](Index m) {
      if (m <= n) return;
      const double d = length_of(graph.x[loose[m]] - x, graph.y[loose[m]] - y);
      if (d <= static_cast<double>(limit)) mine.push_back({d, n, m});
    });
    // The few nearest are enough: farther ones lose to them.
    std::sort(mine.begin(), mine.end(), [](const Pair& p, const Pair& q) {
      return p.distance != q.distance ? p.distance < q.distance : p.m < q.m;
    });
    mine.erase(std::unique(mine.begin(), mine.end(),
                           [](const Pair& p, const Pair& q) { return p.m == q.m; }),
               mine.end());
    if (mine.size() > 8) mine.resize(8);
    pairs.insert(pairs.end(), mine.begin(), mine.end());
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& p, const Pair& q) {
    if (p.distance != q.distance) return p.distance < q.distance;
    return p.l != q.l ? p.l < q.l : p.m < q.m;
  });
  std::vector<bool> used(loose.size(), false);
  for (const Pair& p : pairs) {
    if (used[p.l] || used[p.m]) continue;
    const Index vl = loose[p.l], vm = loose[p.m];
    const bool stub_l = degree(far[p.l]) > 2, stub_m = degree(far[p.m]) > 2;
    if (stub_l && stub_m && far[p.l] == far[p.m]) continue;
    if (far[p.l] == vm) {
      const Int w = std::max(snap, graph.width[list[first[vl]]]);
      if (run_area(vl) <= static_cast<double>(w) * static_cast<double>(w)) continue;
    }
    used[p.l] = used[p.m] = true;
    edges.push_back({graph.x[vl], graph.y[vl], graph.x[vm], graph.y[vm], 0});
    gaps.push_back({graph.x[vl], graph.y[vl], graph.x[vm], graph.y[vm], p.distance});
  }
}

// Drops every edge that leads to a place where nothing goes on: it encloses nothing.
void prune(Graph& graph) {
  std::vector<Index> first, list;
  edges_at(graph, first, list);
  std::vector<Index> degree(graph.x.size());
  std::vector<Index> queue;
  for (Index v = 0; v < graph.x.size(); ++v) {
    degree[v] = first[v + 1] - first[v];
    if (degree[v] == 1) queue.push_back(v);
  }
  while (!queue.empty()) {
    const Index v = queue.back();
    queue.pop_back();
    if (degree[v] != 1) continue;
    for (Index k = first[v]; k < first[v + 1]; ++k) {
      const Index e = list[k];
      if (!graph.alive[e]) continue;
      graph.alive[e] = false;
      const Index w = graph.a[e] == v ? graph.b[e] : graph.a[e];
      --degree[v];
      if (--degree[w] == 1) queue.push_back(w);
      break;
    }
  }
}

// ---------------------------------------------------------------- faces

struct Faces {
  std::vector<Index> face_of;  // per half-edge (2e from a to b, 2e + 1 back)
  std::vector<Index> next;     // per half-edge, the next around its face
  std::vector<long double> twice_area;  // per face, positive inside a ring
  std::vector<Index> first_half;        // per face, one of its half-edges
};

Index origin(const Graph& graph, Index half) {
  return half % 2 == 0 ? graph.a[half / 2] : graph.b[half / 2];
}

// Walks the faces: at each place the half-edges leaving it in order of
// angle, and each face continued by the half-edge next clockwise after the
// one coming back, so that a face lies left of its half-edges.
void walk_faces(const Graph& graph, Faces& faces) {
  const size_t halves = 2 * graph.a.size();
  std::vector<Index> first(graph.x.size() + 1, 0), around;
  for (Index h = 0; h < halves; ++h)
    if (graph.alive[h / 2]) ++first[origin(graph, h) + 1];
  for (size_t v = 1; v < first.size(); ++v) first[v] += first[v - 1];
  around.resize(first.back());
  {
    std::vector<Index> fill(first.begin(), first.end() - 1);
    for (Index h = 0; h < halves; ++h)
      if (graph.alive[h / 2]) around[fill[origin(graph, h)]++] = h;
  }
  std::vector<double> angle(halves, 0);
  for (Index h = 0; h < halves; ++h) {
    if (!graph.alive[h / 2]) continue;
    const Index from = origin(graph, h), to = origin(graph, h ^ 1);
    angle[h] = std::atan2(static_cast<double>(graph.y[to] - graph.y[from]),
                          static_cast<double>(graph.x[to] - graph.x[from]));
  }
  std::vector<Index> slot(halves, 0);
  for (size_t v = 0; v + 1 < first.size(); ++v) {
    std::sort(around.begin() + first[v], around.begin() + first[v + 1], [&](Index l, Index r) {
      return angle[l] != angle[r] ? angle[l] < angle[r] : l < r;
    });
    for (Index k = first[v]; k < first[v + 1]; ++k) slot[around[k]] = k;
  }
  faces.next.assign(halves, kNone);
  for (Index h = 0; h < halves; ++h) {
    if (!graph.alive[h / 2]) continue;
    const Index back = h ^ 1;
    const Index v = origin(graph, back);
    const Index k = slot[back];
    faces.next[h] = around[k == first[v] ? first[v + 1] - 1 : k - 1];
  }
  faces.face_of.assign(halves, kNone);
  for (Index h = 0; h < halves; ++h) {
    if (!graph.alive[h / 2] || faces.face_of[h] != kNone) continue;
    const Index face = static_cast<Index>(faces.twice_area.size());
    long double twice = 0;
    Index g = h;
    do {
      faces.face_of[g] = face;
      const Index from = origin(graph, g), to = origin(graph, g ^ 1);
      twice += static_cast<long double>(graph.x[from]) * static_cast<long double>(graph.y[to]) -
               static_cast<long double>(graph.x[to]) * static_cast<long double>(graph.y[from]);
      g = faces.next[g];
    } while (g != h && faces.face_of[g] == kNone);
    faces.twice_area.push_back(twice);
    faces.first_half.push_back(h);
  }
}

// How many times each face is enclosed: the fewest edges crossed from it to
// the outside. Within a connected part, counted from the part's outer face;
// a part inside a face of another adds that face's count, found by the
// first edge of another part straight above the part's leftmost place.
std::vector<Index> enclosure(const Graph& graph, const Faces& faces) {
  const size_t face_count = faces.twice_area.size();
  const size_t halves = faces.face_of.size();
  // Connected parts.
  std::vector<Index> part(graph.x.size());
  std::iota(part.begin(), part.end(), Index{0});
  auto find = [&](Index v) {
    while (part[v] != v) v = part[v] = part[part[v]];
    return v;
  };
  for (size_t e = 0; e < graph.a.size(); ++e)
    if (graph.alive[e]) part[find(graph.a[e])] = find(graph.b[e]);
  std::vector<Index> part_of_face(face_count);
  for (size_t f = 0; f < face_count; ++f) part_of_face[f] = find(origin(graph, faces.first_half[f]));
  // The outer face of each part: the one of least signed area.
  std::vector<Index> outer(graph.x.size(), kNone);
  for (Index f = 0; f < face_count; ++f) {
    Index& o = outer[part_of_face[f]];
    if (o == kNone || faces.twice_area[f] < faces.twice_area[o]) o = f;
  }
  // Crossings within each part, breadth first from its outer face.
  // Faces either side of each edge, as lists per face.
  std::vector<Index> first_neighbour(face_count + 1, 0), neighbours;
  for (Index h = 0; h < halves; h += 2) {
    if (!graph.alive[h / 2] || faces.face_of[h] == faces.face_of[h + 1]) continue;
    ++first_neighbour[faces.face_of[h] + 1];
    ++first_neighbour[faces.face_of[h + 1] + 1];
  }
  for (size_t f = 1; f < first_neighbour.size(); ++f) first_neighbour[f] += first_neighbour[f - 1];
  neighbours.resize(first_neighbour.back());
  {
    std::vector<Index> fill(first_neighbour.begin(), first_neighbour.end() - 1);
    for (Index h = 0; h < halves; h += 2) {
      const Index f = faces.face_of[h], g = faces.face_of[h + 1];
      if (!graph.alive[h / 2] || f == g) continue;
      neighbours[fill[f]++] = g;
      neighbours[fill[g]++] = f;
    }
  }
  std::vector<Index> local(face_count, kNone);
  std::vector<Index> queue;
  for (Index p = 0; p < graph.x.size(); ++p) {
    if (outer[p] == kNone) continue;
    local[outer[p]] = 0;
    queue.assign({outer[p]});
    for (size_t n = 0; n < queue.size(); ++n)
      for (Index k = first_neighbour[queue[n]]; k < first_neighbour[queue[n] + 1]; ++k)
        if (const Index g = neighbours[k]; local[g] == kNone) {
          local[g] = local[queue[n]] + 1;
          queue.push_back(g);
        }
  }
  // The face of another part around each part.
  std::vector<Index> leftmost(graph.x.size(), kNone);
  for (Index v = 0; v < graph.x.size(); ++v) {
    if (outer[find(v)] == kNone) continue;
    Index& l = leftmost[find(v)];
    if (l == kNone || graph.x[v] < graph.x[l] || (graph.x[v] == graph.x[l] && graph.y[v] < graph.y[l]))
      l = v;
  }
  std::vector<Edge> lines;
  std::vector<Index> line_edge;
  for (Index e = 0; e < graph.a.size(); ++e) {
    if (!graph.alive[e]) continue;
    lines.push_back({graph.x[graph.a[e]], graph.y[graph.a[e]], graph.x[graph.b[e]], graph.y[graph.b[e]]});
    line_edge.push_back(e);
  }
  EdgeGrid grid;
  grid.build(lines, 1, 1);
  std::vector<Index> around(graph.x.size(), kNone);  // per part, the face around it
  for (Index p = 0; p < graph.x.size(); ++p) {
    if (leftmost[p] == kNone || outer[p] == kNone) continue;
    const Int px = graph.x[leftmost[p]], py = graph.y[leftmost[p]];
    double best_y = std::numeric_limits<double>::max();
    Index best = kNone;
    const Int c = grid.col(static_cast<double>(px));
    for (Int r = grid.row(static_cast<double>(py)); r < grid.rows; ++r) {
      if (best != kNone && best_y < grid.min_y + static_cast<double>(r) * grid.cell) break;
      const size_t cell = static_cast<size_t>(r * grid.cols + c);
      for (Index k = grid.start[cell]; k < grid.start[cell + 1]; ++k) {
        const Index e = line_edge[grid.items[k]];
        const Index a = graph.a[e], b = graph.b[e];
        if (find(a) == p) continue;
        const Int x0 = graph.x[a], x1 = graph.x[b];
        if (x0 == x1 || px < std::min(x0, x1) || px >= std::max(x0, x1)) continue;
        const double f = static_cast<double>(px - x0) / static_cast<double>(x1 - x0);
        const double y = static_cast<double>(graph.y[a]) +
                         f * static_cast<double>(graph.y[b] - graph.y[a]);
        if (y <= static_cast<double>(py) || y >= best_y) continue;
        best_y = y;
        best = e;
      }
    }
    if (best == kNone) continue;
    // The half-edge going leftwards has the face below it on its left.
    const Index half = graph.x[graph.a[best]] > graph.x[graph.b[best]] ? 2 * best : 2 * best + 1;
    around[p] = faces.face_of[half];
  }
  // A part's base count: that of the face around it; a part's outer face
  // stands for the face around that part in turn. Followed outwards without
  // recursion, since parts may nest deeply.
  std::vector<Index> base(graph.x.size(), kNone);
  std::vector<bool> visiting(graph.x.size(), false);
  std::vector<Index> chain;
  for (Index p = 0; p < graph.x.size(); ++p) {
    if (outer[p] == kNone || base[p] != kNone) continue;
    chain.clear();
    for (Index q = p; base[q] == kNone && !visiting[q];) {
      visiting[q] = true;
      chain.push_back(q);
      if (around[q] == kNone) break;
      q = part_of_face[around[q]];
    }
    for (size_t n = chain.size(); n-- > 0;) {
      const Index q = chain[n];
      visiting[q] = false;
      if (around[q] == kNone) {
        base[q] = 0;
        continue;
      }
      const Index f = around[q];
      const Index holder = part_of_face[f];
      const Index holder_base = base[holder] == kNone ? 0 : base[holder];
      const Index step = outer[holder] == f || local[f] == kNone ? 0 : local[f];
      base[q] = holder_base + step;
    }
  }
  std::vector<Index> depth(face_count, 0);
  for (Index f = 0; f < face_count; ++f) {
    const Index p = part_of_face[f];
    depth[f] = local[f] == kNone || base[p] == kNone ? 0 : base[p] + local[f];
  }
  return depth;
}

}  // namespace

void build_planar_board(const std::vector<Segment>& drawing, double units_per_inch,
                        PlanarBoard& board) {
  board = PlanarBoard{};
  // A drawing beyond reach encloses nothing here; it is written as drawn.
  for (const Segment& s : drawing) {
    if (!within_reach(s.x0) || !within_reach(s.y0) || !within_reach(s.x1) || !within_reach(s.y1) ||
        !within_reach(s.i) || !within_reach(s.j))
      return;
  }
  const Int snap = std::max<Int>(1, to_int(units_per_inch / 1000));
  std::vector<Edge> edges;
  std::vector<std::pair<Int, Int>> centres;
  const double chord_error = std::max(0.5, units_per_inch / 20000);
  flatten(drawing, chord_error, edges, centres);
  if (edges.empty() || edges.size() > (size_t{1} << 28)) return;

  // The gap limit: a tenth of an inch, or a twentieth of the narrower side.
  Int min_x = edges[0].x0, max_x = min_x, min_y = edges[0].y0, max_y = min_y;
  for (const Edge& e : edges) {
    min_x = std::min({min_x, e.x0, e.x1}), max_x = std::max({max_x, e.x0, e.x1});
    min_y = std::min({min_y, e.y0, e.y1}), max_y = std::max({max_y, e.y0, e.y1});
  }
  const double narrower = std::min(static_cast<double>(max_x) - static_cast<double>(min_x),
                                   static_cast<double>(max_y) - static_cast<double>(min_y));
  const Int limit = std::max(snap, to_int(std::min(units_per_inch / 10, narrower / 20)));

  std::vector<Cut> cuts;
  meet_loose_ends(edges, snap, limit, cuts);
  cut_edges(edges, cuts, board.crossing);
  Graph graph;
  make_graph(edges, graph, board.crossing);
  std::vector<Edge>().swap(edges);  // the graph holds them now

  std::vector<Edge> closing;
  close_gaps(graph, snap, limit, closing, board.gaps);
  if (!closing.empty()) {
    edges.clear();
    for (size_t e = 0; e < graph.a.size(); ++e)
      edges.push_back({graph.x[graph.a[e]], graph.y[graph.a[e]], graph.x[graph.b[e]],
                       graph.y[graph.b[e]], graph.width[e], graph.arc[e]});
    edges.insert(edges.end(), closing.begin(), closing.end());
    bool again = false;
    cut_edges(edges, cuts, again);
    make_graph(edges, graph, again);
    std::vector<Edge>().swap(edges);
  }
  prune(graph);

  Faces faces;
  walk_faces(graph, faces);
  const std::vector<Index> depth = enclosure(graph, faces);

  // Each enclosed face as the contour around it, straight runs in one piece
  // and the chords of an arc as that arc again, where their corners lie on
  // its circle; slivers smaller than a snap square are left out.
  const long double least = 2.0L * static_cast<long double>(snap) * static_cast<long double>(snap);
  const double on_circle = 2 * chord_error + 1;
  for (Index f = 0; f < faces.twice_area.size(); ++f) {
    if (faces.twice_area[f] <= least || depth[f] == 0) continue;
    std::vector<Index> ring;  // half-edges
    Index h = faces.first_half[f];
    do {
      ring.push_back(h);
      h = faces.next[h];
    } while (h != faces.first_half[f] && ring.size() <= faces.face_of.size());
    Contour contour;
    contour.depth = depth[f] - 1;
    std::vector<double> swept;  // per segment, the turn of an arc so far
    std::vector<Index> arc_of;  // per segment, its arc or none
    // Whether the piece of arc `arc` (or none) from the end of the last
    // segment to (nx, ny) goes on that segment: on along its line, or round
    // its circle the same way, short of a full turn.
    auto goes_on = [&](const Segment& last, Index last_arc, double last_swept, Int nx, Int ny,
                       Index arc, double& turn_by) {
      if (arc != last_arc) return false;
      if (arc == kNone) {
        const long double across = turn(last.x0, last.y0, last.x1, last.y1, nx, ny);
        const long double along = static_cast<long double>(last.x1 - last.x0) *
                                      static_cast<long double>(nx - last.x1) +
                                  static_cast<long double>(last.y1 - last.y0) *
                                      static_cast<long double>(ny - last.y1);
        return across == 0 && along > 0;
      }
      const double cx = static_cast<double>(centres[arc].first);
      const double cy = static_cast<double>(centres[arc].second);
      const double radius = std::hypot(static_cast<double>(last.x0) - cx, static_cast<double>(last.y0) - cy);
      if (std::fabs(std::hypot(static_cast<double>(nx) - cx, static_cast<double>(ny) - cy) - radius) >
          on_circle)
        return false;
      const double a0 = std::atan2(static_cast<double>(last.y1) - cy, static_cast<double>(last.x1) - cx);
      const double a1 = std::atan2(static_cast<double>(ny) - cy, static_cast<double>(nx) - cx);
      turn_by = std::remainder(a1 - a0, 2 * kPi);
      const bool same_way = (turn_by > 0) == (last.shape == SegmentShape::kCounterclockwise);
      return same_way && std::fabs(last_swept + turn_by) < 2 * kPi - 0.1;
    };
    for (const Index g : ring) {
      const Index u = origin(graph, g), v = origin(graph, g ^ 1);
      const Index arc = graph.arc[g / 2];
      double turn_by = 0;
      if (!contour.segments.empty() &&
          goes_on(contour.segments.back(), arc_of.back(), swept.back(), graph.x[v], graph.y[v], arc,
                  turn_by)) {
        contour.segments.back().x1 = graph.x[v];
        contour.segments.back().y1 = graph.y[v];
        swept.back() += turn_by;
        continue;
      }
      Segment s;
      s.x0 = graph.x[u], s.y0 = graph.y[u], s.x1 = graph.x[v], s.y1 = graph.y[v];
      double start_turn = 0;
      Index start_arc = kNone;
      if (arc != kNone) {
        const double cx = static_cast<double>(centres[arc].first);
        const double cy = static_cast<double>(centres[arc].second);
        const double r0 = std::hypot(static_cast<double>(s.x0) - cx, static_cast<double>(s.y0) - cy);
        const double r1 = std::hypot(static_cast<double>(s.x1) - cx, static_cast<double>(s.y1) - cy);
        start_turn = std::remainder(std::atan2(static_cast<double>(s.y1) - cy, static_cast<double>(s.x1) - cx) -
                                        std::atan2(static_cast<double>(s.y0) - cy, static_cast<double>(s.x0) - cx),
                                    2 * kPi);
        // A chord whose ends are not both on the circle stays straight.
        if (std::fabs(r1 - r0) <= on_circle && r0 > on_circle && start_turn != 0) {
          start_arc = arc;
          s.shape = start_turn > 0 ? SegmentShape::kCounterclockwise : SegmentShape::kClockwise;
        }
      }
      if (start_arc == kNone) start_turn = 0;
      contour.segments.push_back(s);
      arc_of.push_back(start_arc);
      swept.push_back(start_turn);
    }
    // The last segment may go on into the first.
    if (contour.segments.size() > 2) {
      const Segment& first = contour.segments.front();
      const Segment& last = contour.segments.back();
      double turn_by = 0;
      const bool joins =
          arc_of.front() == kNone
              ? arc_of.back() == kNone &&
                    goes_on(last, kNone, 0, first.x1, first.y1, kNone, turn_by)
              : arc_of.back() == arc_of.front() && last.shape == first.shape &&
                    std::fabs(swept.back() + swept.front()) < 2 * kPi - 0.1;
      if (joins) {
        contour.segments.front().x0 = contour.segments.back().x0;
        contour.segments.front().y0 = contour.segments.back().y0;
        contour.segments.front().shape = contour.segments.back().shape;
        contour.segments.pop_back();
      }
    }
    for (size_t k = 0; k < contour.segments.size(); ++k) {
      Segment& seg = contour.segments[k];
      if (seg.shape == SegmentShape::kLine) continue;
      seg.i = centres[arc_of[k]].first - seg.x0;
      seg.j = centres[arc_of[k]].second - seg.y0;
    }
    if (contour.segments.size() < 2 && contour.segments[0].shape == SegmentShape::kLine) continue;
    board.set.contours.push_back(std::move(contour));
  }
  std::stable_sort(board.set.contours.begin(), board.set.contours.end(),
                   [](const Contour& l, const Contour& r) { return l.depth < r.depth; });
}
