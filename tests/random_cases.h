// Random and awkward cases for the tests that compare the fast paths with the
// C library and with plain models: a fixed-seed generator, the texts where
// numbers start, and a collector of mismatches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/job_settings.h"
#include "convert/files.h"

// The raw output of the 64-bit Mersenne Twister is fixed by the standard, so
// the cases are the same on every run and every library.
struct Random {
  std::mt19937_64 engine{0x51C0FFEEu};
  size_t below(size_t n) { return static_cast<size_t>(engine() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  std::string pick(const std::vector<std::string>& texts) { return texts[below(texts.size())]; }
  std::string digits(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += static_cast<char>('0' + below(10));
    return text;
  }
};

// Collects what went wrong and reports the first few, so a broken fast path
// does not drown the log.
struct Mismatches {
  std::vector<std::string> seen;
  size_t count = 0;
  void add(const std::string& what) {
    if (seen.size() < 10) seen.push_back(what);
    ++count;
  }
  void report(const char* what) const {
    std::string examples;
    for (const std::string& s : seen) examples += "\n  " + s;
    EXPECT_EQ(count, 0u) << what << " mismatches, for example:" << examples;
  }
};

inline std::string shown(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out + "\"";
}

inline std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

// Texts where "%lf" and "%u" start reading: every form they accept, stop at or
// refuse, weighted toward the plain numbers of drawing files.
inline std::string random_number(Random& r) {
  static const std::vector<std::string> kSigns = {"",   "",   "",   "",   "-",  "+",     " ",
                                                  "\t", " -", "- ", "+-", "\n", "\v\f\r"};
  static const std::vector<std::string> kSpecial = {"inf",
                                                    "INF",
                                                    "-inf",
                                                    "infinity",
                                                    "Infinity",
                                                    "infinit",
                                                    "nan",
                                                    "NaN",
                                                    "-nan",
                                                    "nan(1)",
                                                    "nanx",
                                                    ".",
                                                    "-.",
                                                    "+.",
                                                    "1e",
                                                    "1e+",
                                                    "1E-",
                                                    "0x",
                                                    "0X",
                                                    "0x.",
                                                    "0xg",
                                                    "00x1",
                                                    "0x1p",
                                                    "0x1p-3",
                                                    "0x1.8p1",
                                                    "0xABCDEFp-10",
                                                    "1e400",
                                                    "-1e400",
                                                    "1e-400",
                                                    "4.9e-324",
                                                    "2.2250738585072014e-308",
                                                    "1..2",
                                                    "1.2.3",
                                                    "e5",
                                                    "",
                                                    "x",
                                                    "-",
                                                    "+",
                                                    "0",
                                                    "-0",
                                                    "+0",
                                                    "0.0",
                                                    "-0.0",
                                                    "00000000",
                                                    "0000000000000000001"};
  std::string text = r.pick(kSigns);
  switch (r.below(10)) {
    case 0:
    case 1:
    case 2:  // whole numbers around the eight-at-a-time boundaries
      text += r.digits(1 + r.below(r.chance(80) ? 9 : 18));
      break;
    case 3:  // decimals
      text += r.digits(r.below(9)) + "." + r.digits(r.below(9));
      break;
    case 4:  // around the 15 significant digits that are converted directly
      text += r.digits(1 + r.below(8)) + "." + r.digits(5 + r.below(12));
      break;
    case 5:  // exponents, complete or not
      // Appended part by part: a chain of + would leave the order of the
      // draws to the compiler, and GCC 12 at -O3 warns falsely about
      // overlapping copies in "." + string.
      text += r.digits(1 + r.below(4));
      if (r.chance(50)) {
        text += '.';
        text += r.digits(r.below(4));
      }
      text += r.chance(50) ? "e" : "E";
      text += r.pick({"", "+", "-"});
      text += r.digits(r.below(4));
      break;
    case 6:  // hexadecimal
      text += r.pick({"0x", "0X"}) + r.pick({"", "1", "A", "ff", "1.8", "DEAD.BEEF"}) +
              r.pick({"", "p", "p3", "P-2", "p+"});
      break;
    case 7:  // very long digit strings
      text += r.digits(16 + r.below(400));
      if (r.chance(50)) {
        text += '.';
        text += r.digits(r.below(30));
      }
      break;
    default:
      text += r.pick(kSpecial);
      break;
  }
  return text;
}

// What may follow a number, the bytes next to the digits included.
inline std::string random_tail(Random& r) {
  return r.pick({"",  "",  "Y", "D",    "*",    "x",       "X",    "e",    "E",
                 ".", "5", " ", "\t",   "abc",  "Y12D01*", "D02*", "C0.5", "p1",
                 "n", "/", ":", "\x7f", "\x80", "\xb9",    "\xba", "\xff", "@"});
}

// Whether "%u" reads the text at `start` as a number that fits 32 bits. The
// scanner refuses the others on purpose: the C library would wrap them.
enum class UnsignedText { kNone, kInRange, kOutOfRange };
inline UnsignedText classify_unsigned(const std::string& text, size_t start) {
  size_t p = start;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p >= text.size() || text[p] < '0' || text[p] > '9') return UnsignedText::kNone;
  std::uint64_t value = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p)
    value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(text[p] - '0'), 1ull << 40);
  if ((negative && value != 0) || value > UINT_MAX) return UnsignedText::kOutOfRange;
  return UnsignedText::kInRange;
}

// How a coordinate moves, as the conversions define it: the offset added in
// inches, then plus 0.5 and truncated toward zero on the magnitude.
inline bool reference_shift(double coordinate, double offset, int& result) {
  double moved = (coordinate / 10000.0 + offset) * 10000.0;
  double rounded = moved >= 0 ? std::trunc(moved + 0.5) : -std::trunc(-moved + 0.5);
  if (!std::isfinite(rounded) || rounded < INT_MIN || rounded > INT_MAX) return false;
  result = static_cast<int>(rounded);
  return true;
}

// A draw line as the drilled copies move it, with sscanf and printf: a "G01"
// prefix dropped, "X%lfY%lfD%u" moved and written "X%dY%dD%02u*", anything
// that does not read whole (or whose D code does not fit) left as it is.
inline std::string reference_draw(const Offset& offset, const std::string& line) {
  std::string draw = line.rfind("G01", 0) == 0 ? line.substr(3) : line;
  double x = 0.0;
  double y = 0.0;
  unsigned d = 0;
  int code_at = -1;
  if (std::sscanf(draw.c_str(), "X%lfY%lfD%n", &x, &y, &code_at) != 2 || code_at < 0) return line;
  if (std::sscanf(draw.c_str() + code_at, "%u", &d) != 1 ||
      classify_unsigned(draw, static_cast<size_t>(code_at)) != UnsignedText::kInRange)
    return line;
  int new_x = 0;
  int new_y = 0;
  if (!reference_shift(x, offset.x, new_x) || !reference_shift(y, offset.y, new_y)) return line;
  return format_text("X%dY%dD%02u*", new_x, new_y, d);
}

inline std::string random_coordinate(Random& r) {
  if (r.chance(80)) return r.pick({"", "", "", "", "-", "+"}) + r.digits(1 + r.below(8));
  return random_number(r);
}

inline std::string random_code(Random& r) {
  if (r.chance(80)) return r.pick({"01", "02", "03", "1", "2", "3", "10", "11", "99", "100"});
  return r.pick({"", "-1", "-0", " 2", "+3", "x", "4294967295", "4294967296", "12345678",
                 "123456789012", "0000000002", "07junk"});
}

inline std::string random_draw(Random& r) {
  std::string line = r.chance(25) ? "G01" : "";
  // Appended, not "X" + ..., for the reason given in random_number.
  if (r.chance(92)) {
    line += 'X';
    line += random_coordinate(r);
  }
  if (r.chance(92)) {
    line += 'Y';
    line += random_coordinate(r);
  }
  if (r.chance(92)) {
    line += 'D';
    line += random_code(r);
  }
  return line + r.pick({"*", "*", "*", "*", "", "*junk", " *", "I5J5D01*"});
}
