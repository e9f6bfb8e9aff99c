// Converted drawings, outlines and masks compared line by line with a plain
// model of the Gerber command reader (blocks, extended commands, line ends,
// carriage returns, blanks) on random drawings placed at every position
// relative to the reader's buffer.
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

// The commands read_line returns for a Gerber file: a data block up to its
// '*' (a '%' ends it early unless it is a comment), an extended command from
// '%' to '%' with its inner line ends as line feeds; line ends inside a
// command are taken out of a data block and blanks after them skipped; a
// data block holding M00 or M02 after other words is cut before it; after a
// command, blanks up to the line end go with it and the line end is used up.
// A line end is CR LF, LF or a carriage return alone.
// Empty lines are empty commands; leading blanks and tabs are skipped.
std::vector<std::string> reference_lines(const std::string& content) {
  const size_t n = content.size();
  auto line_end = [&](size_t k) { return content[k] == '\n' || content[k] == '\r'; };
  auto past_line_end = [&](size_t k) {
    return k + (content[k] == '\r' && k + 1 < n && content[k + 1] == '\n' ? 2 : 1);
  };
  auto blank = [&](size_t k) { return k < n && (content[k] == ' ' || content[k] == '\t'); };
  auto digit = [&](size_t k) { return k < n && std::isdigit(uint8_t(content[k])); };
  std::vector<std::string> commands;
  size_t i = 0;
  while (i < n) {
    while (blank(i)) ++i;
    if (i >= n) {
      commands.emplace_back();
      break;
    }
    if (line_end(i)) {
      i = past_line_end(i);
      commands.emplace_back();
      continue;
    }
    const bool extended = content[i] == '%';
    size_t g = i + 1;
    while (content[i] == 'G' && g < n && content[g] == '0') ++g;
    const bool comment = !extended && content[i] == 'G' && g < n && content[g] == '4' && !digit(g + 1);
    std::string text = extended ? "%" : "";
    size_t k = extended ? i + 1 : i;
    bool complete = false;
    bool cut = false;
    while (k < n) {
      const char c = content[k];
      if (line_end(k)) {
        if (extended) text += '\n';
        k = past_line_end(k);
        while (blank(k)) ++k;
        continue;
      }
      if (extended ? c == '%' : c == '*') {
        text += c;
        ++k;
        complete = true;
        break;
      }
      if (!extended && !comment && c == '%') break;
      if (!extended && !comment && c == 'M' && !text.empty()) {
        size_t e = k + 1;
        unsigned code = 0;
        while (digit(e) && code < 100) code = code * 10 + unsigned(content[e++] - '0');
        if (e > k + 1 && (code == 0 || code == 2)) {
          text += '*';
          cut = true;
          break;
        }
      }
      text += c;
      ++k;
    }
    if (complete && !cut) {
      size_t j = k;
      while (blank(j)) ++j;
      if (j >= n || line_end(j)) {
        text += content.substr(k, j - k);
        k = j < n ? past_line_end(j) : j;
      }
    }
    commands.push_back(text);
    i = k;
  }
  return commands;
}

// A drawing with everything the loops treat specially, at every position
// relative to the reader's buffer and its 64-byte scans: plain draws,
// selects, polarity, comments, blanks, carriage returns, long lines.
// Any other coordinate line as the drilled copies move it: each X and Y
// number moved by itself, I, J, codes and comments as they are. The line is
// kept whole when it is no data block, an X or Y has no plain number, a
// moved one does not fit, or a D or G code is no 32-bit number.
std::string reference_words(const Offset& offset, const std::string& line) {
  auto digit = [&line](size_t i) { return i < line.size() && std::isdigit(uint8_t(line[i])); };
  if (line.empty() || line.find('%') != std::string::npos) return line;
  if (std::string("XYIJD").find(line[0]) == std::string::npos && !(line[0] == 'G' && digit(1)))
    return line;
  std::string out;
  bool moved = false;
  size_t i = 0;
  while (i < line.size()) {
    if ((i == 0 || line[i - 1] == '*') && line.compare(i, 3, "G04") == 0) {
      out += line.substr(i);
      break;
    }
    const char c = line[i];
    size_t j = i + 1;
    if (j < line.size() && (line[j] == '+' || line[j] == '-')) ++j;
    size_t k = j;
    while (digit(k)) ++k;
    const std::string number = line.substr(i + 1, k - i - 1);
    if (c == 'X' || c == 'Y') {
      if (k == j || k - j > 18) return line;
      if (k < line.size() && line[k] != '*' && !(std::isupper(uint8_t(line[k])) && line[k] != 'E'))
        return line;
      long long value = std::strtoll(number.c_str(), nullptr, 10);
      int shifted = 0;
      if (value < INT_MIN || value > INT_MAX ||
          !reference_shift(double(value), c == 'X' ? offset.x : offset.y, shifted))
        return line;
      out += c + std::to_string(shifted);
      moved = true;
      i = k;
      continue;
    }
    if (k == j) {
      out += c;
      ++i;
      continue;
    }
    if ((c == 'D' || c == 'G') &&
        (number[0] == '-' || k - j > 10 || std::strtoull(number.c_str(), nullptr, 10) > UINT32_MAX))
      return line;
    out += c + number;
    i = k;
  }
  return moved ? out : line;
}

// The drawing lines of a drilled copy moved: full draws alone on their line
// in their compact form, any other coordinate line word by word, and so is a draw beginning
// with "G01" after a G02 or G03, whose "G01" must stay.
std::vector<std::string> reference_moves(const Offset& offset,
                                         const std::vector<std::string>& pieces) {
  std::vector<std::string> out;
  bool circular = false;
  bool settled = false;
  for (size_t p = 0; p < pieces.size();) {
    std::string line = pieces[p];
    const size_t count = 1;
    unsigned code = 0;
    for (size_t i = 1; line[0] == 'G' && i < line.size() && i < 4 && std::isdigit(uint8_t(line[i]));
         ++i)
      code = code * 10 + unsigned(line[i] - '0');
    const size_t star = line.find('*');
    const bool one_command = star == std::string::npos || star + 1 == line.size();
    std::string moved = line.rfind('%', 0) == 0 || (circular && code == 1) || !one_command
                            ? line
                            : reference_draw(offset, line);
    if (moved == line) moved = reference_words(offset, line);
    // The first line that draws, flashes or gives a coordinate, unless it
    // gives both without drawing, starts at the origin moved.
    bool has_x = false;
    bool has_y = false;
    unsigned operation = 0;
    for (size_t i = 0; !settled && i < line.size() && line[i] != '*' && line[0] != '%' &&
                       line.compare(0, 3, "G04") != 0;
         ++i) {
      size_t j = i + 1 < line.size() && (line[i + 1] == '+' || line[i + 1] == '-') ? i + 2 : i + 1;
      if (j >= line.size() || !std::isdigit(uint8_t(line[j]))) continue;
      if (line[i] == 'X') has_x = true;
      if (line[i] == 'Y') has_y = true;
      if (line[i] == 'D') {
        unsigned number = 0;
        for (size_t k = j; k < line.size() && std::isdigit(uint8_t(line[k])) && number < 100; ++k)
          number = number * 10 + unsigned(line[k] - '0');
        if (number >= 1 && number <= 3) operation = number;
      }
    }
    if (has_x || has_y || operation == 1 || operation == 3) {
      settled = true;
      if (!(has_x && has_y && operation != 1)) {
        int x = 0;
        int y = 0;
        reference_shift(0.0, offset.x, x);
        reference_shift(0.0, offset.y, y);
        // The line after the move is moved word by word and written whole.
        out.push_back(format_text("X%dY%dD02*", x, y));
        out.push_back(reference_words(offset, line));
        p += count;
        if (code == 1) circular = false;
        if (code == 2 || code == 3) circular = true;
        continue;
      }
    }
    out.push_back(moved);
    p += count;
    if (code == 1) circular = false;
    if (code == 2 || code == 3) circular = true;
  }
  return out;
}

std::string random_drawing(Random& r, size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) {
    std::string line;
    switch (r.below(20)) {
      case 0:
        line = r.pick({"G54D10*", "G54D11*", "%LPC*%", "%LPD*%", "G04 a note with blanks *", "",
                       "G01*", "G75*", "G03X100Y200I5J5D01*", "M01*", "MX1Y1D01*", "G01", "%LPX*%",
                       "X1\rY2D01*", "G9", "G01G01X1Y1D01*", "%LPC*%%LPD*%", "%LPD*%X1Y1D01*",
                       "%LP\nD*%"});
        break;
      case 1:  // lines about a piece long, or longer
        line = r.pick({"", "G01"}) + "X" + r.digits(240 + r.below(300)) + "Y1D01*";
        if (r.chance(50)) line.resize(250 + r.below(12));
        break;
      case 2:
        line = r.pick({"Y", "X"}) + random_coordinate(r) + "D01*";
        break;
      default:
        line = random_draw(r);
        break;
    }
    if (r.chance(5)) line = r.pick({" ", "\t", "  \t"}) + line;
    text += line + (r.chance(10) ? "\r\n" : "\n");
  }
  return text;
}

// Where the drawing of a converted file lies: after `before`, up to the last
// `after`.
std::string section(const std::string& file, const std::string& before, const std::string& after) {
  size_t start = file.find(before);
  size_t end = file.rfind(after);
  if (start == std::string::npos || end == std::string::npos || end < start + before.size())
    return "(not found)";
  return file.substr(start + before.size(), end - start - before.size());
}

void expect_same_lines(const std::string& actual, const std::string& expected, const char* what) {
  if (actual == expected) return;
  auto split = [](const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
  };
  std::vector<std::string> a = split(actual);
  std::vector<std::string> e = split(expected);
  size_t i = 0;
  while (i < a.size() && i < e.size() && a[i] == e[i]) ++i;
  ADD_FAILURE() << what << ": line " << i + 1 << " is " << (i < a.size() ? shown(a[i]) : "missing")
                << ", expected " << (i < e.size() ? shown(e[i]) : "none");
}

TEST(CoordsDiff, ConvertedDrawingsMatchLineByLineModel) {
  Random r;
  TempDir dir;
  const std::string drawing = random_drawing(r, 60000);  // about 1 MB: several buffer fills
  const std::string header =
      "G04 layer *\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n%LPD*%\n";
  // Lines after "M00*" are not used; they keep it away from the end of the
  // file, where the reader takes the slow way.
  std::string after = "M00*\n";
  for (int i = 0; i < 100; ++i) after += "X1Y1D02*\nX2Y2D01*\n";
  after += "M02*\n";
  dir.write("layer.gbr", header + drawing + after);
  dir.write("drill_file.drl", "M48\nINCH,LZ\nT1C0.035\n%\nG90\nT1\nX012345Y023456\nM30\n");
  dir.write(
      "board_outline.grb",
      "%FSLAX24Y24*%\n%MOIN*%\nG54D10*\nX0Y0D02*\nX100Y0D01*\nG04 -------------- Draw Parts\n");
  dir.write("top_solder_mask.grb", header + drawing + after);
  // Whole units both ways (moved as text), halves and a far offset (moved
  // through doubles).
  const std::vector<Offset> offsets = {
      {0.0, 0.0}, {0.5, -0.25}, {-0.7531, -999.9999}, {-0.00005, 0.00015}, {1e5, 0.0}};
  RunResult run = run_quorlan(
      dir.path(), {"N1", "N2", "N4", "Dlayer.gbr", "O0.5,-0.25", "Dlayer.gbr", "O-0.7531,-999.9999",
                   "Dlayer.gbr", "O-0.00005,0.00015", "Dlayer.gbr", "O1e5,0", "Dlayer.gbr"});
  ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;

  const std::vector<std::string> lines = reference_lines(drawing);
  size_t end = 0;
  while (end < lines.size() && lines[end].rfind("M00", 0) != 0) ++end;
  ASSERT_EQ(end, lines.size()) << "the drawing must not end early";

  const std::vector<std::string> copies = {"layer_drilled.gbr", "layer_drilledOf1.gbr",
                                           "layer_drilledOf2.gbr", "layer_drilledOf3.gbr",
                                           "layer_drilledOf4.gbr"};
  for (size_t c = 0; c < copies.size(); ++c) {
    std::string expected = "%LPD*%\n";
    for (const std::string& line : c == 0 ? lines : reference_moves(offsets[c], lines))
      expected += line + "\n";
    expect_same_lines(section(dir.read(copies[c]), "\nG90*\n", "\n%LPC*%\n"), expected,
                      copies[c].c_str());
  }

  std::string expected_mask;
  for (const std::string& line : lines) {
    if (line.rfind("%LP", 0) == 0) continue;
    expected_mask += (line.rfind("G01", 0) == 0 ? line.substr(3) : line) + "\n";
  }
  expect_same_lines(section(dir.read("top_smask_poly.gbr"), "\n%LPC*%\n\n", "\nM00*\nM02*\n"),
                    expected_mask, "mask");
}

// The region writer of the outline and mask conversions on the same lines:
// every move after the first written line starts a region, selects are
// dropped, "G01" prefixes removed, the Draw Parts marker ends it all.
std::string reference_regions(const std::vector<std::string>& lines) {
  const std::string marker = "G04 -------------- Draw Parts";
  std::string out = "G04 Begin outline 1 *\n\nG36*\n";
  unsigned region = 1;
  bool written = false;
  for (std::string line : lines) {
    if (written && line.find("D02") != std::string::npos) {
      out += format_text("G37*\nG04 End outline %u *\n\nG04 Begin outline %u *\nG36*\n", region,
                         region + 1);
      ++region;
    }
    if (line.find("G54D") != std::string::npos) continue;
    if (line.find(marker) != std::string::npos) {
      return out + format_text("G37*\nG04 End outline %u *\n", region);
    }
    if (line.rfind("G01", 0) == 0) line.erase(0, 3);
    out += line + "\n";
    written = true;
  }
  return out + "(no marker)";
}

TEST(CoordsDiff, OutlineRegionsMatchLineByLineModel) {
  Random r;
  TempDir dir;
  std::string drawing;
  for (int i = 0; i < 60000; ++i) {
    std::string line;
    switch (r.below(12)) {
      case 0:
        line = r.pick({"G54D11*", "XG54D1*", "G04 a note *", "", "G01*", "X1D02Y2*", "D0", "D023*",
                       "G01D02", "G04 -------------- Draw", "G54", "Y5D2*", "G01G54D10*"});
        break;
      case 1:
        line.assign(1, 'X');  // appended, for the reason given in random_number
        line += r.digits(200 + r.below(400));
        line += r.pick({"D02*", "D01*"});
        break;
      case 2:
      case 3:
        line = std::string(r.chance(40) ? "G01" : "") + "X" + r.digits(1 + r.below(6)) + "Y" +
               r.digits(1 + r.below(6)) + "D02*";
        break;
      default:
        line = std::string(r.chance(20) ? "G01" : "") + "X" + r.digits(1 + r.below(6)) + "Y" +
               r.digits(1 + r.below(6)) + "D01*";
        break;
    }
    if (r.chance(5)) line = r.pick({" ", "\t", " \t "}) + line;
    drawing += line + (r.chance(10) ? "\r\n" : "\n");
  }
  // The parts drawing after the marker is not used.
  drawing += "G01G04 -------------- Draw Parts\n";
  for (int i = 0; i < 100; ++i) drawing += "X1Y1D02*\nX2Y2D01*\n";
  dir.write("board_outline.grb",
            "G04 header *\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\nG54D10*\n" + drawing);
  RunResult run = run_quorlan(dir.path(), {"N2", "N3", "N4"});
  ASSERT_EQ(run.exit_status, 0) << run.output << run.errors;
  expect_same_lines(section(dir.read("outline_poly.gbr"), "\n%LPD*%\n\n", "\nM00*\nM02*\n"),
                    reference_regions(reference_lines(drawing)), "outline");
}

}  // namespace
