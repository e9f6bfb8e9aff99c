// The fast number scanners compared with sscanf ("%lf", "%u", "T%uC%lf") on
// many random and awkward texts.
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

TEST(CoordsDiff, ScanDoubleReadsWhatSscanfReads) {
  Random r;
  Mismatches wrong;
  for (int i = 0; i < 200000; ++i) {
    const std::string prefix = r.pick({"", "X", "Y", "C"});
    // The prefix makes scanning start inside the string, as it does on real lines.
    const std::string text = prefix + random_number(r) + random_tail(r);
    size_t pos = prefix.size();
    double value = -1.0;
    bool scanned = scan_double(text, pos, value);
    double expected = -1.0;
    int used = -1;
    // %n gives the count of characters sscanf consumed, which is used to check where scan_double
    // left pos.
    bool library = std::sscanf(text.c_str() + prefix.size(), "%lf%n", &expected, &used) == 1;
    // Bit patterns are compared, so -0.0 against 0.0, or a different NaN, counts as a mismatch.
    if (scanned != library || (scanned && (bits(value) != bits(expected) ||
                                           pos != prefix.size() + static_cast<size_t>(used))))
      wrong.add(shown(text) + " at " + std::to_string(prefix.size()));
  }
  wrong.report("scan_double");
}

TEST(CoordsDiff, ScanUnsignedReadsWhatSscanfReadsWithinRange) {
  Random r;
  Mismatches wrong;
  size_t in_range = 0;
  size_t refused = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string prefix = r.pick({"", "T", "D", "%ADD"});
    // Most numbers are digit runs with an optional sign, space or tab, usually up to 10 digits and
    // sometimes up to 25, so many exceed the unsigned range.
    std::string number = r.chance(70) ? r.pick({"", "", "", " ", "+", "-", "\t"}) +
                                            r.digits(1 + r.below(r.chance(80) ? 10 : 25))
                                      : random_number(r);
    // Fixed edges are mixed in: the largest 32-bit unsigned value, one past it, signed forms and
    // padded zeros.
    if (r.chance(5))
      number = r.pick({"4294967295", "4294967296", "-0", "-1", "+4294967295",
                       "18446744073709551616", "0000000000004294967295"});
    const std::string text = prefix + number + random_tail(r);
    size_t pos = prefix.size();
    unsigned value = 12345;
    bool scanned = scan_unsigned(text, pos, value);
    // classify_unsigned decides what the text should give. sscanf is consulted only for in-range
    // text, since %u on out-of-range or negative text does not give a value to compare.
    switch (classify_unsigned(text, prefix.size())) {
      case UnsignedText::kNone:
        if (scanned) wrong.add(shown(text) + " scanned but is no number");
        break;
      case UnsignedText::kOutOfRange:
        ++refused;
        if (scanned) wrong.add(shown(text) + " scanned but does not fit");
        break;
      case UnsignedText::kInRange: {
        ++in_range;
        unsigned expected = 0;
        int used = -1;
        bool library = std::sscanf(text.c_str() + prefix.size(), "%u%n", &expected, &used) == 1;
        if (!library || !scanned || value != expected ||
            pos != prefix.size() + static_cast<size_t>(used))
          wrong.add(shown(text));
        break;
      }
    }
  }
  wrong.report("scan_unsigned");
  // Both counts guard against the random texts drifting away from either class.
  EXPECT_GT(in_range, 100000u);
  EXPECT_GT(refused, 1000u);
}

// The readers of the drawing loops look eight bytes ahead, which the line
// reader's buffer allows; here the text gets the same room.
TEST(CoordsDiff, EightByteReadersAgreeWithSscanf) {
  Random r;
  Mismatches wrong;
  for (int i = 0; i < 200000; ++i) {
    const std::string number =
        r.chance(70) ? r.pick({"", "", "", "-", "+"}) + r.digits(1 + r.below(9)) : random_number(r);
    const std::string text = number + random_tail(r) + "\n";
    // Sixteen digits after the line stand for the buffer bytes the readers may look at past the
    // line end.
    const std::string room = text + "7777777777777777";  // what follows the line in the buffer
    // The plain whole number the reader should take: a sign, 1 to 7 digits.
    size_t first = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    size_t last = first;
    while (std::isdigit(static_cast<unsigned char>(text[last]))) ++last;
    // For example, "-1234567X" is plain, while "12345678" has eight digits and is not.
    const bool plain = last > first && last - first <= 7;

    const char* at = room.data();
    std::int32_t whole = 0;
    char next = 0;
    // read_whole must accept exactly the plain numbers and refuse every other text.
    if (read_whole(at, whole, next) != plain) {
      wrong.add(shown(text) + (plain ? " refused" : " read"));
    } else if (plain) {
      double expected = 0.0;
      int used = -1;
      bool library = std::sscanf(text.c_str(), "%lf%n", &expected, &used) == 1;
      // The reader must stop at the first non-digit and hand that character back in next.
      if (at != room.data() + last || next != text[last])
        wrong.add(shown(text) + " read to the wrong place");
      else if (ends_plain_number(next) &&
               (!library || expected != whole || static_cast<size_t>(used) != last))
        wrong.add(shown(text) + " read as " + std::to_string(whole));
    }

    at = room.data();
    unsigned code = 0;
    // Any number read_plain_unsigned accepts must match %u, end at the same place and be
    // classified in range.
    if (read_plain_unsigned(at, code)) {
      unsigned expected = 0;
      int used = -1;
      if (std::sscanf(text.c_str(), "%u%n", &expected, &used) != 1 || expected != code ||
          static_cast<size_t>(used) != static_cast<size_t>(at - room.data()) ||
          classify_unsigned(text, 0) != UnsignedText::kInRange)
        wrong.add(shown(text) + " read_plain_unsigned");
    } else if (first == 0 && last > 0 && last <= 7) {
      wrong.add(shown(text) + " read_plain_unsigned refused");
    }
  }
  wrong.report("eight-byte readers");
}

TEST(CoordsDiff, ToolLinesReadLikeSscanf) {
  Random r;
  Mismatches wrong;
  TempDir dir;
  std::string good_table;
  std::string good_apertures;
  std::vector<std::string> bad_lines;
  for (int i = 0; i < 20000; ++i) {
    // Built by appending, as in the move tests, for a fixed order of draws.
    std::string line = "T";
    line += r.chance(80) ? r.digits(1 + r.below(3)) : random_number(r);
    line += r.chance(95) ? std::string("C") : r.pick({"", "c", " C", "X"});
    if (r.chance(70)) {
      line += "0.";
      line += r.digits(1 + r.below(5));
    } else {
      line += random_number(r);
    }
    line += random_tail(r);
    // One line as read_line returns it: no line end inside, at most 254
    // characters (a longer one would come in pieces).
    if (line.find_first_of("\n\r") != std::string::npos || line.size() > 254) continue;
    unsigned tool = 0;
    double diameter = 0.0;
    // A line is good only if sscanf reads both fields and the tool number is in range.
    if (std::sscanf(line.c_str(), "T%uC%lf", &tool, &diameter) == 2 &&
        classify_unsigned(line, 1) == UnsignedText::kInRange) {
      good_table += line + "\n";
      good_apertures += format_text("%%ADD%lluC,%1.6lf*%%\n",
                                    static_cast<unsigned long long>(tool) + 9, diameter);
    } else if (bad_lines.size() < 300) {
      bad_lines.push_back(line);
    }
  }
  auto apertures = [&dir](const std::string& table, ConversionStatus& status) {
    // The table sits in a short drill header ended by "%", followed by G90 and M30.
    dir.write("tools.drl", "M48\nINCH,LZ\n" + table + "%\nG90\nM30\n");
    JobSettings job;
    job.drill_source = dir.file("tools.drl");
    DrillSource drill;
    OutputFile out;
    EXPECT_TRUE(open_drill_source(job, drill));
    EXPECT_TRUE(create_output(dir.file("apertures.gbr"), {}, out));
    status = emit_tool_apertures(job, drill, out, 9);
    finish_output(out);
    return dir.read("apertures.gbr");
  };
  // The status starts at -1, so a call that never set it cannot pass as kDone.
  ConversionStatus status = -1;
  EXPECT_EQ(apertures(good_table, status), good_apertures);
  EXPECT_EQ(status, kDone);
  for (const std::string& line : bad_lines) {
    // Each bad line alone must stop the aperture writer with kParseError.
    apertures(line + "\n", status);
    if (status != kParseError) wrong.add(shown(line) + " was read");
  }
  wrong.report("tool lines");
}

}  // namespace
