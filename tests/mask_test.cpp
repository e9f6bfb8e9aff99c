// Solder masks as negative images over the board outline.
#include "convert/mask.h"

#include <gtest/gtest.h>

#include <string>

#include "app/job_settings.h"
#include "fixtures.h"
#include "test_support.h"

namespace {

// Expected comment line, followed by a blank line, that the conversion inserts after the source's
// first line. The "no G90" case shows it between "G04 mask *" and the format statement.
const std::string kComment =
    "G04 Converted by Quorlan Version 1.13R on Mon Mar 02 14:07:45 2009 *\n\n";
// Expected header for kSourceHeader. It holds the source header up to but not including G90*, with
// kComment after the first line.
const std::string kHeader =
    "G04 mask *\n" + kComment + "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0600*%\n";
// The example outline as dark regions, then clear polarity for the drawing.
const std::string kBoard =
    "\n%LPD*%\n\n"
    "G04 Begin outline 1 *\n\nG36*\nX0Y0D02*\nX10000Y0D01*\nX10000Y10000D01*\nX0Y0D01*\n"
    "G37*\nG04 End outline 1 *\n\n"
    "G04 Begin outline 2 *\nG36*\nX20000Y0D02*\nX30000Y0D01*\nG37*\nG04 End outline 2 *\n"
    "\n%LPC*%\n\n";
// Both closing codes are written even when the source ends its drawing with M02 alone, as the "no
// M00" case expects.
const std::string kEnd = "\nM00*\nM02*\n";
// Typical source header. The conversion keeps what comes before G90* and drops G90* itself.
const std::string kSourceHeader = "G04 mask *\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0600*%\nG90*\n";

// The status and the whole text of new.gbr. The file is read back even after kPrematureEof or
// kParseError, so partial output is compared too.
struct MaskRun {
  ConversionStatus status;
  std::string output;
};

// Each call gets a fresh temporary directory holding the outline and the mask under their fixed
// names. The fixed kStamp keeps the output comparable from run to run.
MaskRun convert_mask_text(const std::string& mask, const std::string& outline = kOutlineSource) {
  TempDir dir;
  dir.write("board_outline.grb", outline);
  dir.write("top_solder_mask.grb", mask);
  JobSettings job;
  job.outline_source = dir.file("board_outline.grb");
  job.run_stamp = kStamp;
  ConversionStatus status = convert_mask(job, dir.file("top_solder_mask.grb"), dir.file("new.gbr"));
  // A run that fails or ends early still leaves new.gbr behind, but it must not be counted as
  // created.
  EXPECT_EQ(job.files_created, status == kDone ? 1u : 0u);
  return {status, dir.read("new.gbr")};
}

// For example, in the third case G01 is removed from "X5000Y5000D03*G01*", leaving a lone "*"
// line. "%LPC*%" and the spaces are removed from "X1Y1D01*%LPC*%  G01X2Y2D01*", and the M02 in
// "D02M02*" ends the drawing, so "X3Y3D03*" is never written.
TEST(MaskConversion, DrawingAndHeaderEdgeCases) {
  const struct {
    const char* what;
    std::string mask;
    ConversionStatus status;
    std::string expected;
  } cases[] = {
      {"polarity statements inside the drawing are dropped",
       kSourceHeader + "%LPD*%\nG54D10*\nX5000Y5000D03*\n%LPC*%\nX6000Y5000D03*\n%LPD*%\nM00*\n",
       kDone, kHeader + kBoard + "G54D10*\nX5000Y5000D03*\nX6000Y5000D03*\n" + kEnd},
      {"between G90 and %LPD only aperture definitions and macros stay",
       kSourceHeader +
           "%ADD11C,0.0100*%\nG04 late apertures *\n%AMBOX*\n21,1,$1,$1,0,0,0*\n%\n%LPD*%\n"
           "X1Y1D03*\nM00*\n",
       kDone,
       kHeader + "%ADD11C,0.0100*%\n%AMBOX*\n21,1,$1,$1,0,0,0*\n%\n" + kBoard + "X1Y1D03*\n" +
           kEnd},
      {"G01, %LP and M00 are commands wherever they stand on a line; in a comment they stay",
       kSourceHeader + "%LPD*%\nX5000Y5000D03*G01*\nG04 G01 %LP M00* *\n"
                       "X1Y1D01*%LPC*%  G01X2Y2D01*D02M02*\nX3Y3D03*\n",
       kDone,
       kHeader + kBoard + "X5000Y5000D03*\n*\nG04 G01 %LP M00*\n*\nX1Y1D01*\nX2Y2D01*\nD02*\n" +
           kEnd},
      {"a format statement and G90* on one line: the header ends after the format",
       "G04 mask *\n%FSLAX24Y24*%G90*\n%LPD*%\nX1Y1D03*\nM00*\n", kDone,
       "G04 mask *\n" + kComment + "%FSLAX24Y24*%\n" + kBoard + "X1Y1D03*\n" + kEnd},
      {"no M00: M02 ends the drawing",
       kSourceHeader + "%LPD*%\nG54D10*\nX5000Y5000D03*\nM02*\n", kDone,
       kHeader + kBoard + "G54D10*\nX5000Y5000D03*\n" + kEnd},
      {"no M00 and no M02: the whole drawing is written, then premature end",
       kSourceHeader + "%LPD*%\nG54D10*\nX5000Y5000D03*\n", kPrematureEof,
       kHeader + kBoard + "G54D10*\nX5000Y5000D03*\n"},
      {"no G90: the header ends before the first coordinate line",
       "G04 mask *\n%FSLAX24Y24*%\n%LPD*%\nX1Y1D03*\nM00*\n", kDone,
       "G04 mask *\n" + kComment + "%FSLAX24Y24*%\n%LPD*%\n" + kBoard + "X1Y1D03*\n" + kEnd},
      {"no %LPD after G90: the drawing starts at the first select",
       kSourceHeader + "G04 pads *\nG54D10*\nX1Y1D03*\nM00*\n", kDone,
       kHeader + kBoard + "G54D10*\nX1Y1D03*\n" + kEnd},
      {"no drawing at all", kSourceHeader + "G04 nothing *\n", kPrematureEof, kHeader},
      {"incremental coordinates are refused", kSourceHeader + "%LPD*%\nG91*\nX1Y1D03*\nM02*\n",
       kParseError, kHeader + kBoard},
  };
  // Each case streams its description into the failure message, so a mismatch names the case it
  // came from.
  for (const auto& c : cases) {
    MaskRun run = convert_mask_text(c.mask);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.output, c.expected) << c.what;
  }
}

TEST(MaskConversion, OutlineThatEndsEarly) {
  // No select before the drawing: nothing after the header is written.
  MaskRun run = convert_mask_text(kMaskSource, "%FSLAX24Y24*%\n%MOIN*%\nX0Y0D02*\n");
  // The outline ends before any select, so only kHeader is written.
  EXPECT_EQ(run.status, kPrematureEof);
  EXPECT_EQ(run.output, kHeader);
  // No Draw Parts marker: the regions stop where the outline does.
  run = convert_mask_text(kMaskSource, "G54D10*\nX0Y0D02*\nX1Y0D01*\n");
  EXPECT_EQ(run.status, kPrematureEof);
  // The G54D10 select lets the dark block and first region open. The outline then runs out before
  // G37, %LPC or the mask drawing, so the file ends inside an open region.
  EXPECT_EQ(run.output,
            kHeader + "\n%LPD*%\n\nG04 Begin outline 1 *\n\nG36*\nX0Y0D02*\nX1Y0D01*\n");
}

// Blocks of flash and coordinate lines are passed over whole when read from
// the input buffer; lines ended by a carriage return and a line feed are
// read one by one. A long mask must come out the same either way.
TEST(MaskConversion, LongMasksAlikeWithAndWithoutCarriageReturns) {
  std::string drawing;
  for (int i = 0; i < 600; ++i) {
    const std::string a = std::to_string(i * 37 % 20000);
    const std::string b = std::to_string(i * 53 % 30000);
    drawing += "X" + a + "Y" + b + "D03*\nY" + a + "D03*\nX-" + b + "Y" + a + "D03*\n";
    // Every fifth step adds G01-prefixed moves, from which the conversion strips G01 as in the
    // table test above.
    if (i % 5 == 0) drawing += "G01X" + a + "Y" + b + "D02*\nG01X" + b + "Y" + a + "D01*\n";
    // Every seventh step adds a clear and a dark polarity statement, and both must vanish from the
    // drawing.
    if (i % 7 == 0) drawing += "%LPC*%\nX" + a + "Y" + b + "D03*\n%LPD*%\n";
    if (i % 11 == 0) drawing += "G54D10*\nX" + a + "D03*\n";
  }
  // The drawing is written once before M00 and once after it.
  const std::string mask = kSourceHeader + "%LPD*%\n" + drawing + "M00*\n" + drawing;
  const std::string with_returns = with_carriage_returns(mask, 1);
  const std::string some_returns = with_carriage_returns(mask, 19);
  // The plain text is the baseline; both carriage-return variants must give exactly the same
  // output.
  const MaskRun plain = convert_mask_text(mask);
  ASSERT_EQ(plain.status, kDone);
  EXPECT_NE(plain.output.find("\nX37Y53D03*\nY37D03*\nX-53Y37D03*\n"), std::string::npos);
  // kBoard's own %LPC*% is followed by a blank line, so a match here can only come from polarity
  // left in the drawing.
  EXPECT_EQ(plain.output.find("%LPC*%\nX"), std::string::npos);  // no polarity in the drawing
  for (const std::string* other : {&with_returns, &some_returns}) {
    const MaskRun run = convert_mask_text(*other);
    EXPECT_EQ(run.status, kDone);
    EXPECT_EQ(run.output, plain.output);
  }
}

// The outline path names a file that was never written.
TEST(MaskConversion, MissingOutlineSource) {
  TempDir dir;
  dir.write("mask.grb", kMaskSource);
  JobSettings job;
  job.outline_source = dir.file("board_outline.grb");
  EXPECT_EQ(convert_mask(job, dir.file("mask.grb"), dir.file("new.gbr")), kSourceMissing);
  // Unlike an early end or a parse error, a missing source leaves no output file at all.
  EXPECT_FALSE(dir.exists("new.gbr"));
}

}  // namespace
