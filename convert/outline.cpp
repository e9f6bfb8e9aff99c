#include "convert/outline.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "convert/contours.h"
#include "convert/coords_fast.h"
#include "convert/line_driver.h"
#include "convert/planar.h"

// A line number no line has.
constexpr size_t kNoPlanLine = std::numeric_limits<size_t>::max();

// Where the parts of an outline source are, by line (counted as read_line
// returns them), and whether its drawing can be copied as it is. The
// original exporter's marks decide first: the header ends at "MOIN", the
// drawing starts after "G54D" and ends at the Draw Parts marker. Files
// without them are read by their standard structure: the header ends at
// "MOMM" or before the first definition, select or coordinate, the drawing
// starts at the first select or coordinate and ends at M02.
struct OutlinePlan {
  size_t header_end = 0;      // lines before this one are the header
  bool select_mark = false;   // a "G54D" line starts the drawing
  size_t drawing_start = 0;   // the first line of the drawing
  size_t drawing_end = kNoPlanLine;  // the line that ends it, not written
  bool refused = false;       // the file uses what cannot be carried
  GerberFormat format;
  bool format_given = false;
  bool units_given = false;
  size_t format_line = kNoPlanLine;  // the first %FS line
  size_t units_line = kNoPlanLine;   // the first %MO, G70 or G71 line
  bool closed_as_drawn = true;  // every piece between moves ends where it starts
  // Some piece that ends where it starts spans an area (its box has width
  // and height); when none does, the drawing encloses nothing.
  bool closed_area = false;
  // The moves that start pieces lying inside an odd number of pieces drawn
  // before them (cut-outs), by line, in order.
  std::vector<size_t> clear_lines;
  // A read error cut the file short. The stage that met it reads the file as
  // far as the error, as every pass over that open file does; a later stage
  // opens the file afresh and must not take this plan.
  bool read_failed = false;
  bool rewind_failed = false;
};

namespace {

constexpr std::string_view kDrawPartsMarker = "G04 -------------- Draw Parts";
constexpr size_t kNoLine = kNoPlanLine;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- the plan


// How the points of a closed piece after its first are kept from the first
// read: not at all, or as offsets from its first point, both in one slot
// (16 bits each) or in two slots.
enum PointForm : std::uint32_t { kPointsNotKept = 0, kPointsNarrow = 1, kPointsWide = 2 };

// The first read keeps the points of closed pieces in at most this many
// slots (4 bytes each), so that finding cut-outs need not read the file
// again; the containers among the pieces that did not fit are read again.
constexpr size_t kKeptPointSlots = size_t{1} << 20;

// Where the first read keeps those points: `used` of `capacity` slots,
// allocated and never filled beyond what is used, so that the pages of the
// budget that are not needed take no memory.
struct KeptPoints {
  std::unique_ptr<std::int32_t[]> slots;
  size_t used = 0;
  size_t capacity = 0;
};

// A piece of the drawing that ends where it starts, by the line of the move
// that starts it, with its box and its first point.
struct ClosedPiece {
  size_t line = 0;
  std::int64_t x = 0, y = 0;  // where it starts
  std::int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  // Its other points, when kept: `slots` slots from `points_at` in `form`.
  std::uint32_t points_at = 0;
  std::uint32_t form : 2 = kPointsNotKept;
  std::uint32_t slots : 30 = 0;
};

// A line "X<x>Y<y>D0<n>*" (n 1 to 3), perhaps after "G01", each number an
// optional sign and one to seven digits: nearly every line of a drawing.
struct PlainMove {
  std::uint32_t x = 0, y = 0;  // the digits' values
  unsigned x_digits = 0, y_digits = 0;
  bool x_negative = false, y_negative = false;
  int operation = 0;
};

// One number of a plain move at `at`, which it moves past.
[[gnu::always_inline]] inline bool read_plain_number(const char*& at, std::uint32_t& value,
                                                     unsigned& digits, bool& negative) {
  const char* p = at;
  negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  char next = 0;
  if (!coords_detail::leading_digits(p, digits, value, next)) return false;
  at = p + digits;
  return true;
}

// Reads a plain move. The line must be followed by readable bytes, as lines
// shown in the input buffer are.
[[gnu::always_inline]] inline bool read_plain_move(std::string_view line, PlainMove& move) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (begins_with(line, "G01")) p += 3;
  if (*p != 'X') return false;
  ++p;
  if (!read_plain_number(p, move.x, move.x_digits, move.x_negative) || *p != 'Y') return false;
  ++p;
  if (!read_plain_number(p, move.y, move.y_digits, move.y_negative)) return false;
  if (end - p != 4 || p[0] != 'D' || p[1] != '0' || p[2] < '1' || p[2] > '3' || p[3] != '*')
    return false;
  move.operation = p[2] - '0';
  return true;
}

// Follows the pieces of a drawing, a piece being what is drawn between two
// moves, to tell whether every one ends where it starts, and keeps those
// that do. Numbers are compared in the file's own format, so nothing needs
// converting.
struct PieceTracker {
  const GerberFormat& format;
  std::vector<ClosedPiece>& closed_pieces;
  // Pieces (by the line of their move) whose points are wanted, in order,
  // and where the points go; none when empty.
  const std::vector<size_t>* wanted = nullptr;
  std::vector<std::vector<std::int64_t>>* points = nullptr;
  // Where the points of closed pieces are kept; none when null. `form` is
  // how the piece being drawn keeps them.
  KeptPoints* kept = nullptr;
  PointForm form = kPointsNotKept;
  size_t line_number = 0;  // of the line shown
  size_t next_wanted = 0;
  bool collecting = false;
  ClosedPiece piece;  // the one being drawn
  std::int64_t x = 0, y = 0;  // the current point
  int operation = 2;
  bool drawn = false;
  bool closed = true;
  bool keep_closed = true;  // closed pieces go to closed_pieces

  PieceTracker(const GerberFormat& file_format, std::vector<ClosedPiece>& closed_out,
               const std::vector<size_t>* wanted_lines = nullptr,
               std::vector<std::vector<std::int64_t>>* points_out = nullptr)
      : format(file_format), closed_pieces(closed_out), wanted(wanted_lines), points(points_out) {}

  // The value of a coordinate number; false when it does not read.
  bool value(std::string_view digits, char axis, std::int64_t& out) const {
    bool negative = false;
    size_t pos = 0;
    if (pos < digits.size() && (digits[pos] == '+' || digits[pos] == '-'))
      negative = digits[pos++] == '-';
    if (pos == digits.size() || digits.size() - pos > 18) return false;
    const size_t count = digits.size() - pos;
    std::int64_t v = 0;
    for (; pos < digits.size(); ++pos) v = v * 10 + (digits[pos] - '0');
    if (format.zeros == ZeroOmission::kTrailing) {
      const unsigned width = axis == 'X' ? format.x_integer + format.x_decimal
                                         : format.y_integer + format.y_decimal;
      for (size_t n = count; n < width; ++n) v *= 10;
    }
    out = negative ? -v : v;
    return true;
  }

  // value() of a number read by read_plain_number.
  [[gnu::always_inline]] std::int64_t plain_value(std::uint32_t digits_value, unsigned digits, bool negative,
                           char axis) const {
    std::int64_t v = digits_value;
    if (format.zeros == ZeroOmission::kTrailing) {
      const unsigned width = axis == 'X' ? format.x_integer + format.x_decimal
                                         : format.y_integer + format.y_decimal;
      for (unsigned n = digits; n < width; ++n) v *= 10;
    }
    return negative ? -v : v;
  }

  void end_piece() {
    if (drawn) {
      if (x != piece.x || y != piece.y) {
        closed = false;
      } else if (keep_closed) {
        if (form != kPointsNotKept) {
          piece.form = static_cast<std::uint32_t>(form) & 3u;
          piece.slots = static_cast<std::uint32_t>(kept->used - piece.points_at) & 0x3FFFFFFFu;
        }
        closed_pieces.push_back(piece);
      }
    }
    // The points of a piece that is not kept are given back.
    if (form != kPointsNotKept && piece.form == kPointsNotKept) kept->used = piece.points_at;
    form = kPointsNotKept;
    drawn = false;
  }

  // `whole` when the move gave both numbers: the piece's points then do not
  // depend on what came before it, and a second read would find them alike.
  void start_piece(std::int64_t nx, std::int64_t ny, bool whole = true) {
    end_piece();
    piece = ClosedPiece{line_number, nx, ny, nx, ny, nx, ny};
    if (kept != nullptr && whole && closed) {
      form = kPointsNarrow;
      piece.points_at = static_cast<std::uint32_t>(kept->used);
    }
    collecting = false;
    if (wanted != nullptr && next_wanted < wanted->size() &&
        (*wanted)[next_wanted] == line_number) {
      collecting = true;
      points->emplace_back();
      ++next_wanted;
    }
    if (collecting) points->back().insert(points->back().end(), {nx, ny});
  }

  [[gnu::always_inline]] void draw_to(std::int64_t nx, std::int64_t ny) {
    drawn = true;
    piece.min_x = std::min(piece.min_x, nx);
    piece.max_x = std::max(piece.max_x, nx);
    piece.min_y = std::min(piece.min_y, ny);
    piece.max_y = std::max(piece.max_y, ny);
    if (collecting) {
      points->back().push_back(nx);
      points->back().push_back(ny);
    }
    if (form == kPointsNarrow) {
      const std::int64_t dx = nx - piece.x, dy = ny - piece.y;
      if (dx == static_cast<std::int16_t>(dx) && dy == static_cast<std::int16_t>(dy) &&
          kept->used < kept->capacity) {
        kept->slots[kept->used++] = static_cast<std::int32_t>(
            static_cast<std::uint16_t>(dx) | static_cast<std::uint32_t>(dy) << 16);
        return;
      }
    }
    if (form != kPointsNotKept) keep_wide(nx - piece.x, ny - piece.y);
  }

  // Keeps a point that does not fit in one slot: the piece's points go to
  // two slots each, or, when they do not fit there either, are not kept.
  [[gnu::noinline]] void keep_wide(std::int64_t dx, std::int64_t dy) {
    std::int32_t* slots = kept->slots.get();
    const size_t from = piece.points_at;
    if (form == kPointsNarrow) {
      const size_t count = kept->used - from;
      if (kept->capacity - from >= 2 * count) {
        // Widened in place from the last point, each written at or past
        // where it was read.
        for (size_t k = count; k-- > 0;) {
          const std::uint32_t packed = static_cast<std::uint32_t>(slots[from + k]);
          slots[from + 2 * k] = static_cast<std::int16_t>(packed & 0xFFFFu);
          slots[from + 2 * k + 1] = static_cast<std::int16_t>(packed >> 16);
        }
        kept->used = from + 2 * count;
        form = kPointsWide;
      }
    }
    if (form == kPointsWide && dx == static_cast<std::int32_t>(dx) &&
        dy == static_cast<std::int32_t>(dy) && kept->capacity - kept->used >= 2) {
      slots[kept->used++] = static_cast<std::int32_t>(dx);
      slots[kept->used++] = static_cast<std::int32_t>(dy);
      return;
    }
    kept->used = from;
    form = kPointsNotKept;
  }

  // line() of a plain move.
  [[gnu::always_inline]] void plain_line(const PlainMove& move, size_t at) {
    line_number = at;
    const std::int64_t nx = plain_value(move.x, move.x_digits, move.x_negative, 'X');
    const std::int64_t ny = plain_value(move.y, move.y_digits, move.y_negative, 'Y');
    operation = move.operation;
    if (operation == 1)
      draw_to(nx, ny);
    else
      start_piece(nx, ny);
    x = nx;
    y = ny;
  }

  void line(std::string_view text, size_t at) {
    line_number = at;
    if (text.empty() || text[0] == '%' || begins_with(text, "G04")) return;
    std::int64_t nx = x, ny = y;
    bool moved = false;
    bool x_given = false, y_given = false;
    size_t pos = 0;
    while (pos < text.size()) {
      const char letter = text[pos++];
      const size_t start = pos;
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
      while (pos < text.size() && is_digit(text[pos])) ++pos;
      const std::string_view number = text.substr(start, pos - start);
      if (letter == 'X' || letter == 'Y') {
        if (!value(number, letter, letter == 'X' ? nx : ny)) closed = false;
        (letter == 'X' ? x_given : y_given) = true;
        moved = true;
      } else if (letter == 'D' && number.size() == 2 && number[0] == '0' && number[1] >= '1' &&
                 number[1] <= '3') {
        operation = number[1] - '0';
        moved = true;
      } else if (letter == 'I' || letter == 'J') {
        moved = true;
      }
    }
    if (!moved) return;
    if (operation == 1)
      draw_to(nx, ny);
    else
      start_piece(nx, ny, x_given && y_given);
    x = nx;
    y = ny;
  }
};

// Even-odd rule on a closed polygon of (x, y) pairs: a ray to the right
// crosses its edges an odd number of times from inside.
bool inside_points(std::int64_t px, std::int64_t py, const std::vector<std::int64_t>& polygon) {
  bool inside = false;
  const size_t n = polygon.size() / 2;
  for (size_t k = 0, prev = n - 1; k < n; prev = k++) {
    const double ax = static_cast<double>(polygon[2 * k]), ay = static_cast<double>(polygon[2 * k + 1]);
    const double bx = static_cast<double>(polygon[2 * prev]);
    const double by = static_cast<double>(polygon[2 * prev + 1]);
    const double y = static_cast<double>(py);
    if ((ay > y) != (by > y) && static_cast<double>(px) < (bx - ax) * (y - ay) / (by - ay) + ax)
      inside = !inside;
  }
  return inside;
}

// More pairs of boxes inside boxes than this, and the nesting is not worked
// out: the drawing is then copied as it is.
constexpr size_t kMostBoxPairs = 1u << 22;

// The pairs (container, contained) of closed pieces whose boxes hold one
// another. Pieces are taken largest box first, and each is entered in the
// cells of a coarse grid its box covers; a piece's containers can then only
// be among those entered in the cell of its first point, so boards with
// thousands of small cut-outs take a few looks per piece.
std::vector<std::pair<size_t, size_t>> box_pairs(const std::vector<ClosedPiece>& pieces) {
  std::vector<std::pair<size_t, size_t>> pairs;
  if (pieces.size() < 2) return pairs;
  constexpr std::int64_t kCells = 64;  // a side
  ClosedPiece all = pieces[0];
  for (const ClosedPiece& p : pieces) {
    all.min_x = std::min(all.min_x, p.min_x), all.max_x = std::max(all.max_x, p.max_x);
    all.min_y = std::min(all.min_y, p.min_y), all.max_y = std::max(all.max_y, p.max_y);
  }
  const double cell_x = (static_cast<double>(all.max_x) - static_cast<double>(all.min_x)) / kCells + 1;
  const double cell_y = (static_cast<double>(all.max_y) - static_cast<double>(all.min_y)) / kCells + 1;
  auto column = [&](std::int64_t x) {
    return std::min(kCells - 1, static_cast<std::int64_t>((static_cast<double>(x) -
                                                            static_cast<double>(all.min_x)) / cell_x));
  };
  auto row = [&](std::int64_t y) {
    return std::min(kCells - 1, static_cast<std::int64_t>((static_cast<double>(y) -
                                                            static_cast<double>(all.min_y)) / cell_y));
  };
  auto area = [](const ClosedPiece& p) {
    return (static_cast<double>(p.max_x) - static_cast<double>(p.min_x)) *
           (static_cast<double>(p.max_y) - static_cast<double>(p.min_y));
  };
  // Largest first, pieces of the same area in the order they are drawn.
  // Pieces are counted in 32 bits here, which halves what the grid holds.
  if (pieces.size() > UINT32_MAX) return pairs;
  std::vector<std::uint32_t> order(pieces.size());
  {
    std::vector<std::pair<double, size_t>> by_area(pieces.size());
    for (size_t k = 0; k < pieces.size(); ++k) by_area[k] = {-area(pieces[k]), k};
    std::sort(by_area.begin(), by_area.end());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::uint32_t>(by_area[k].second);
  }
  std::vector<std::vector<std::uint32_t>> grid(static_cast<size_t>(kCells * kCells));
  for (std::uint32_t b : order) {
    const ClosedPiece& inner = pieces[b];
    for (std::uint32_t a : grid[static_cast<size_t>(row(inner.y) * kCells + column(inner.x))]) {
      const ClosedPiece& outer = pieces[a];
      const bool same = outer.min_x == inner.min_x && outer.max_x == inner.max_x &&
                        outer.min_y == inner.min_y && outer.max_y == inner.max_y;
      if (!same && outer.min_x <= inner.min_x && outer.max_x >= inner.max_x &&
          outer.min_y <= inner.min_y && outer.max_y >= inner.max_y)
        pairs.emplace_back(a, b);
    }
    if (pairs.size() > kMostBoxPairs) return {};
    for (std::int64_t r = row(inner.min_y); r <= row(inner.max_y); ++r)
      for (std::int64_t c = column(inner.min_x); c <= column(inner.max_x); ++c)
        grid[static_cast<size_t>(r * kCells + c)].push_back(b);
  }
  return pairs;
}

// The points of a closed piece kept by the first read, its first included,
// as (x, y) pairs.
void kept_polygon(const ClosedPiece& piece, const KeptPoints& kept,
                  std::vector<std::int64_t>& polygon) {
  polygon.assign({piece.x, piece.y});
  const std::int32_t* slot = kept.slots.get() + piece.points_at;
  const std::int32_t* end = slot + piece.slots;
  if (piece.form == kPointsNarrow) {
    for (; slot != end; ++slot) {
      const std::uint32_t packed = static_cast<std::uint32_t>(*slot);
      polygon.push_back(piece.x + static_cast<std::int16_t>(packed & 0xFFFFu));
      polygon.push_back(piece.y + static_cast<std::int16_t>(packed >> 16));
    }
  } else {
    for (; slot != end; slot += 2) {
      polygon.push_back(piece.x + slot[0]);
      polygon.push_back(piece.y + slot[1]);
    }
  }
}

// Which closed pieces lie inside which: the boxes narrow it down, then the
// first point of each piece inside a box is tested against the points of
// the pieces that may hold others. Those points come from the first read,
// or, for pieces it could not keep, from a second read of their lines.
void find_cut_outs(InputFile& source, size_t first_line, size_t end_line,
                   const std::vector<ClosedPiece>& pieces, const KeptPoints& kept, OutlinePlan& plan) {
  const std::vector<std::pair<size_t, size_t>> pairs = box_pairs(pieces);
  if (pairs.empty()) return;
  std::vector<bool> container(pieces.size(), false);
  for (const auto& pair : pairs) container[pair.first] = true;
  std::vector<size_t> again_lines;  // of containers whose points were not kept, in order
  for (size_t n = 0; n < pieces.size(); ++n)
    if (container[n] && pieces[n].form == kPointsNotKept) again_lines.push_back(pieces[n].line);

  std::vector<std::vector<std::int64_t>> points;
  if (!again_lines.empty()) {
    // Only the lines of those pieces are read again: each from its move,
    // which gives its first point, up to the move of the next closed piece.
    std::vector<size_t> until(again_lines.size(), end_line);
    for (size_t n = 0, k = 0; n < again_lines.size(); ++n) {
      while (k < pieces.size() && pieces[k].line <= again_lines[n]) ++k;
      if (k < pieces.size()) until[n] = pieces[k].line;
    }
    std::vector<ClosedPiece> again;
    PieceTracker tracker{plan.format, again, &again_lines, &points};
    tracker.keep_closed = false;
    rewind_input(source);
    size_t next = 0;
    size_t k = 0;  // the line shown
    each_line(source, [&](std::string_view line, bool in_buffer) {
      const size_t at = k++;
      if (at >= end_line) return false;
      if (at < first_line || at < again_lines[next]) return true;
      if (at >= until[next]) {
        ++next;
        if (next >= again_lines.size()) return false;
        if (at < again_lines[next]) return true;
      }
      PlainMove move;
      if (in_buffer && read_plain_move(line, move))
        tracker.plain_line(move, at);
      else
        tracker.line(line, at);
      return true;
    });
    if (points.size() != again_lines.size()) return;
  }

  std::vector<unsigned> depth(pieces.size(), 0);
  std::vector<std::int64_t> polygon;
  size_t polygon_of = pieces.size();  // the piece whose points `polygon` holds
  for (const auto& [a, b] : pairs) {
    // Copied in the order they are drawn, a contour can only be cleared
    // from what was drawn before it.
    if (pieces[a].line >= pieces[b].line) continue;
    const std::vector<std::int64_t>* outer = &polygon;
    if (pieces[a].form == kPointsNotKept) {
      outer = &points[static_cast<size_t>(
          std::lower_bound(again_lines.begin(), again_lines.end(), pieces[a].line) -
          again_lines.begin())];
    } else if (polygon_of != a) {
      kept_polygon(pieces[a], kept, polygon);
      polygon_of = a;
    }
    if (inside_points(pieces[b].x, pieces[b].y, *outer)) ++depth[b];
  }
  for (size_t n = 0; n < pieces.size(); ++n)
    if (depth[n] % 2 == 1) plan.clear_lines.push_back(pieces[n].line);
  std::sort(plan.clear_lines.begin(), plan.clear_lines.end());
}

// True when a data block gives a coordinate (X, Y, I or J with a number).
bool gives_coordinates(std::string_view line) {
  if (line.empty() || line[0] == '%' || begins_with(line, "G04")) return false;
  for (size_t pos = 0; pos + 1 < line.size(); ++pos) {
    const char c = line[pos];
    const char next = line[pos + 1];
    if ((c == 'X' || c == 'Y' || c == 'I' || c == 'J') &&
        (is_digit(next) || next == '-' || next == '+'))
      return true;
  }
  return false;
}

// Reads the whole source once (it is rewound afterwards) and finds its parts.
void plan_outline(InputFile& source, OutlinePlan& plan) {
  size_t first_moin = kNoLine, first_momm = kNoLine, first_definition = kNoLine;
  size_t first_select = kNoLine, first_drawing = kNoLine;
  // The ends of the drawing after a "G54D" line and after the first drawing line.
  size_t marker_after_select = kNoLine, m02_after_select = kNoLine;
  size_t marker_after_drawing = kNoLine, m02_after_drawing = kNoLine;
  std::vector<ClosedPiece> closed_pieces;
  KeptPoints kept_points;
  kept_points.slots = std::make_unique_for_overwrite<std::int32_t[]>(kKeptPointSlots);
  kept_points.capacity = kKeptPointSlots;
  PieceTracker pieces{plan.format, closed_pieces};
  pieces.kept = &kept_points;
  size_t tracking_end = kNoLine;
  bool coordinates_seen = false;
  size_t k = 0;  // the line shown
  // Every line but the plain moves of a started drawing.
  auto other_line = [&](std::string_view line, size_t at) __attribute__((noinline)) {
    // Most lines are coordinates: they hold no statement and no mark. Once
    // the drawing has started they only go to the tracker, until its end.
    const bool coordinates = !line.empty() && (line[0] == 'X' || line[0] == 'Y');
    if (coordinates) coordinates_seen = true;
    if (first_drawing != kNoLine && coordinates && tracking_end != kNoLine) return;
    bool select = false, marker = false, m02 = false;
    const bool drawing = coordinates || starts_drawing(line);
    if (!coordinates) {
      const GerberFormat before = plan.format;
      if (!note_format_line(line, plan.format, plan.format_given, plan.units_given))
        plan.refused = true;
      // Coordinates before any statement were read in the original format
      // and inches, which a later statement may not change.
      if (coordinates_seen && !same_numbers(before, plan.format)) plan.refused = true;
      if (!coordinates_seen && gives_coordinates(line)) coordinates_seen = true;
      if (plan.format_given && plan.format_line == kNoLine) plan.format_line = at;
      if (plan.units_given && plan.units_line == kNoLine) plan.units_line = at;
      if (first_moin == kNoLine && contains(line, "MOIN")) first_moin = at;
      if (first_momm == kNoLine && contains(line, "MOMM")) first_momm = at;
      select = contains(line, "G54D");
      marker = contains(line, kDrawPartsMarker);
      m02 = begins_with(line, "M02");
    }
    if (first_definition == kNoLine && (begins_with(line, "%AD") || select || drawing))
      first_definition = at;
    if (first_select != kNoLine) {
      if (marker && marker_after_select == kNoLine) marker_after_select = at;
      if (m02 && m02_after_select == kNoLine) m02_after_select = at;
    }
    if (first_drawing != kNoLine) {
      if (marker && marker_after_drawing == kNoLine) marker_after_drawing = at;
      if (m02 && m02_after_drawing == kNoLine) m02_after_drawing = at;
      if ((marker || m02) && tracking_end == kNoLine) tracking_end = at;
      if (tracking_end == kNoLine) pieces.line(line, at);
    }
    if (first_select == kNoLine && select) first_select = at;
    if (first_drawing == kNoLine && drawing) {
      first_drawing = at;
      pieces.line(line, at);
    }
  };
  each_line(source, [&](std::string_view line, bool in_buffer) {
    const size_t at = k++;
    PlainMove move;
    if (in_buffer && first_drawing != kNoLine && read_plain_move(line, move)) {
      coordinates_seen = true;
      if (tracking_end == kNoLine) pieces.plain_line(move, at);
      return true;
    }
    other_line(line, at);
    return true;
  });
  pieces.end_piece();
  plan.read_failed = source.failed;
  plan.closed_as_drawn = pieces.closed;
  for (const ClosedPiece& p : closed_pieces)
    plan.closed_area = plan.closed_area || (p.min_x < p.max_x && p.min_y < p.max_y);
  if (plan.closed_as_drawn)
    find_cut_outs(source, first_drawing, tracking_end, closed_pieces, kept_points, plan);
  plan.header_end = first_moin != kNoLine   ? first_moin + 1
                    : first_momm != kNoLine ? first_momm + 1
                    : first_definition != kNoLine ? first_definition
                                                  : kNoLine;
  plan.select_mark = first_select != kNoLine;
  if (plan.select_mark) {
    plan.drawing_start = first_select + 1;
    plan.drawing_end = marker_after_select != kNoLine ? marker_after_select : m02_after_select;
  } else {
    plan.drawing_start = first_drawing;
    plan.drawing_end = marker_after_drawing != kNoLine ? marker_after_drawing : m02_after_drawing;
  }
  // The drawing is read again from the start; a file that cannot go back
  // there cannot be converted.
  plan.rewind_failed = !rewind_input(source);
  if (plan.rewind_failed) plan.read_failed = true;
}

// The outline conversion and both masks read the same outline source, and
// working out its parts and cut-outs costs more than copying it. So the plan
// is made once per run and kept with the job. A plan that a read error cut
// short is not kept.
void plan_outline_once(JobSettings& job, InputFile& source, OutlinePlan& plan) {
  if (job.outline_plan) {
    plan = *job.outline_plan;
    return;
  }
  plan_outline(source, plan);
  if (!plan.read_failed) job.outline_plan = std::make_shared<const OutlinePlan>(plan);
}

// ---------------------------------------------------------------- as drawn

// True when the line holds a move "D02" (looked for only when `moves_split`),
// a select "G54D" or the Draw Parts marker: one pass over the line for what
// would otherwise be three searches.
bool outline_special(std::string_view line, bool moves_split) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == 'D') {
      if (moves_split && line.substr(i, 3) == "D02") return true;
    } else if (line[i] == 'G') {
      std::string_view rest = line.substr(i);
      if (begins_with(rest, "G54D") || begins_with(rest, kDrawPartsMarker)) return true;
    }
  }
  return false;
}

// The operation (1 to 3) of a line that holds no "G" after an optional
// "G01" in front and no "D" before the "D0n*" that ends it; 0 for any other
// line. Such a line holds no select and no marker, and a move "D02" only at
// its end. Reads up to seven bytes past the line: for lines in the buffer.
[[gnu::always_inline]] inline int plain_operation(std::string_view line) {
  const size_t front = begins_with(line, "G01") ? 3 : 0;
  if (line.size() < front + 4) return 0;
  const char* tail = line.data() + line.size() - 4;
  if (tail[0] != 'D' || tail[1] != '0' || tail[2] < '1' || tail[2] > '3' || tail[3] != '*')
    return 0;
  if (!lacks_bytes(line.data() + front, line.size() - front - 4, 'G', 'D')) return 0;
  return tail[2] - '0';
}

// Writes "%u" of `value`.
void put_unsigned(OutputFile& target, unsigned value) {
  char* at = reserve_output(target, 10);
  if (at == nullptr) return put_format(target, "%u", value);
  target.used += static_cast<size_t>(coords_detail::format_digits(at, value) - at);
}

// "G37*\nG04 End outline <region> *\n", closing a region.
void put_region_end(OutputFile& target, unsigned region) {
  put(target, "G37*\nG04 End outline ");
  put_unsigned(target, region);
  put(target, " *\n");
}

// The outline drawing as drawn: a move after the first written line closes
// the region and opens the next (before anything else about the line is
// looked at, so a move on the select or end line still splits), selects are
// dropped, the end line (the Draw Parts marker or M02) ends the drawing, and
// every other line is written without a "G01" prefix.
struct OutlineDrawing {
  size_t line_number = 0;  // of the next line shown
  size_t end_line = kNoLine;  // kNoLine: the drawing runs to the end of the file
  unsigned region = 1;
  bool written = false;
  const std::vector<size_t>* clear_lines = nullptr;  // moves that start cut-outs, in order
  size_t next_clear = 0;
  bool clear = false;     // the region written is a cut-out
  bool split = false;     // this line closes the region
  bool ending = false;    // this line ends the drawing
  std::string_view rest;  // what is written of the line; no data when nothing

  // Whether the region this line starts is a cut-out.
  bool starts_cut_out(size_t line) {
    const std::vector<size_t>& lines = *clear_lines;
    while (next_clear < lines.size() && lines[next_clear] < line) ++next_clear;
    return next_clear < lines.size() && lines[next_clear] == line;
  }

  [[gnu::always_inline]] LineAction look(std::string_view line, bool in_buffer) {
    split = false;
    ending = line_number++ == end_line;
    // Nearly every line is a plain draw or move: answered without the
    // searches, with what they would find.
    if (in_buffer && !ending) {
      const int operation = plain_operation(line);
      if (operation != 0) {
        const bool keep_whole = line[0] != 'G';
        rest = keep_whole ? line : line.substr(3);
        split = written && operation == 2;
        written = true;
        return keep_whole && !split ? LineAction::kKeep : LineAction::kReplace;
      }
    }
    return look_other(line);
  }

  [[gnu::noinline]] LineAction look_other(std::string_view line) {
    const bool keep_whole = !begins_with(line, "G01");
    rest = keep_whole ? line : line.substr(3);
    // One pass tells whether the line needs any of the three searches.
    if (!ending && !outline_special(line, written)) {
      written = true;
      return keep_whole ? LineAction::kKeep : LineAction::kReplace;
    }
    split = written && contains(line, "D02");
    if (!ending && contains(line, "G54D")) {
      rest = std::string_view();
      return LineAction::kReplace;
    }
    if (ending) return LineAction::kEnd;
    written = true;
    return LineAction::kReplace;
  }

  void replace(OutputFile& target) {
    if (split) {
      const bool cut_out = starts_cut_out(line_number - 1);
      put_region_end(target, region);
      if (cut_out == clear) {
        put(target, "\nG04 Begin outline ");
      } else {
        // A cut-out is cleared from the board drawn before it.
        clear = cut_out;
        put(target, clear ? "\n%LPC*%\nG04 Begin outline " : "\n%LPD*%\nG04 Begin outline ");
      }
      ++region;
      put_unsigned(target, region);
      put(target, " *\nG36*\n");
    }
    if (ending) {
      put_format(target, "G37*\nG04 End outline %u *\n", region);
      if (clear) put_format(target, "%s\n", "%LPD*%");
    } else if (rest.data() != nullptr)
      put_line(target, rest);
  }
};

// ---------------------------------------------------------------- contours

// The pieces of `open` (drawing indices) as runs drawn end to end.
std::vector<Contour> open_pieces(const std::vector<Segment>& drawing,
                                 const std::vector<size_t>& open) {
  std::vector<Contour> pieces;
  for (size_t n = 0; n < open.size(); ++n) {
    const size_t k = open[n];
    const bool continues = n > 0 && open[n - 1] + 1 == k && drawing[k - 1].x1 == drawing[k].x0 &&
                           drawing[k - 1].y1 == drawing[k].y0;
    if (!continues) pieces.push_back({});
    pieces.back().segments.push_back(drawing[k]);
  }
  return pieces;
}

// One region per closed contour, the board first; each cut-out (odd depth)
// in clear polarity, so it shows as a hole, an island inside it dark again.
// Pieces that close nothing follow the board as regions of their own.
ConversionStatus write_contours(const ContourSet& set, const std::vector<Segment>& drawing,
                                const GerberFormat& format, bool single_quadrant_after,
                                OutputFile& target) {
  std::vector<const Contour*> order;
  const std::vector<Contour> open = open_pieces(drawing, set.open);
  for (const Contour& c : set.contours)
    if (c.depth == 0) order.push_back(&c);
  for (const Contour& c : open) order.push_back(&c);
  for (const Contour& c : set.contours)
    if (c.depth > 0) order.push_back(&c);
  bool clear = false;
  unsigned region = 0;
  for (const Contour* c : order) {
    std::string body;
    if (!write_contour(*c, format, single_quadrant_after, body)) return kParseError;
    ++region;
    if (region > 1) put(target, "\n");
    if (clear != (c->depth % 2 == 1)) {
      clear = !clear;
      put_format(target, "%s\n", clear ? "%LPC*%" : "%LPD*%");
    }
    put_format(target, region == 1 ? "G04 Begin outline %u *\n\nG36*\n" : "G04 Begin outline %u *\nG36*\n",
               region);
    put(target, body);
    put_format(target, "G37*\nG04 End outline %u *\n", region);
  }
  if (clear) put_format(target, "%s\n", "%LPD*%");
  return kDone;
}

// Reads the rest of the source from where it stands into one text.
std::string rest_of(InputFile& source) {
  std::string text;
  std::string_view line;
  while (read_line(source, line)) {
    text.append(line);
    text += '\n';
  }
  return text;
}

void skip_lines(InputFile& source, size_t count) {
  std::string_view line;
  for (size_t k = 0; k < count && read_line(source, line); ++k) {
  }
}

// Units of the format to the inch.
double units_per_inch(const GerberFormat& format) {
  double units = format.units == GerberUnits::kMillimetre ? 25.4 : 1;
  for (unsigned k = 0; k < format.x_decimal; ++k) units *= 10;
  return units;
}

// A length in units of `from` as the outline file gives its numbers: in its
// units, with its decimals.
std::string in_file_units(double value, const GerberFormat& from, const GerberFormat& file) {
  double inches = value / units_per_inch(from);
  const double scaled = file.units == GerberUnits::kMillimetre ? inches * 25.4 : inches;
  std::string text(64, '\0');
  const int length = std::snprintf(text.data(), text.size(), "%.*f",
                                   static_cast<int>(std::min(file.x_decimal, 9u)), scaled);
  text.resize(length > 0 ? std::min(static_cast<size_t>(length), text.size() - 1) : 0);
  return text;
}

// Tells the user, once per run, of each gap closed in the outline and of an
// outline that encloses nothing.
void report_outline(JobSettings& job, const OutlinePlan& plan, const PlanarBoard& board,
                    bool encloses, const GerberFormat& format) {
  if (job.outline_reported) return;
  job.outline_reported = true;
  const char* units = plan.format.units == GerberUnits::kMillimetre ? "mm" : "in";
  if (!encloses) {
    std::printf("\n\nWarning: outline \"%s\" encloses no area, written as drawn.\n",
                job.outline_source.c_str());
    return;
  }
  for (const OutlineGap& gap : board.gaps) {
    auto at = [&](std::int64_t v) {
      return in_file_units(static_cast<double>(v), format, plan.format);
    };
    std::printf("\n\nWarning: outline \"%s\": gap of %s %s closed from (%s, %s) to (%s, %s).\n",
                job.outline_source.c_str(), in_file_units(gap.length, format, plan.format).c_str(),
                units, at(gap.x0).c_str(), at(gap.y0).c_str(), at(gap.x1).c_str(),
                at(gap.y1).c_str());
  }
}

// The dark polarity statement and the board regions of a planned outline
// whose first `lines_read` lines have been read. The drawing is copied as drawn when the original exporter's
// select starts it and its pieces need no joining, nothing lies inside
// anything else, and its numbers mean the same in the target; otherwise it
// is read as segments and written as contours in the target format.
ConversionStatus write_regions(JobSettings& job, InputFile& source, const OutlinePlan& plan,
                               size_t lines_read, const GerberFormat& target_format,
                               bool single_quadrant_after, OutputFile& target) {
  if (plan.refused) return kParseError;
  if (plan.rewind_failed) return kPrematureEof;
  const bool ends = plan.drawing_end != kNoLine;
  if (!plan.select_mark && !ends) return kPrematureEof;
  put_format(target, "\n%s\n\n", "%LPD*%");
  bool as_drawn = plan.select_mark &&
                  (!ends || (plan.closed_as_drawn && same_numbers(plan.format, target_format)));
  std::vector<Segment> drawing;
  ContourSet set;
  if (as_drawn && ends && !plan.closed_area)
    report_outline(job, plan, PlanarBoard{}, false, target_format);
  if (!as_drawn) {
    rewind_input(source);
    std::string text = rest_of(source);
    const bool read = read_outline_drawing(text, target_format, drawing) == kDone;
    std::string().swap(text);  // the segments hold what is needed of it
    const bool copyable = plan.select_mark && same_numbers(plan.format, target_format);
    // What the segment reader cannot follow, the original exporter's
    // drawing still carries line by line.
    if (!read && !copyable) return kParseError;
    if (read) build_contours(drawing, set);
    bool nested = false;
    for (const Contour& c : set.contours) nested = nested || c.depth > 0;
    as_drawn = copyable && (!read || (set.joined == 0 && !nested));
    rewind_input(source);
    lines_read = 0;
    if (read) {
      // The board comes from what the strokes enclose, whatever their
      // order, when that finds more areas than joining pieces end to end
      // does, or when strokes cross, touch or retrace one another. Otherwise
      // the pieces are written as before: joined, or as drawn.
      PlanarBoard board;
      build_planar_board(drawing, units_per_inch(target_format), board);
      const size_t areas = board.set.contours.size();
      const bool planar = areas > 0 && (areas > set.contours.size() || board.crossing);
      if (planar || set.contours.empty())
        report_outline(job, plan, board, areas > 0 || !set.contours.empty(), target_format);
      if (planar)
        return write_contours(board.set, drawing, target_format, single_quadrant_after, target);
    }
  }
  if (!as_drawn) return write_contours(set, drawing, target_format, single_quadrant_after, target);
  if (lines_read > plan.drawing_start) {
    rewind_input(source);
    lines_read = 0;
  }
  skip_lines(source, plan.drawing_start - lines_read);
  put_format(target, "G04 Begin outline %u *\n\nG36*\n", 1u);
  OutlineDrawing rule;
  rule.clear_lines = &plan.clear_lines;
  rule.line_number = plan.drawing_start;
  rule.end_line = plan.drawing_end;
  return drive_lines(source, target, rule) ? kDone : kPrematureEof;
}

// ---------------------------------------------------------------- header

// The header: copied up to its last line, with the comment before the format
// line.
struct OutlineHeader {
  const JobSettings& job;
  size_t lines_left;
  std::string_view line;
  bool comment = false;

  LineAction look(std::string_view text, bool) {
    line = text;
    comment = contains(text, "%FSLA");
    const bool last = --lines_left == 0;
    if (!comment && !last) return LineAction::kKeep;
    return last ? LineAction::kEnd : LineAction::kReplace;
  }
  void replace(OutputFile& target) const {
    if (comment) put_converted_comment(job, target);
    put_line(target, line);
  }
};

}  // namespace

void put_converted_comment(const JobSettings& job, OutputFile& target) {
  put_format(target, "G04 Converted by Quorlan Version %1.2lf%c on %s *\n\n", kVersion, kRevision,
             job.run_stamp.c_str());
}

bool starts_drawing(std::string_view line) {
  size_t pos = 0;
  // Mode codes in front ("G01", "G54") do not decide; a comment never starts it.
  while (pos < line.size() && line[pos] == 'G') {
    size_t end = pos + 1;
    unsigned code = 0;
    for (; end < line.size() && is_digit(line[end]); ++end)
      if (code < 1000) code = code * 10 + static_cast<unsigned>(line[end] - '0');
    if (end == pos + 1 || code == 4) return false;
    pos = end;
  }
  if (pos >= line.size()) return false;
  const char c = line[pos];
  if (c == 'X' || c == 'Y' || c == 'I' || c == 'J') return true;
  if (c != 'D') return false;
  // An operation code alone ("G70D02*") draws nothing new.
  unsigned code = 0;
  for (size_t k = pos + 1; k < line.size() && is_digit(line[k]); ++k)
    if (code < 1000) code = code * 10 + static_cast<unsigned>(line[k] - '0');
  return code >= 10;
}

namespace {

// False when an extended command holds a statement that places or moves the
// image (see statement_moves_image) or a step and repeat: the board regions
// written beside it could not follow. A macro's body is not looked at.
bool statement_carried(std::string_view command) {
  size_t start = 1;
  while (start < command.size()) {
    size_t end = command.find_first_of("*%", start);
    if (end == std::string_view::npos) end = command.size();
    std::string_view body = command.substr(start, end - start);
    while (!body.empty() && (body.front() == ' ' || body.front() == '\t' || body.front() == '\n'))
      body.remove_prefix(1);
    if (body.substr(0, 2) == "AM") return true;
    if (statement_moves_image(body)) return false;
    if (body.substr(0, 2) == "SR" && !closes_step_repeat(body)) return false;
    if (end >= command.size() || command[end] == '%') break;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool note_format_line(std::string_view line, GerberFormat& format, bool& format_given,
                      bool& units_given) {
  if (line.empty()) return true;
  if (line[0] == '%' || contains(line, "%")) {
    const size_t fs = line.find("%FS");
    if (fs != std::string_view::npos) {
      const size_t star = line.find('*', fs);
      GerberFormat read = format;
      if (star != std::string_view::npos && parse_format_statement(line.substr(fs + 1, star - fs - 1), read)) {
        if (read.incremental) return false;
        format = read;
        format_given = true;
      }
    }
    if (contains(line, "%MOIN")) {
      format.units = GerberUnits::kInch;
      units_given = true;
    } else if (contains(line, "%MOMM")) {
      format.units = GerberUnits::kMillimetre;
      units_given = true;
    }
    if (contains(line, "%IPNEG")) return false;
    if (line[0] == '%' && !statement_carried(line)) return false;
  } else if (line[0] == 'G' && line.size() >= 3 && line[1] == '7') {
    if (line[2] == '0') format.units = GerberUnits::kInch;
    if (line[2] == '1') format.units = GerberUnits::kMillimetre;
    if (line[2] == '0' || line[2] == '1') units_given = true;
  } else if (begins_with(line, "G91")) {
    return false;
  }
  return true;
}

ConversionStatus emit_board_regions(JobSettings& job, InputFile& outline,
                                    const GerberFormat& target_format, bool single_quadrant_after,
                                    OutputFile& target) {
  OutlinePlan plan;
  plan_outline_once(job, outline, plan);
  return write_regions(job, outline, plan, 0, target_format, single_quadrant_after, target);
}

ConversionStatus convert_outline(JobSettings& job) {
  InputFile source;
  if (!open_source(job.outline_source, source)) return kSourceMissing;
  source.commands = true;
  OutlinePlan plan;
  plan_outline_once(job, source, plan);
  if (plan.refused) return kParseError;
  return write_new_file(job, job.new_outline, [&](OutputFile& target) {
    if (plan.rewind_failed) return kPrematureEof;
    // A source without an end goes on to the regions at its end, which then
    // find nothing and report it.
    size_t lines_read = 0;
    if (plan.header_end > 0) {
      OutlineHeader header{job, plan.header_end, {}};
      lines_read = drive_lines(source, target, header) ? plan.header_end : kNoLine;
    }
    // Files whose format or units stand after their header, or nowhere, say
    // them here, so the regions are read in the numbers they are written in
    // (a file that states no format is read in the original exporter's,
    // which viewers do not all take; inches they do). The original
    // exporter's header holds both.
    if (plan.format_line == kNoLine || plan.format_line >= lines_read) {
      put_converted_comment(job, target);
      const GerberFormat& f = plan.format;
      put_format(target, "%%FS%cAX%u%uY%u%u*%%\n", f.zeros == ZeroOmission::kLeading ? 'L' : 'T',
                 f.x_integer, f.x_decimal, f.y_integer, f.y_decimal);
    }
    if (plan.units_line != kNoLine && plan.units_line >= lines_read)
      put(target, plan.format.units == GerberUnits::kInch ? "%MOIN*%\n" : "%MOMM*%\n");
    put(target, "G90*\n");
    if (!plan.select_mark && plan.drawing_end == kNoLine) {
      // Nothing starts or ends a drawing: the region it would be in is left open.
      put_format(target, "\n%s\n\nG04 Begin outline %u *\n\nG36*\n", "%LPD*%", 1u);
      return kPrematureEof;
    }
    const ConversionStatus status =
        write_regions(job, source, plan, lines_read, plan.format, false, target);
    if (status != kDone) return status;
    put(target, "\nM00*\nM02*\n");
    return kDone;
  });
}
