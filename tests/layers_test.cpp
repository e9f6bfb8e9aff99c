// Outlines and masks as other layout programs write them: no original
// exporter's marks, strokes to be joined, cut-outs, other units.
#include <gtest/gtest.h>

#include <string>

#include "app/job_settings.h"
#include "convert/mask.h"
#include "convert/outline.h"
#include "fixtures.h"
#include "test_support.h"

namespace {

const std::string kComment =
    std::string("G04 Converted by Quorlan Version 1.13R on ") + kStamp + " *\n\n";

struct Converted {
  ConversionStatus status;
  std::string text;
};

Converted outline_of(const std::string& source) {
  TempDir dir;
  dir.write("outline.gbr", source);
  JobSettings job;
  job.outline_source = dir.file("outline.gbr");
  job.new_outline = dir.file("new.gbr");
  job.run_stamp = kStamp;
  const ConversionStatus status = convert_outline(job);
  return {status, dir.exists("new.gbr") ? dir.read("new.gbr") : ""};
}

TEST(StandardOutline, FallbacksJoiningAndCutOuts) {
  const struct {
    const char* what;
    std::string source;
    std::string expected;
  } cases[] = {
      {"mm strokes in any direction join into the board, a reversed arc among them; a slot "
       "inside it is cleared; the header ends at MOMM and the drawing at M02",
       "%FSLAX46Y46*%\n"
       "G04 mm board*\n"
       "%MOMM*%\n"
       "%ADD10C,0.100000*%\n"
       "D10*\n"
       "X0Y0D02*\nX10000000Y0D01*\n"
       // drawn downwards, and ending 50 units short of the corner: closer than
       // the stroke is wide, so the ends meet
       "X10000000Y10000000D02*\nX10000000Y50D01*\n"
       // the top edge, an arc drawn clockwise from the left
       "X0Y10000000D02*\nG75*\nG02X10000000Y10000000I5000000J0D01*\nG01*\n"
       "X0Y10000000D02*\nX0Y0D01*\n"
       // the slot, its sides in no order
       "X4000000Y4000000D02*\nX6000000Y4000000D01*\n"
       "X4000000Y6000000D02*\nX4000000Y4000000D01*\n"
       "X6000000Y6000000D02*\nX6000000Y4000000D01*\n"
       "X6000000Y6000000D02*\nX4000000Y6000000D01*\n"
       "M02*\n",
       kComment +
           "%FSLAX46Y46*%\nG04 mm board*\n%MOMM*%\nG90*\n\n%LPD*%\n\n"
           "G04 Begin outline 1 *\n\nG36*\n"
           "X0Y0D02*\nG01X10000000Y0D01*\nX10000000Y50D01*\nX10000000Y10000000D01*\n"
           "G75*\nG03X0Y10000000I-5000000J0D01*\nG01X0Y0D01*\nG01*\n"
           "G37*\nG04 End outline 1 *\n\n"
           "%LPC*%\nG04 Begin outline 2 *\nG36*\n"
           "X4000000Y4000000D02*\nG01X6000000Y4000000D01*\nX6000000Y6000000D01*\n"
           "X4000000Y6000000D01*\nX4000000Y4000000D01*\n"
           "G37*\nG04 End outline 2 *\n%LPD*%\n"
           "\nM00*\nM02*\n"},
      {"units before the format: the format statement follows the header; a bare select starts "
       "the drawing",
       "G75*\n%MOIN*%\n%FSLAX24Y24*%\n%ADD10C,0.0100*%\nD10*\n"
       "X0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\nM02*\n",
       "G75*\n%MOIN*%\n" + kComment +
           "%FSLAX24Y24*%\nG90*\n\n%LPD*%\n\n"
           "G04 Begin outline 1 *\n\nG36*\n"
           "X0Y0D02*\nG01X10000Y0D01*\nX10000Y10000D01*\nX0Y10000D01*\nX0Y0D01*\n"
           "G37*\nG04 End outline 1 *\n"
           "\nM00*\nM02*\n"},
      {"no units line: the header ends before the first aperture; closed as drawn after the "
       "select, the drawing is copied up to M02",
       "G04 no units *\n%FSLAX24Y24*%\n%ADD10C,0.0100*%\nG54D10*\n"
       "X0Y0D02*\nX10000Y0D01*\nX0Y10000D01*\nX0Y0D01*\nM02*\n",
       "G04 no units *\n" + kComment +
           "%FSLAX24Y24*%\nG90*\n\n%LPD*%\n\n"
           "G04 Begin outline 1 *\n\nG36*\nX0Y0D02*\nX10000Y0D01*\nX0Y10000D01*\nX0Y0D01*\n"
           "G37*\nG04 End outline 1 *\n"
           "\nM00*\nM02*\n"},
  };
  for (const auto& c : cases) {
    for (bool crlf : {false, true}) {
      const Converted out = outline_of(crlf ? with_crlf(c.source) : c.source);
      EXPECT_EQ(out.status, kDone) << c.what << (crlf ? " (CR LF)" : "");
      EXPECT_EQ(out.text, c.expected) << c.what << (crlf ? " (CR LF)" : "");
    }
  }
}

TEST(StandardOutline, WhatCannotBeCarriedIsRefusedWithoutAFile) {
  for (const char* source : {
           "%FSLIX24Y24*%\n%MOIN*%\nD10*\nX0Y0D02*\nX1Y0D01*\nM02*\n",
           "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\nD10*\nX0Y0D02*\nX1Y0D01*\nM02*\n",
           "%FSLAX24Y24*%\n%MOIN*%\nG91*\nD10*\nX0Y0D02*\nX1Y0D01*\nM02*\n",
       }) {
    const Converted out = outline_of(source);
    EXPECT_EQ(out.status, kParseError) << source;
    EXPECT_EQ(out.text, "") << source;
  }
  // Neither the old marker nor M02 ends the drawing.
  EXPECT_EQ(outline_of("%FSLAX24Y24*%\n%MOIN*%\nD10*\nX0Y0D02*\nX1Y0D01*\n").status,
            kPrematureEof);
}

// The original exporter's closed contours stay as they are drawn; one inside
// another is cleared from it (and an island inside that is dark again), in
// the outline file and under the masks alike.
TEST(OriginalOutline, CutOutsAreClearedWhereTheyAreDrawn) {
  const std::string drawing =
      "G54D10*\n"
      "G01X0Y0D02*\nX30000Y0D01*\nX30000Y20000D01*\nX0Y20000D01*\nX0Y0D01*\n"
      "X10000Y5000D02*\nX20000Y5000D01*\nX20000Y15000D01*\nX10000Y15000D01*\nX10000Y5000D01*\n"
      "X12000Y7000D02*\nX13000Y7000D01*\nX13000Y8000D01*\nX12000Y7000D01*\n"
      "G04 -------------- Draw Parts\n";
  const std::string regions =
      "\n%LPD*%\n\n"
      "G04 Begin outline 1 *\n\nG36*\n"
      "X0Y0D02*\nX30000Y0D01*\nX30000Y20000D01*\nX0Y20000D01*\nX0Y0D01*\n"
      "G37*\nG04 End outline 1 *\n\n"
      "%LPC*%\nG04 Begin outline 2 *\nG36*\n"
      "X10000Y5000D02*\nX20000Y5000D01*\nX20000Y15000D01*\nX10000Y15000D01*\nX10000Y5000D01*\n"
      "G37*\nG04 End outline 2 *\n\n"
      "%LPD*%\nG04 Begin outline 3 *\nG36*\n"
      "X12000Y7000D02*\nX13000Y7000D01*\nX13000Y8000D01*\nX12000Y7000D01*\n"
      "G37*\nG04 End outline 3 *\n";
  const std::string header = "G04 header *\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n";
  const Converted out = outline_of(header + drawing);
  EXPECT_EQ(out.status, kDone);
  EXPECT_EQ(out.text, "G04 header *\n" + kComment + "%FSLAX24Y24*%\n%MOIN*%\nG90*\n" + regions +
                          "\nM00*\nM02*\n");

  TempDir dir;
  dir.write("board_outline.grb", header + drawing);
  dir.write("mask.grb", kMaskSource);
  JobSettings job;
  job.outline_source = dir.file("board_outline.grb");
  job.run_stamp = kStamp;
  ASSERT_EQ(convert_mask(job, dir.file("mask.grb"), dir.file("new.gbr")), kDone);
  const std::string mask = dir.read("new.gbr");
  EXPECT_NE(mask.find(regions + "\n%LPC*%\n\n"), std::string::npos) << mask;
}

// Most lines are read straight from the input buffer, and a line that starts
// with a blank comes through the line reader, which drops the blank: both
// ways must find the same pieces, cut-outs and region splits. A board whose
// move leaves out a number that is still 0 holds the same cut-outs.
TEST(OriginalOutline, LinesReadAlikeFromTheBufferAndTheLineReader) {
  const std::string drawing =
      "G54D10*\n"
      "G01X0Y0D02*\nX30000Y0D01*\nX+30000Y20000D01*\nX0Y020000D01*\nX0Y0D01*\n"
      // A cut-out with a line in G01, and an island in it, drawn modally.
      "X10000Y5000D02*\nX20000Y5000D01*\nG01X20000Y15000D01*\nX10000Y15000D01*\n"
      "X10000Y5000D01*\n"
      "X12000Y7000D02*\nX13000Y7000D01*\nX13000Y8000*\nY7000*\nX12000D01*\n"
      // A flash and moves that draw nothing; numbers of eight digits and signs.
      "X-5000Y-5000D03*\nX12345678Y-1D02*\nX-0Y00000000D02*\n"
      "X25000Y16000D02*\nX26000Y16000D01*\nX26000Y17000D01*\nX25000Y16000D01*\n"
      "G04 -------------- Draw Parts\nG54D10*\nX1000Y1000D02*\nX2000Y1000D01*\nM02*\n";
  // Enough lines after the drawing that all of it lies in whole blocks of
  // the buffer.
  std::string padding;
  for (int k = 0; k < 40; ++k) padding += "G04 after the drawing *\n";
  auto blank_before_every_line = [](const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
      const size_t feed = text.find('\n', at);
      out += " " + text.substr(at, feed + 1 - at);
      at = feed + 1;
    }
    return out;
  };
  for (const char* format : {"%FSLAX24Y24*%", "%FSTAX24Y24*%"}) {
    SCOPED_TRACE(format);
    const std::string source = std::string("G04 header *\n") + format +
                               "\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n" + drawing + padding;
    const Converted buffered = outline_of(source);
    ASSERT_EQ(buffered.status, kDone);
    // Read leaving out trailing zeros, "Y020000" is far lower than "Y20000".
    const bool cut_out = format[3] == 'L';
    EXPECT_EQ(buffered.text.find("%LPC*%\nG04 Begin outline 2 *\nG36*\nX10000Y5000D02*") !=
                  std::string::npos,
              cut_out)
        << buffered.text;
    const Converted read = outline_of(blank_before_every_line(source));
    EXPECT_EQ(read.status, kDone);
    EXPECT_EQ(read.text, buffered.text);

    std::string reread_source = source;
    reread_source.replace(reread_source.find("G01X0Y0D02*"), 11, "G01X0D02*");
    std::string reread_expected = buffered.text;
    reread_expected.replace(reread_expected.find("X0Y0D02*"), 8, "X0D02*");
    for (const std::string& text : {reread_source, blank_before_every_line(reread_source)}) {
      const Converted again = outline_of(text);
      EXPECT_EQ(again.status, kDone);
      EXPECT_EQ(again.text, reread_expected);
    }
  }
}

// The first read keeps the points of closed pieces only while they fit its
// budget and 32-bit offsets from their first point; a board beyond either is
// read again for its points, and its cut-out is found all the same.
TEST(OriginalOutline, CutOutsOfBoardsTooLargeToKeep) {
  std::string many_points = "G54D10*\nG01X0Y0D02*\n";
  for (int x = 1; x <= 1200000; ++x) many_points += "X" + std::to_string(x) + "Y0D01*\n";
  many_points += "X1200000Y800000D01*\nX0Y800000D01*\nX0Y0D01*\n"
                 "X1000Y1000D02*\nX2000Y1000D01*\nX2000Y2000D01*\nX1000Y1000D01*\n";
  const std::string far_apart =
      "G54D10*\n"
      "G01X-3000000000Y0D02*\nX3000000000Y0D01*\nX3000000000Y4000000000D01*\n"
      "X-3000000000Y0D01*\n"
      "X1000Y1000D02*\nX2000Y1000D01*\nX2000Y2000D01*\nX1000Y1000D01*\n";
  const struct {
    const char* what;
    const char* format;
    const std::string& drawing;
  } cases[] = {
      {"more points than the budget", "%FSLAX24Y24*%", many_points},
      {"offsets beyond 32 bits", "%FSLAX66Y66*%", far_apart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted out = outline_of(std::string("G04 header *\n") + c.format +
                                     "\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n" + c.drawing +
                                     "G04 -------------- Draw Parts\n");
    EXPECT_EQ(out.status, kDone);
    EXPECT_NE(out.text.find("G37*\nG04 End outline 1 *\n\n%LPC*%\nG04 Begin outline 2 *\nG36*\n"
                            "X1000Y1000D02*\n"),
              std::string::npos);
  }
}

// A mask in mm over the original exporter's inch outline: the board comes in
// the mask's own numbers; the mask's definitions before its drawing stay.
TEST(StandardMask, BoardInTheMasksUnits) {
  TempDir dir;
  dir.write("board_outline.grb", kOutlineSource);
  dir.write("mask.gts",
            "%FSLAX46Y46*%\n%MOMM*%\n%LPD*%\nG01*\n%ADD10C,1.000000*%\nD10*\n"
            "X5000000Y5000000D03*\nM02*\n");
  JobSettings job;
  job.outline_source = dir.file("board_outline.grb");
  job.run_stamp = kStamp;
  ASSERT_EQ(convert_mask(job, dir.file("mask.gts"), dir.file("new.gbr")), kDone);
  EXPECT_EQ(dir.read("new.gbr"),
            kComment +
                "%FSLAX46Y46*%\n%MOMM*%\n%LPD*%\nG01*\n%ADD10C,1.000000*%\n"
                "\n%LPD*%\n\n"
                "G04 Begin outline 1 *\n\nG36*\n"
                "X0Y0D02*\nG01X25400000Y0D01*\nX25400000Y25400000D01*\nX0Y0D01*\n"
                "G37*\nG04 End outline 1 *\n\n"
                "G04 Begin outline 2 *\nG36*\n"
                "X50800000Y0D02*\nG01X76200000Y0D01*\nX50800000Y0D01*\n"
                "G37*\nG04 End outline 2 *\n"
                "\n%LPC*%\n\n"
                "D10*\nX5000000Y5000000D03*\n"
                "\nM00*\nM02*\n");
}

}  // namespace
