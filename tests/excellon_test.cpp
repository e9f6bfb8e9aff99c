// Drill files as other layout programs write them: each file's own units,
// zeros and digits, tools defined anywhere, slots and routes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/job_settings.h"
#include "convert/drill.h"
#include "convert/drilled.h"
#include "fixtures.h"
#include "test_support.h"

namespace {

// The drill conversion of `source`, its output without the header every
// holes file starts with.
DrillRun convert(JobSettings& job, const std::string& source) {
  DrillRun run = convert_drill_text(job, source);
  const std::string header = kDrillHeader;
  if (run.output.compare(0, header.size(), header) == 0) run.output.erase(0, header.size());
  return run;
}

// The header of a holes file in other numbers than ten-thousandths of an
// inch: `digits` as in "33", `units` "MM" or "IN".
std::string holes_header(const std::string& digits, const std::string& units) {
  std::string header = kDrillHeader;
  const std::string tenths = "%FSLAX24Y24*%\n%MOIN*%";
  return header.replace(header.find(tenths), tenths.size(),
                        "%FSLAX" + digits + "Y" + digits + "*%\n%MO" + units + "*%");
}

const std::string kTool = "M48\nINCH,TZ\nT1C0.25\n%\nT1\n";
const std::string kEnd = "\nM00*\nM02*\n";
const std::string kAperture = "%ADD10C,0.250000*%\n\nG54D10*\n";

TEST(Excellon, FormatsOfOtherLayoutPrograms) {
  const struct {
    const char* what;
    std::string source;
    std::string expected;  // after the header, before the end
  } cases[] = {
      {"metric with decimal points", "M48\nMETRIC\nT1C1.000\n%\nG90\nT1\nX25.4Y-2.54\nM30\n",
       holes_header("33", "MM") + "%ADD10C,1.000000*%\n\nG54D10*\nX25400Y-2540D03*\n"},
      {"inch, trailing zeros left out", "M48\nINCH,LZ\nT1C0.05\n%\nT1\nX03Y-001\nX012345Y023456\nM30\n",
       "%ADD10C,0.050000*%\n\nG54D10*\nX30000Y-1000D03*\nX012345Y023456D03*\n"},
      {"FILE_FORMAT=2:3 after its units", "M48\nINCH,TZ\n;FILE_FORMAT=2:3\nT1C0.05\n%\nT1\nX1875Y350\nM30\n",
       "%ADD10C,0.050000*%\n\nG54D10*\nX18750Y3500D03*\n"},
      {"metric sample format", "M48\nMETRIC,TZ,000.00\nT1C0.5\n%\nT1\nX2540Y-254\nM30\n",
       holes_header("32", "MM") + "%ADD10C,0.500000*%\n\nG54D10*\nX2540Y-254D03*\n"},
      {"metric by M71, digits by default", "M48\nM71\nT1C1.27\n%\nT1\nX12700Y2540\nM30\n",
       holes_header("33", "MM") + "%ADD10C,1.270000*%\n\nG54D10*\nX12700Y2540D03*\n"},
      {"zeros unsaid: short numbers with leading zeros mean LZ",
       "M48\nMETRIC\nT1C1.27\n%\nT1\nX1397Y08509\nM30\n",
       holes_header("33", "MM") + "%ADD10C,1.270000*%\n\nG54D10*\nX139700Y85090D03*\n"},
      {"tool parameters, comments, no G90", "M48\n;TYPE=PLATED\nINCH,LZ\nT1F00S00C0.0280\n%\nT01\nX012345Y023456\nM30\n",
       "%ADD10C,0.028000*%\n\nG54D10*\nX012345Y023456D03*\n"},
      {"units said after the first tool", "M48\nT1C0.5\nMETRIC\nT2C1.27\n%\nT2\nX12700Y2540\nM30\n",
       holes_header("33", "MM") + "%ADD10C,0.500000*%\n%ADD11C,1.270000*%\n\nG54D11*\nX12700Y2540D03*\n"},
      {"M72 in the header, % before M48", "%\nM48\nM72\nINCH,TZ\nT01C0.0240\n%\nT01\nX16910Y10810\nM30\n",
       "%ADD10C,0.024000*%\n\nG54D10*\nX16910Y10810D03*\n"},
      {"M72 after G90, T0 at the end", "M48\nINCH,TZ\nT1C0.015\n%\nG90\nG05\nM72\nT1\nX014750Y036500\nT0\nM30\n",
       "%ADD10C,0.015000*%\n\nG54D10*\nX014750Y036500D03*\n"},
      {"no header: tools defined at first use",
       "%\nT1C0.028F200S100\nX002250Y002300\nT2C0.034\nX1Y1\nT1\nX5Y5\nM30\n",
       "%ADD10C,0.028000*%\n%ADD11C,0.034000*%\n\nG54D10*\nX002250Y002300D03*\n\nG54D11*\nX1Y1D03*\n"
       "\nG54D10*\nX5Y5D03*\n"},
      {"a header ended by G05 and decimal numbers", "M48\nINCH\nT4C0.05\nG05\nT4\nX2.0872Y0.6494\nM30\n",
       "%ADD13C,0.050000*%\n\nG54D13*\nX20872Y6494D03*\n"},
      {"blanks between words, a carriage return inside a line",
       "M48\nINCH,LZ\nT13C0.05\n%\nT13\nX-001000 Y030000\nX001Y03\rM30\r\nX9Y9\n",
       "%ADD22C,0.050000*%\n\nG54D22*\nX-001000Y030000D03*\nX1000Y30000D03*\n"},
      {"modal coordinates and repeats", kTool + "X0Y0\nY1000\nR2X1000Y-500\nX7\nM30\n",
       kAperture + "X0Y0D03*\nX0Y1000D03*\nX1000Y500D03*\nX2000Y0D03*\nX7Y0D03*\n"},
      {"incremental coordinates and a G93 origin",
       kTool + "G91\nX1000Y1000\nX1000\nG90\nG93X100Y200\nX0Y0\nM30\n",
       kAperture + "X1000Y1000D03*\nX2000Y1000D03*\nX100Y200D03*\n"},
      {"G85 slot", kTool + "X0Y0G85X5000Y0\nX1Y1\nM30\n",
       kAperture + "X0Y0D02*\nG01X5000Y0D01*\nX1Y1D03*\n"},
      {"routed path with a lifted stretch",
       kTool + "G00X0Y0\nM15\nG01X2500Y2500\nG02X7500Y2500I2500J0\nX7500Y7500A2500\nM16\nG01X9000Y0\n"
               "G05\nX1Y1\nM30\n",
       kAperture +
           "X0Y0D02*\nG01X2500Y2500D01*\nG75*\nG02X7500Y2500I2500J0D01*\nG02X7500Y7500I0J2500D01*\n"
           "X1Y1D03*\n"},
  };
  for (const auto& c : cases) {
    JobSettings job;
    DrillRun run = convert(job, c.source);
    EXPECT_EQ(run.status, kDone) << c.what;
    EXPECT_EQ(run.output, c.expected + kEnd) << c.what;
  }
}

TEST(Excellon, WhatCannotBeConverted) {
  const struct {
    const char* what;
    std::string source;
    ConversionStatus status;
  } cases[] = {
      {"a Gerber file", "G04 drill drawing *\n%FSLAX24Y24*%\n%MOIN*%\nX1Y1D03*\nM02*\n", kParseError},
      {"an arc without its centre", kTool + "G00X0Y0\nG02X100Y100\nM30\n", kParseError},
      {"a hole of a tool without a diameter", kTool + "T2\nX1Y1\nM30\n", kParseError},
      {"a header that never says its units", "M48\nT1C0.035\n%\nT1\nX1Y1\nM30\n", kPrematureEof},
      {"no M30", kTool + "X1Y1\nM72\n", kPrematureEof},
      {"repeats of more than a million holes in all",
       kTool + "X0Y0\nR600000X1\nR400001Y1\nM30\n", kParseError},
      {"a repeat beyond the range of positions", kTool + "X0Y0\nR10X99999999999\nM30\n",
       kParseError},
  };
  for (const auto& c : cases) {
    JobSettings job;
    EXPECT_EQ(convert(job, c.source).status, c.status) << c.what;
  }
}

// Long runs of hits are read straight from the input buffer, 64 bytes at a
// time; lines near the end of the file are read one by one. Each block of
// lines here stands once at the start of a file and once at its end, after
// padding that brings the position back to (0,0): both must come out alike,
// whatever the units, zeros and offset.
TEST(Excellon, HitsReadInBulkAsOneByOne) {
  const char* blocks[] = {
      "X012345Y023456\nX12345Y-23456\nX-0Y-0\nX1Y2\nX-001Y030000\n",
      "X12345678901Y1\nX1.5Y2\nX+1Y1\nX1Y1Z\nX1 Y1\nX1Y1\r\nX1\rY1\n",
      "Y5\nX5\nX1Y1G85X2Y2\nX1Y1X2\nX-1-Y1\nX01234567890Y-01234567890\n",
      "X1Y1\nT2\nX1Y1\nT1\nX2Y2\nR2X1Y1\nG91\nX1Y1\nG90\nX3Y3\n",
  };
  const char* formats[] = {"INCH,TZ", "INCH,LZ", "METRIC,TZ", "INCH,LZ\n;FILE_FORMAT=3:3"};
  std::string padding;
  for (int i = 0; i < 60; ++i) padding += "X7777Y7777\n";
  padding += "X0Y0\n";
  // The hole lines of a conversion: after the first select, before the end.
  auto holes_of = [](const std::string& output) {
    const size_t start = output.find("G54D10*\n") + 8;
    return output.substr(start, output.size() - start - kEnd.size());
  };
  for (const char* format : formats) {
    const std::string head = std::string("M48\n") + format + "\nT1C0.25\nT2C0.5\n%\nT1\n";
    for (bool moved : {false, true}) {
      JobSettings pad_job;
      pad_job.offset_active = moved;
      pad_job.offset = {0.5, -0.25};
      const std::string pad = holes_of(convert(pad_job, head + padding + "M30\n").output);
      for (const char* block : blocks) {
        JobSettings job;
        job.offset_active = moved;
        job.offset = pad_job.offset;
        DrillRun run = convert(job, head + block + padding + block + "M30\n");
        const std::string what = std::string(format) + " / " + block + (moved ? " moved" : "");
        ASSERT_EQ(run.status, kDone) << what;
        const std::string holes = holes_of(run.output);
        const size_t middle = holes.find(pad);
        ASSERT_NE(middle, std::string::npos) << what;
        EXPECT_EQ(holes.substr(0, middle), holes.substr(middle + pad.size())) << what;
      }
    }
  }
}

// The drilled copies of the copper fixture at (0, 0) and at (0.5, 0) with
// `drill` as the drill file.
std::vector<std::string> copies_with(const std::string& drill) {
  TempDir dir;
  dir.write("top.gbr", kCopperSource);
  dir.write("drill_file.drl", drill);
  JobSettings job;
  job.drill_source = dir.file("drill_file.drl");
  job.run_stamp = kStamp;
  DrilledRequest request;
  request.name = dir.file("top.gbr");
  request.offsets = {{0.0, 0.0}, {0.5, 0.0}};
  EXPECT_EQ(create_drilled_copies(job, request), kDone);
  return {dir.read("top_drilled.gbr"), dir.read("top_drilledOf1.gbr")};
}

std::string with_line_ends(std::string text, const std::string& end) {
  std::string out;
  for (char c : text) out += c == '\n' ? end : std::string(1, c);
  return out;
}

// A header may start without M48, and every line the reader has no use for
// is passed over wherever it stands: each variant of the fixture's drill
// file converts exactly as the fixture does.
TEST(Excellon, HeaderStartAndLinesPassedOver) {
  const std::string source = kDrillSource;
  const std::string without_m48 = source.substr(4);
  // A comment of 10,000 characters whose pieces after the first 255 would
  // end the file, add holes and tools or start a header, were they read as
  // lines of their own.
  std::string comment = ";" + std::string(254, 'c');
  const char* starts[] = {"M30", "X99Y99", "T9C0.5", "M48", "%", "METRIC", "T2", "R5X1"};
  for (int i = 0; comment.size() < 10000; ++i) {
    std::string piece = starts[i % 8];
    piece.resize(255, 'c');
    comment += piece;
  }
  const std::string unused[] = {"",      " \t",    comment,     "R,H",     "R,T",
                                "/",     "VER,1",  "FMAT,2",    "DETECT,ON", "ICI,OFF",
                                "C0.035", "ATC,ON", "M47,TEXT"};
  const struct {
    const char* where;
    const char* before;  // the line it goes before
  } places[] = {{"before the units", "INCH,LZ\n"},
                {"between the tools", "T2C0.040\n"},
                {"between the hits", "X013345Y023456\n"}};
  for (const std::string& file : {source, without_m48}) {
    for (const auto& place : places) {
      for (const std::string& line : unused) {
        std::string variant = file;
        variant.insert(variant.find(place.before), line + "\n");
        JobSettings job;
        DrillRun run = convert_drill_text(job, variant);
        const std::string what = std::string(place.where) + ": \"" + line.substr(0, 20) + "\"" +
                                 (file == source ? "" : " without M48");
        EXPECT_EQ(run.status, kDone) << what;
        EXPECT_EQ(run.output, kDrillExpected) << what;
      }
    }
  }
  // Other line ends, also around the long comment, and files of one line
  // with carriage returns alone, longer than a piece.
  std::string long_file = without_m48;
  long_file.insert(long_file.find("X013345"), comment + "\n");
  for (const std::string& file : {without_m48, long_file}) {
    for (const char* end : {"\r\n", "\r"}) {
      JobSettings job;
      DrillRun run = convert_drill_text(job, with_line_ends(file, end));
      EXPECT_EQ(run.status, kDone) << file.size() << (end[1] == '\n' ? " CR LF" : " CR");
      EXPECT_EQ(run.output, kDrillExpected) << file.size() << (end[1] == '\n' ? " CR LF" : " CR");
    }
  }
  // The drilled copies read it alike, in place and moved.
  const std::vector<std::string> copies = copies_with(source);
  EXPECT_EQ(copies[0], kCopperDrilledExpected);
  EXPECT_EQ(copies_with(without_m48), copies);
  EXPECT_EQ(copies_with(long_file), copies);
}

// Where a header starts without M48, and what still cannot be read.
TEST(Excellon, HeaderStartsAndWhatStaysRefused) {
  const struct {
    const char* what;
    std::string source;
    ConversionStatus status;
    std::string expected;  // after the header, before the end
  } cases[] = {
      {"at M72", ";made by hand\nM72\nT1C0.25\n%\nT1\nX1Y1\nM30\n", kDone, kAperture + "X1Y1D03*\n"},
      {"at a tool line, units after it", "T1F00S00C0.25\nINCH,TZ\n%\nT1\nX1Y1\nM30\n", kDone,
       kAperture + "X1Y1D03*\n"},
      {"at ;FILE_FORMAT", ";FILE_FORMAT=2:3\nINCH,TZ\nT1C0.25\n%\nT1\nX1Y1\nM30\n", kDone,
       kAperture + "X10Y10D03*\n"},
      {"no header, body from %: inches", "%\nT1C0.25\nX1Y1\nM30\n", kDone,
       "%ADD10C,0.250000*%\n\nG54D10*\nX1Y1D03*\n"},
      {"a header that never says its units", "T1C0.25\n%\nT1\nX1Y1\nM30\n", kPrematureEof, ""},
      {"no header and no %", "G90\nT1\nX1Y1\nM30\n", kPrematureEof, ""},
      {"a hole in the header", "INCH\nT1C0.25\nX1Y1\n%\nT1\nM30\n", kParseError,
       "%ADD10C,0.250000*%\n"},
      {"a tool line that does not parse", "INCH\nT1C0.25\nT2Cx\n%\nM30\n", kParseError,
       "%ADD10C,0.250000*%\n"},
      {"a repeat that does not parse", kTool + "X1Y1\nR5Xx\nM30\n", kParseError,
       "%ADD10C,0.250000*%\n"},
  };
  for (const auto& c : cases) {
    JobSettings job;
    DrillRun run = convert(job, c.source);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.output, c.expected + (c.status == kDone ? kEnd : "")) << c.what;
  }
}

// The holes file keeps every hole exact: files whose numbers ten-thousandths
// of an inch hold are written in them as they always were; others in their
// own units with the decimals their numbers need, diameters too.
TEST(Excellon, HolesWrittenExactly) {
  const struct {
    const char* what;
    std::string source;
    std::string expected;  // the whole file but for its end
  } cases[] = {
      {"inch 2.4", kDrillSource, std::string(kDrillExpected, std::strlen(kDrillExpected) - kEnd.size())},
      {"inch 2.3, scaled to 2.4", ";FILE_FORMAT=2:3\nINCH,TZ\nT1C0.25\n%\nT1\nX12345Y-1\nM30\n",
       std::string(kDrillHeader) + kAperture + "X123450Y-10D03*\n"},
      {"inch 2.4, a diameter of seven decimals",
       "M48\nINCH,TZ\nT1C0.0354331\n%\nT1\nX12345Y1\nM30\n",
       std::string(kDrillHeader) + "%ADD10C,0.0354331*%\n\nG54D10*\nX12345Y1D03*\n"},
      {"inch 2.5", "M48\nINCH,TZ\n;FILE_FORMAT=2:5\nT1C0.0315\n%\nT1\nX123457Y-012345\nM30\n",
       holes_header("25", "IN") + "%ADD10C,0.031500*%\n\nG54D10*\nX123457Y-012345D03*\n"},
      {"inch, five decimals after a point", "M48\nINCH\nT1C0.02\n%\nT1\nX1.23457Y0.5\nM30\n",
       holes_header("25", "IN") + "%ADD10C,0.020000*%\n\nG54D10*\nX123457Y50000D03*\n"},
      {"metric 3.3", "M48\nMETRIC,TZ\nT1C0.8\nT2C1.016\n%\nT1\nX012345Y-006789\nT2\nX1Y100000\nM30\n",
       holes_header("33", "MM") +
           "%ADD10C,0.800000*%\n%ADD11C,1.016000*%\n\nG54D10*\nX012345Y-006789D03*\n"
           "\nG54D11*\nX1Y100000D03*\n"},
      {"metric 3.4", "M48\nMETRIC,LZ,000.0000\nT1C0.35\n%\nT1\nX0123456Y-0000001\nX01\nM30\n",
       holes_header("34", "MM") +
           "%ADD10C,0.350000*%\n\nG54D10*\nX0123456Y-0000001D03*\nX100000Y-1D03*\n"},
      {"metric, four decimals after a point", "M48\nMETRIC\nT1C0.8\n%\nT1\nX1.2345Y2.0\nM30\n",
       holes_header("34", "MM") + "%ADD10C,0.800000*%\n\nG54D10*\nX12345Y20000D03*\n"},
      {"metric, a diameter of seven decimals", "M48\nMETRIC\nT1C0.1234567\n%\nT1\nX1.5Y2.0\nM30\n",
       holes_header("33", "MM") + "%ADD10C,0.1234567*%\n\nG54D10*\nX1500Y2000D03*\n"},
  };
  for (const auto& c : cases) {
    JobSettings job;
    job.run_stamp = kStamp;
    DrillRun run = convert_drill_text(job, c.source);
    EXPECT_EQ(run.status, kDone) << c.what;
    EXPECT_EQ(run.output, c.expected + kEnd) << c.what;
  }
}

// Holes up to the very end of a file without its M30, after a line read the
// general way near the end (which moves what is left to the front of the
// buffer): the fast passing over of holes must stop at the end of the data
// and not read on into what the buffer held before.
TEST(Excellon, HolesUpToTheEndOfTheData) {
  std::string hits;
  for (int i = 0; i < 400; ++i) hits += "X" + std::to_string(10000 + i) + "Y20000\n";
  for (size_t tail : {70, 130, 200}) {
    std::string source = kTool + hits + "G05\n" + hits.substr(0, tail);
    source.resize(source.rfind('\n'));  // and no line feed after the last
    JobSettings job;
    DrillRun run = convert(job, source);
    EXPECT_EQ(run.status, kPrematureEof) << tail;
    const std::string last = "X" + std::to_string(10000 + tail / 13 - 1) + "Y20000D03*\n";
    ASSERT_GE(run.output.size(), last.size());
    EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << tail;
  }
}

// The X command compares diameters in inches, whatever the file's units.
TEST(Excellon, MetricToolsAreSuppressedByTheirSizeInInches) {
  JobSettings job;
  SuppressedDiameter row;
  row.diameter = 0.0394;  // 1 mm is 0.03937 in
  job.suppressed.push_back(row);
  DrillRun run = convert(job, "M48\nMETRIC\nT1C1.0\nT2C2.0\n%\nT1\nX1.0Y1.0\nT2\nX2.54Y0\nM30\n");
  EXPECT_EQ(run.status, kDone);
  EXPECT_EQ(run.output,
            holes_header("33", "MM") + "%ADD11C,2.000000*%\n\nG54D11*\nX2540Y0D03*\n" + kEnd);
  EXPECT_EQ(job.suppressed[0].tool, 1u);
}

// In a drilled copy, slots and routes are clear strokes too, moved by the
// offset like the holes.
TEST(Excellon, DrilledCopiesCarrySlotsMoved) {
  TempDir dir;
  dir.write("top.gbr", kCopperSource);
  dir.write("drill_file.drl", kTool + "X0Y0G85X5000Y0\nX100Y-50\nM30\n");
  JobSettings job;
  job.drill_source = dir.file("drill_file.drl");
  job.run_stamp = kStamp;
  DrilledRequest request;
  request.name = dir.file("top.gbr");
  request.offsets = {{0.5, 0.0}};
  EXPECT_EQ(create_drilled_copies(job, request), kDone);
  std::string copy = dir.read("top_drilledOf1.gbr");
  EXPECT_NE(copy.find("%LPC*%\n\n\nG54D12*\nX5000Y0D02*\nG01X10000Y0D01*\nX5100Y-50D03*\n\nM00*"),
            std::string::npos)
      << copy;
}

}  // namespace
