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
