// Drilled copies of Gerber layers: names, aperture numbers, offsets, messages.
#include "convert/drilled.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Removes the first occurrence of part from text. When part is absent, the test is marked failed
// and the text comes back unchanged, so the later comparison fails too rather than passing on a
// wrong expectation.
std::string without(std::string text, const std::string& part) {
  size_t at = text.find(part);
  EXPECT_NE(at, std::string::npos) << part;
  if (at != std::string::npos) text.erase(at, part.size());
  return text;
}

// The suffix goes in before the first dot of the last path component, with either '/' or '\\'
// counting as a separator. Dots in directory names such as "cam.v2" are therefore passed over. A
// name without a dot gets the suffix at its end, and ".gbr" becomes "_drilled.gbr" because its
// first dot is at the very start.
TEST(DrilledCopyName, SuffixGoesBeforeTheFirstDotOfTheFileName) {
  const struct {
    const char* name;
    const char* suffix;
    const char* expected;
  } cases[] = {
      {"top.gbr", "_drilled", "top_drilled.gbr"},
      {"top.gbr", "_drilledOf12", "top_drilledOf12.gbr"},
      {"top.copper.gbr", "_drilled", "top_drilled.copper.gbr"},
      {"toplayer", "_drilled", "toplayer_drilled"},
      {"../toplayer", "_drilled", "../toplayer_drilled"},
      {"../gerbers/top.gbr", "_drilled", "../gerbers/top_drilled.gbr"},
      {"..\\top.gbr", "_drilled", "..\\top_drilled.gbr"},
      {"C:\\cam.v2\\top", "_drilledOf1", "C:\\cam.v2\\top_drilledOf1"},
      {"cam.v2/top.gbr", "_drilled", "cam.v2/top_drilled.gbr"},
      {".gbr", "_drilled", "_drilled.gbr"},
  };
  for (const auto& c : cases) EXPECT_EQ(drilled_copy_name(c.name, c.suffix), c.expected) << c.name;
}

// The program runs in dir/work, so "..\\top.gbr" and "../gerbers/top.gbr" name files in dir and
// dir/gerbers. The copies are read back at those places because each one is written beside its
// layer. Every request line is printed before any "created" line, and "(1)" counts the requests
// for each layer separately.
TEST(DrilledCopies, CopiesOutsideTheWorkingDirectoryGoBesideTheirLayer) {
  TempDir dir;
  write_example_board(dir, "work");
  dir.write("top.gbr", kCopperSource);
  dir.write("gerbers/top.gbr", kCopperSource);
  RunResult run =
      run_quorlan(dir.file("work"), joined(kSkipAllFiles, {"D..\\top.gbr", "D../gerbers/top.gbr"}));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(mask_elapsed(run.output), banner() + kSkipAll +
                                          "\n  \"..\\top.gbr\" gets drilled (1)"
                                          "\n  \"../gerbers/top.gbr\" gets drilled (1)"
                                          "\n     ..\\top_drilled.gbr created"
                                          "\n     ../gerbers/top_drilled.gbr created" +
                                          summary(2));
  EXPECT_EQ(dir.read("top_drilled.gbr"), kCopperDrilledExpected);
  EXPECT_EQ(dir.read("gerbers/top_drilled.gbr"), kCopperDrilledExpected);
}

// The first drill aperture takes the number one above the highest D code the layer defines, but
// never goes below 10. Case a defines 10, 25 and 11, so drilling starts at 26. Case b defines none
// and gets 10. In case c the highest is 9, and the number-less "%ADDC" adds nothing, so it still
// starts at 10. Case d's 10 gives 11. The second drill tool takes the next number.
TEST(DrilledCopies, DrillAperturesNumberAboveTheLayersOwn) {
  const struct {
    const char* name;
    const char* apertures;
    unsigned first_tool;
  } cases[] = {
      {"a.gbr", "%ADD10C,0.0100*%\n%ADD25C,0.0100*%\n%ADD11C,0.0100*%\n", 26},
      {"b.gbr", "", 10},
      {"c.gbr", "%ADD05C,0.0100*%\n%ADD9C,0.0100*%\n%ADDC,0.0100*%\n", 10},
      {"d.gbr", "%ADD10C,0.0100*%\n", 11},
  };
  TempDir dir;
  write_example_board(dir);
  std::vector<std::string> args = kSkipAllFiles;
  for (const auto& c : cases) {
    // Each layer is in 2.4 inch format with one flash on D10. The example board's drill file
    // supplies the two tools, 0.035 and 0.040, whose hits are checked below.
    dir.write(c.name, std::string("%FSLAX24Y24*%\n%MOIN*%\n") + c.apertures +
                          "G90*\nG54D10*\nX0Y0D03*\nM00*\nM02*\n");
    args.push_back(std::string("D") + c.name);
  }
  RunResult run = run_quorlan(dir.path(), args);
  ASSERT_EQ(run.exit_status, 0) << run.output;
  for (const auto& c : cases) {
    std::string copy = dir.read(drilled_copy_name(c.name, "_drilled"));
    std::string t1 = std::to_string(c.first_tool);
    std::string t2 = std::to_string(c.first_tool + 1);
    // The drill apertures must follow the layer's own directly, then a blank line, then the
    // layer's G90, so that the new definitions sit in the header before any drawing.
    EXPECT_NE(copy.find(c.apertures +
                        ("%ADD" + t1 + "C,0.035000*%\n%ADD" + t2 + "C,0.040000*%\n\nG90*\n")),
              std::string::npos)
        << c.name << "\n"
        << copy;
    // Without an offset, the hits keep the drill file's digits, leading zeros included.
    EXPECT_NE(copy.find("\nG54D" + t1 + "*\nX012345Y023456D03*\n"), std::string::npos) << c.name;
    EXPECT_NE(copy.find("\nG54D" + t2 + "*\nX020000Y010000D03*\n"), std::string::npos) << c.name;
  }
}

TEST(DrilledCopies, SuppressedDiametersAreMissing) {
  TempDir dir;
  write_example_board(dir);
  dir.write("top.gbr", kCopperSource);
  RunResult run = run_quorlan(dir.path(), joined(kSkipAllFiles, {"X0.04", "Dtop.gbr"}));
  EXPECT_EQ(run.exit_status, 0);
  // Suppressing 0.04 removes only the 0.040 tool's aperture (D13 in this copy) and its select with
  // its hit. The 0.035 tool keeps D12, so the remaining apertures are not renumbered.
  std::string expected = without(kCopperDrilledExpected, "%ADD13C,0.040000*%\n");
  expected = without(expected, "\nG54D13*\nX020000Y010000D03*\n");
  EXPECT_EQ(dir.read("top_drilled.gbr"), expected);
}

// Each O command replaces the offset instead of adding to it: after O0.5,0 and then O1,0, the
// third copy is shifted by (1,0), not (1.5,0). The plain request makes top_drilled.gbr, and the
// offset requests make top_drilledOf1 and top_drilledOf2 in the order they were asked for.
TEST(DrilledCopies, EachOffsetMakesANumberedCopy) {
  TempDir dir;
  write_example_board(dir);
  dir.write("top.gbr", kCopperSource);
  RunResult run =
      run_quorlan(dir.path(), joined(kSkipAllFiles, {"Dtop.gbr", "O0.5,0", "Dtop.gbr", "O1,0", "Dtop.gbr"}));
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(mask_elapsed(run.output),
            banner() + kSkipAll +
                "\n  \"top.gbr\" gets drilled (1)"
                "\n  Data Offset (0.500, 0.000)"
                "\n  \"top.gbr\" gets drilled (2) with offset (0.500,0.000)"
                "\n  Data Offset (1.000, 0.000)"
                "\n  \"top.gbr\" gets drilled (3) with offset (1.000,0.000)"
                "\n     top_drilled.gbr created"
                "\n     top_drilledOf1.gbr created"
                "\n     top_drilledOf2.gbr created" +
                summary(3));
  EXPECT_EQ(dir.read("top_drilled.gbr"), kCopperDrilledExpected);
  std::string of2 = dir.read("top_drilledOf2.gbr");
  // In 2.4 format one inch is 10000 units. So X5000Y5000 moves to X15000Y5000, and the drill hit
  // X012345Y023456 moves to X22345Y23456; the moved numbers lose their leading zeros.
  for (const char* line :
       {"G04 Offset by (1.000,0.000) and drilled by", "\nX15000Y5000D03*\n",
        "\nG54D10*\nX10000Y0D02*\nX20000Y0D01*\n",
        "\nG54D12*\nX22345Y23456D03*\nX23345Y23456D03*\n", "\nG54D13*\nX30000Y10000D03*\n"})
    EXPECT_NE(of2.find(line), std::string::npos) << line;
}

TEST(DrilledCopies, DrawingEndsAtM00OrM02AndALayerWithNeitherLeavesItsPartialCopy) {
  TempDir dir;
  write_example_board(dir);
  // A standard file ends with M02 alone: the copy is the same as with M00.
  dir.write("top.gbr", without(kCopperSource, "M00*\n"));
  RunResult run = run_quorlan(dir.path(), joined(kSkipAllFiles, {"Dtop.gbr"}));
  EXPECT_EQ(run.exit_status, 0) << run.output;
  EXPECT_EQ(dir.read("top_drilled.gbr"), kCopperDrilledExpected);

  // With neither end code, the run stops with exit status 3 and an error naming the layer. No
  // summary is printed, so the output is compared without masking.
  dir.write("top.gbr", without(without(kCopperSource, "M00*\n"), "M02*\n"));
  run = run_quorlan(dir.path(), joined(kSkipAllFiles, {"Dtop.gbr"}));
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.output, banner() + kSkipAll + "\n  \"top.gbr\" gets drilled (1)" +
                            "\n\nError: premature EOF while reading \"top.gbr\".\n");
  std::string expected = kCopperDrilledExpected;
  // The partial copy holds everything up to and including the last line written, "X10000Y0D01*\n",
  // which is why its 13 characters are added to the position found.
  expected = expected.substr(0, expected.find("X10000Y0D01*\n") + 13);
  EXPECT_EQ(dir.read("top_drilled.gbr"), expected);
}

// Layers of other layout programs: their own format and units, headers
// without G90, apertures defined after the header, M02 as the end.
struct StandardLayerCase {
  const char* what;
  std::vector<std::string> args;  // after the skip-all commands
  // The layer's source text, written under the name taken from the last argument.
  const char* layer;
  const char* copy_name;
  // The whole expected copy, compared byte for byte.
  const char* copy;
};

const StandardLayerCase kStandardLayers[] = {
    {"mm layer without G90, moved by O1,0.5: one-axis and D-less lines and arcs move, I/J do not",
     {"O1,0.5", "Dmm.gbr"},
     "%FSLAX46Y46*%\n"
     "%MOMM*%\n"
     "%LPD*%\n"
     "G01*\n"
     "%ADD10C,0.250000*%\n"
     "%ADD11R,1.500000X1.500000*%\n"
     "D10*\n"
     "X10000000Y5000000D02*\n"
     "X20000000D01*\n"
     "Y15000000D01*\n"
     "X10000000Y5000000*\n"
     "G75*\n"
     "G03X15000000Y10000000I0J5000000D01*\n"
     "D11*\n"
     "X-2540000Y0D03*\n"
     "M02*\n",
     "mm_drilledOf1.gbr",
     "G04 Offset by (1.000,0.500) and drilled by Quorlan Version 1.13R on Mon Mar 02 14:07:45 2009 *\n"
     "\n"
     "%FSLAX46Y46*%\n"
     "%MOMM*%\n"
     "%LPD*%\n"
     "G01*\n"
     "%ADD10C,0.250000*%\n"
     "%ADD11R,1.500000X1.500000*%\n"
     "%ADD12C,0.889000*%\n"
     "%ADD13C,1.016000*%\n"
     "\n"
     "G90*\n"
     "D10*\n"
     "X35400000Y17700000D02*\n"
     "X45400000D01*\n"
     "Y27700000D01*\n"
     "X35400000Y17700000*\n"
     "G75*\n"
     "G03X40400000Y22700000I0J5000000D01*\n"
     "D11*\n"
     "X22860000Y12700000D03*\n"
     "\n"
     "%LPC*%\n"
     "\n"
     "\n"
     "G54D12*\n"
     "X56756300Y72278240D03*\n"
     "X59296300Y72278240D03*\n"
     "\n"
     "G54D13*\n"
     "X76200000Y38100000D03*\n"
     "\n"
     "M00*\n"
     "M02*\n"},
    {"apertures after G90: the drill apertures go above the highest of them",
     {"Dlate.gbr"},
     "%MOIN*%\n"
     "%FSLAX34Y34*%\n"
     "G70*\n"
     "G90*\n"
     "%ADD10C,0.006*%\n"
     "%ADD25C,0.01*%\n"
     "G54D25*\n"
     "X1000Y2000D03*\n"
     "M02*\n",
     "late_drilled.gbr",
     "%MOIN*%\n"
     "G04 Drilled by Quorlan Version 1.13R on Mon Mar 02 14:07:45 2009 *\n"
     "\n"
     "%FSLAX34Y34*%\n"
     "G70*\n"
     "%ADD26C,0.035000*%\n"
     "%ADD27C,0.040000*%\n"
     "\n"
     "G90*\n"
     "%ADD10C,0.006*%\n"
     "%ADD25C,0.01*%\n"
     "G54D25*\n"
     "X1000Y2000D03*\n"
     "\n"
     "%LPC*%\n"
     "\n"
     "\n"
     "G54D26*\n"
     "X012345Y023456D03*\n"
     "X013345Y023456D03*\n"
     "\n"
     "G54D27*\n"
     "X020000Y010000D03*\n"
     "\n"
     "M00*\n"
     "M02*\n"},
    {"trailing zeros left out: moved numbers and holes written the same way",
     {"O0.5,0", "Dtz.gbr"},
     "%FSTAX24Y24*%\n"
     "%MOIN*%\n"
     "%ADD10C,0.01*%\n"
     "D10*\n"
     "X01Y005D02*\n"
     "X02D01*\n"
     "M02*\n",
     "tz_drilledOf1.gbr",
     "%FSTAX24Y24*%\n"
     "%MOIN*%\n"
     "%ADD10C,0.01*%\n"
     "%ADD11C,0.035000*%\n"
     "%ADD12C,0.040000*%\n"
     "\n"
     "G90*\n"
     "D10*\n"
     "X015Y005D02*\n"
     "X025D01*\n"
     "\n"
     "%LPC*%\n"
     "\n"
     "\n"
     "G54D11*\n"
     "X017345Y023456D03*\n"
     "X018345Y023456D03*\n"
     "\n"
     "G54D12*\n"
     "X025Y01D03*\n"
     "\n"
     "M00*\n"
     "M02*\n"},
    {"the original numbers: full draws take their compact form, other coordinate lines move in "
     "place, rounded as the holes; after an arc \"G01\" stays",
     {"O0.5,-0.25", "Dtop.gbr"},
     "%FSLAX24Y24*%\n"
     "%MOIN*%\n"
     "%ADD10C,0.0100*%\n"
     "G90*\n"
     "G54D10*\n"
     "G01X0Y0D02*\n"
     "X10000D01*\n"
     "G01Y5000D01*\n"
     "X0Y0*\n"
     "G03X5000Y5000I0J2500D01*\n"
     "G01X0Y0D01*\n"
     "M00*\n"
     "M02*\n",
     "top_drilledOf1.gbr",
     "G04 Offset by (0.500,-0.250) and drilled by Quorlan Version 1.13R on Mon Mar 02 14:07:45 2009 *\n"
     "\n"
     "%FSLAX24Y24*%\n"
     "%MOIN*%\n"
     "%ADD10C,0.0100*%\n"
     "%ADD11C,0.035000*%\n"
     "%ADD12C,0.040000*%\n"
     "\n"
     "G90*\n"
     "G54D10*\n"
     "X5000Y-2500D02*\n"
     "X15000D01*\n"
     "G01Y2500D01*\n"
     "X5000Y-2500*\n"
     "G03X10000Y2500I0J2500D01*\n"
     "G01X5000Y-2500D01*\n"
     "\n"
     "%LPC*%\n"
     "\n"
     "\n"
     "G54D11*\n"
     "X17345Y20956D03*\n"
     "X18345Y20956D03*\n"
     "\n"
     "G54D12*\n"
     "X25000Y7500D03*\n"
     "\n"
     "M00*\n"
     "M02*\n"},
    {"a drawing that starts from the origin starts from the origin moved",
     {"O1,0.5", "Dorigin.gbr"},
     "%FSLAX46Y46*%\n"
     "%MOMM*%\n"
     "%ADD10C,1*%\n"
     "D10*\n"
     "D03*\n"
     "X1000000D02*\n"
     "M02*\n",
     "origin_drilledOf1.gbr",
     "G04 Offset by (1.000,0.500) and drilled by Quorlan Version 1.13R on Mon Mar 02 14:07:45 2009 *\n"
     "\n"
     "%FSLAX46Y46*%\n"
     "%MOMM*%\n"
     "%ADD10C,1*%\n"
     "%ADD11C,0.889000*%\n"
     "%ADD12C,1.016000*%\n"
     "\n"
     "G90*\n"
     "D10*\n"
     "X25400000Y12700000D02*\n"
     "D03*\n"
     "X26400000D02*\n"
     "\n"
     "%LPC*%\n"
     "\n"
     "\n"
     "G54D11*\n"
     "X56756300Y72278240D03*\n"
     "X59296300Y72278240D03*\n"
     "\n"
     "G54D12*\n"
     "X76200000Y38100000D03*\n"
     "\n"
     "M00*\n"
     "M02*\n"},
};

// With trailing zeros omitted (FSTAX24), "01" reads as 1 inch and "005" as 0.5. The 0.5 offset
// therefore writes "015" and "025", and the hit at (2,1) moved to (2.5,1) becomes "X025Y01". In
// the case keeping the original numbers, the offset (0.5,-0.25) is 5000 and -2500 units, so
// X012345Y023456 becomes X17345Y20956.
TEST(DrilledCopies, StandardLayersInTheirOwnFormatAndUnits) {
  for (const StandardLayerCase& c : kStandardLayers) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_example_board(dir);
    // Strips the leading "D" of the final argument to get the layer's file name.
    const std::string name = c.args.back().substr(1);
    dir.write(name, c.layer);
    RunResult run = run_quorlan(dir.path(), joined(kSkipAllFiles, c.args));
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // The "created" line is checked as well as the content, so a copy made under another name is
    // caught.
    EXPECT_NE(run.output.find(std::string("\n     ") + c.copy_name + " created"), std::string::npos)
        << run.output;
    EXPECT_EQ(dir.read(c.copy_name), c.copy);
  }
}

// The 0.5 inch offset is 5000 units, so each X of 1000+111i comes out as 6000+111i. "X1000" has no
// '*' before its "\r\n", so it joins the following "Y2000D01*" and is written moved as
// X6000Y2000D01*.
TEST(DrilledCopies, LinesOfSeveralCommandsMoveCommandByCommand) {
  // A line of any length is read as its commands, each written on a line of
  // its own; one cut by a buffer's end or a line end is still one command.
  std::string long_line;
  std::string long_moved;
  for (int i = 0; i < 20; ++i) {
    // Appended piece by piece: GCC 12 at -O3 warns falsely of an overlapping
    // copy in "X" + std::to_string(...).
    long_line.append("X").append(std::to_string(1000 + 111 * i)).append("Y2000D01*");
    long_moved.append("X").append(std::to_string(6000 + 111 * i)).append("Y2000D01*\n");
  }
  ASSERT_GT(long_line.size(), 255u);
  TempDir dir;
  write_example_board(dir);
  dir.write("top.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\nG54D10*\n"
                       "X1000Y2000D02*X1100Y2000D01*\n" + long_line + "\nX1000\r\nY2000D01*\nM00*\nM02*\n");
  RunResult run = run_quorlan(dir.path(), joined(kSkipAllFiles, {"O0.5,0", "Dtop.gbr"}));
  ASSERT_EQ(run.exit_status, 0) << run.output;
  EXPECT_NE(dir.read("top_drilledOf1.gbr")
                .find("\nG90*\nG54D10*\nX6000Y2000D02*\nX6100Y2000D01*\n" + long_moved +
                      "X6000Y2000D01*\n\n%LPC*%"),
            std::string::npos)
      << dir.read("top_drilledOf1.gbr");
}

// Most lines of a long layer are read straight from the input buffer and
// many of them passed over or moved there; lines ended by "\r\n" never are.
// Both ways must give the same copy, line for line, with and without an
// offset: a mix of the lines a layer holds, repeated over many blocks, with
// every line or some lines ended by "\r\n". Among them late apertures (the
// last one, D40, second in its statement, after a macro and a select) and
// an end with more lines after it.
TEST(DrilledCopies, LongLayersCopyTheSameWithAndWithoutCarriageReturns) {
  // Block i uses a = 37i mod 20000 and b = 53i mod 30000, so each block carries different numbers.
  // For i = 1 they are 37 and 53, the values searched for at the end; block 0 would give only
  // zeros.
  std::string drawing;
  for (int i = 0; i < 400; ++i) {
    const std::string a = std::to_string(i * 37 % 20000);
    const std::string b = std::to_string(i * 53 % 30000);
    drawing += "X" + a + "Y" + b + "D02*\nX-" + b + "Y" + a + "D01*\nX+" + a + "D01*\n";
    drawing += "Y-" + b + "D02*\nG01X" + a + "Y-" + b + "D01*\nG01X" + b + "D01*\n";
    // These lines hold forms that both ways of reading must treat alike. Besides the D codes
    // written D1, D010 and D123, the following lines add seven- and eight-digit numbers, a doubled
    // '*', a non-numeric D code, Y before X, a '+' or no '*' ending a command, and a command
    // followed by G04 on the same line.
    drawing += "X" + a + "Y" + b + "D1*\nX" + a + "Y" + b + "D010*\nY" + a + "D123*\n";
    drawing += "X" + a + "Y" + b + "D03*\nX1234567Y-7654321D01*\nX12345678Y1D01*\n";
    drawing += "X" + a + "Y" + b + "D01**\nX" + a + "Y" + b + "D0A*\nY" + a + "X" + b + "D01*\n";
    drawing += "X" + a + "Y" + b + "D02+\nX" + a + "D01\nY" + b + "D02*G04 x*\n";
    // The select rotates from block to block through G54D10, G54D11 and a bare D10.
    drawing += i % 3 == 0 ? "G54D10*\n" : i % 3 == 1 ? "G54D11*\n" : "D10*\n";
    if (i % 50 == 7) drawing += "%AMBOX*21,1,0.1,0.1,0,0,0*%\nX" + a + "Y" + b + "D01*\nG54D11*\n";
    if (i % 40 == 9) drawing += "G03X" + a + "Y" + b + "I10J20D01*\nG01X" + b + "Y" + a + "D01*\n";
    // Blocks 11, 71, 131 and so on switch to clear polarity for one flash, then back to dark.
    if (i % 60 == 11) drawing += "%LPC*%\nX" + a + "Y" + b + "D03*\n%LPD*%\n";
    if (i == 200) drawing += "%ADD30C,0.0300*%\n";
    // Block 300 defines aperture 40 as the second command of a statement that begins with LPD,
    // after a macro, a draw and a select. Late definitions must therefore be found inside
    // statements, not only at their start.
    if (i == 300) drawing += "%AMDOT*1,1,0.1,0,0*%\nX" + a + "D01*\nG54D10*\n%LPD*ADD40C,0.01*%\n";
  }
  // The first 3000 characters of the drawing are appended after M02, so every variant has lines
  // following the end.
  const std::string layer = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\n%ADD11C,0.0200*%\nG90*\n" +
                            drawing + "M02*\n" + drawing.substr(0, 3000);
  const std::string with_returns = with_carriage_returns(layer, 1);
  const std::string some_returns = with_carriage_returns(layer, 23);
  // The empty string runs without an offset and writes top_drilled.gbr; "O0.5,-0.25" adds an O
  // command and writes top_drilledOf1.gbr instead.
  for (const char* offset : {"", "O0.5,-0.25"}) {
    SCOPED_TRACE(offset);
    const std::string copy = *offset == 0 ? "top_drilled.gbr" : "top_drilledOf1.gbr";
    std::vector<std::string> args = kSkipAllFiles;
    if (*offset != 0) args.push_back(offset);
    args.push_back("Dtop.gbr");
    TempDir dir;
    write_example_board(dir);
    dir.write("top.gbr", layer);
    RunResult run = run_quorlan(dir.path(), args);
    ASSERT_EQ(run.exit_status, 0) << run.output;
    const std::string plain = dir.read(copy);
    // D40 is the highest aperture the layer defines, so the first drill aperture must be D41.
    EXPECT_NE(plain.find("\n%ADD41C,"), std::string::npos) << plain.substr(0, 1000);
    for (const std::string* other : {&with_returns, &some_returns}) {
      dir.write("top.gbr", *other);
      run = run_quorlan(dir.path(), args);
      ASSERT_EQ(run.exit_status, 0) << run.output;
      // The copies from both carriage-return variants must equal the plain one byte for byte.
      EXPECT_EQ(dir.read(copy), plain);
    }
    // Without an offset, the block-1 lines come out as written. With (0.5,-0.25), that is +5000
    // and -2500 units: X37Y53 becomes X5037Y-2447, X-53Y37 becomes X4947Y-2463, X+37 loses its
    // sign as X5037, and Y-53 becomes Y-2553.
    const std::string moved =
        *offset == 0 ? "\nX37Y53D02*\nX-53Y37D01*\nX+37D01*\nY-53D02*\n"
                     : "\nX5037Y-2447D02*\nX4947Y-2463D01*\nX5037D01*\nY-2553D02*\n";
    EXPECT_NE(plain.find(moved), std::string::npos) << plain.substr(0, 2000);
  }
}

// Each layer holds something a moved copy cannot carry: incremental coordinates, a negative image,
// an image offset, justification or rotation, a knockout, an included file, units changed
// mid-drawing, or aperture number 4294967296, which is 2^32 and so one past the unsigned 32-bit
// range. Each run ends with exit status 4 and an error naming both the drill file and the layer.
TEST(DrilledCopies, LayersThatCannotBeCarriedAreRefused) {
  const struct {
    const char* what;
    const char* layer;
  } cases[] = {
      {"incremental format", "%FSLIX24Y24*%\n%MOIN*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"G91 in the drawing", "%FSLAX24Y24*%\n%MOIN*%\nG90*\nX1Y1D03*\nG91*\nX1Y1D03*\nM02*\n"},
      {"negative image", "%FSLAX24Y24*%\n%MOIN*%\n%IPNEG*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"coordinates before a format other than the original's", "X1Y1D03*\n%FSLAX46Y46*%\nM02*\n"},
      {"aperture number past 32 bits",
       "%FSLAX24Y24*%\n%MOIN*%\n%ADD4294967296C,0.01*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"image offset", "%FSLAX24Y24*%\n%MOIN*%\n%IOA0.1B0*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"image justified", "%FSLAX24Y24*%\n%MOIN*%\n%IJALBL*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"layer rotated", "%FSLAX24Y24*%\n%MOIN*%\n%RO90*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"knockout", "%FSLAX24Y24*%\n%MOIN*%\n%KOCX0Y0I1J1*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"included file", "%FSLAX24Y24*%\n%MOIN*%\nG90*\n%IFpads.gbr*%\nX1Y1D03*\nM02*\n"},
      {"image offset in a statement of several blocks",
       "%FSLAX24Y24*MOIN*OFA1B0*%\nG90*\nX1Y1D03*\nM02*\n"},
      {"units changed in the drawing", "%FSLAX24Y24*%\n%MOIN*%\nG90*\nX1Y1D03*\n%MOMM*%\nM02*\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_example_board(dir);
    dir.write("top.gbr", c.layer);
    // Every case runs with the offset (1,0), and the request line is printed before the refusal.
    RunResult run = run_quorlan(dir.path(), joined(kSkipAllFiles, {"O1,0", "Dtop.gbr"}));
    EXPECT_EQ(run.exit_status, 4);
    EXPECT_EQ(run.output, banner() + kSkipAll + "\n  Data Offset (1.000, 0.000)" +
                              "\n  \"top.gbr\" gets drilled (1) with offset (1.000,0.000)" +
                              "\n\nError: parsing data in \"drill_file.drl\" or \"top.gbr\".\n");
  }
}

// One run of the stage: its commands, the changes made to the example board's files before it, and
// what it should print and return. files_made feeds the summary, which is expected only when the
// exit status is 0.
struct MessageCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, const char*>> files;  // written; nullptr removes
  std::string messages;                                    // after the D commands' own messages
  int exit_status;
  unsigned files_made;
};

// Exit status 0 is expected when only warnings appear, 2 when a copy cannot be created, 3 for a
// premature end of either input, and 4 for a parse error. Writing "top_drilled.gbr/x" makes
// top_drilled.gbr a directory, so the copy cannot take that name. In the last case the drill stage
// is not skipped, so it warns about holes.gbr before this stage's own warning.
const MessageCase kMessageCases[] = {
    {"missing layer, next request still runs",
     {"N1", "N2", "N3", "N4", "Dmissing.gbr", "Dtop.gbr"},
     {},
     "\n  \"missing.gbr\" gets drilled (1)\n  \"top.gbr\" gets drilled (1)"
     "\n\nWarning: \"missing.gbr\" not found, no drilled file created.\n"
     "\n     top_drilled.gbr created",
     0,
     1},
    {"missing layer with two offsets",
     {"N1", "N2", "N3", "N4", "Dmissing.gbr", "O1,0", "Dmissing.gbr"},
     {},
     "\n  \"missing.gbr\" gets drilled (1)\n  Data Offset (1.000, 0.000)"
     "\n  \"missing.gbr\" gets drilled (2) with offset (1.000,0.000)"
     "\n\nWarning: \"missing.gbr\" not found, no drilled files created.\n",
     0,
     0},
    {"copy cannot be created",
     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
     {{"top_drilled.gbr/x", ""}},
     "\n  \"top.gbr\" gets drilled (1)\n\nError: drilled file creation failed.\n",
     2,
     0},
    {"drill file whose tool table does not parse",
     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
     {{"drill_file.drl", "M48\nINCH\nT1\n%\nG90\nM30\n"}},
     "\n  \"top.gbr\" gets drilled (1)"
     "\n\nError: parsing data in \"drill_file.drl\" or \"top.gbr\".\n",
     4,
     0},
    {"drill file without hits section: the drill file is named",
     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
     {{"drill_file.drl", "M48\nINCH\nT1C0.035\n%\n"}},
     "\n  \"top.gbr\" gets drilled (1)\n\nError: premature EOF while reading \"drill_file.drl\".\n",
     3,
     0},
    {"layer without its end: the layer is named",
     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
     {{"top.gbr", "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.01*%\nG90*\nG54D10*\nX0Y0D03*\n"}},
     "\n  \"top.gbr\" gets drilled (1)\n\nError: premature EOF while reading \"top.gbr\".\n",
     3,
     0},
    {"drill file skipped and missing",
     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
     {{"drill_file.drl", nullptr}},
     "\n  \"top.gbr\" gets drilled (1)"
     "\n\nWarning: drill file \"drill_file.drl\" not found, no drilled files created.\n\n",
     0,
     0},
    {"drill file missing",
     {"N1", "N3", "N4", "Dtop.gbr"},
     {{"drill_file.drl", nullptr}},
     "\n  \"top.gbr\" gets drilled (1)"
     "\n\nWarning: drill file \"drill_file.drl\" not found, \"holes.gbr\" not created.\n"
     "\n\nWarning: drill file \"drill_file.drl\" not found, no drilled files created.\n\n",
     0,
     0},
};

TEST(DrilledCopies, StageMessages) {
  for (const MessageCase& c : kMessageCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_example_board(dir);
    dir.write("top.gbr", kCopperSource);
    // A null content removes the file from the example board instead of writing it.
    for (const auto& [name, content] : c.files) {
      if (content == nullptr)
        fs::remove(dir.file(name));
      else
        dir.write(name, content);
    }
    RunResult run = run_quorlan(dir.path(), c.args);
    std::string said;
    // The skip messages are expected in the order the N commands were given.
    for (const std::string& arg : c.args) {
      if (arg == "N1") said += kSkipOutline;
      if (arg == "N2") said += kSkipDrill;
      if (arg == "N3") said += kSkipTop;
      if (arg == "N4") said += kSkipBottom;
    }
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + said + c.messages + (c.exit_status == 0 ? summary(c.files_made) : ""));
  }
}

// A copy is never written over a file the run reads: the four sources and
// the layer of every request.
TEST(DrilledCopies, NeverOverwriteASource) {
  // "S2top_drilled.gbr" makes top_drilled.gbr the drill source. "Dtop_drilled.gbr" makes it a
  // requested layer. In the third case the copy's name is a symbolic link to the board outline, so
  // writing the copy would reach a source through the link.
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* victim;
  } cases[] = {
      {"the drill source", {"S2top_drilled.gbr", "Dtop.gbr"}, "top_drilled.gbr"},
      {"another request's layer", {"Dtop.gbr", "Dtop_drilled.gbr"}, "top_drilled.gbr"},
      {"a source reached through a link", {"Dtop.gbr"}, "board_outline.grb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_example_board(dir);
    dir.write("top.gbr", kCopperSource);
    // A victim named like the copy gets drill-file content so it can serve as the drill source;
    // otherwise the copy's name becomes a link to the victim.
    if (std::string(c.victim) == "top_drilled.gbr")
      dir.write("top_drilled.gbr", kDrillSource);
    else
      fs::create_symlink(c.victim, dir.file("top_drilled.gbr"));
    // The victim's content is kept before the run; it must be unchanged after the run, which must
    // end with exit status 2.
    std::string before = dir.read(c.victim);
    RunResult run = run_quorlan(dir.path(), joined(kSkipAllFiles, c.args));
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.output.find("\n\nError: drilled file creation failed.\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(dir.read(c.victim), before);
  }
}

// The typical job: a script sets the source path, skips the holes file,
// suppresses a diameter and asks for the top copper drilled twice.
TEST(DrilledCopies, TypicalScriptedJob) {
  TempDir dir;
  write_example_board(dir, "board");
  dir.write("board/top_copper.gbr", kCopperSource);
  dir.write("job.pcs", "SPboard\nN2\nX0.125\nDtop_copper.gbr\nO2.5,0\nDtop_copper.gbr\n");
  // "Cjob" runs job.pcs, with the extension added by the program. The source path is echoed with a
  // trailing backslash.
  RunResult run = run_quorlan(dir.path(), {"Cjob"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(mask_elapsed(run.output),
            banner() +
                "\n  -- Running \"job.pcs\" at nested level 1 --"
                "\n  Source path changed to \"board\\\""
                "\n  -- Drill file creation skipped --"
                "\n  1  0.1250 dia drills suppressed"
                "\n  \"top_copper.gbr\" gets drilled (1)"
                "\n  Data Offset (2.500, 0.000)"
                "\n  \"top_copper.gbr\" gets drilled (2) with offset (2.500,0.000)"
                "\n  -- \"job.pcs\" done --"
                "\n\n     outline_poly.gbr created"
                "\n     top_smask_poly.gbr created"
                "\n     bottom_smask_poly.gbr created"
                "\n     top_copper_drilled.gbr created"
                "\n     top_copper_drilledOf1.gbr created" +
                summary(5));
  // The copies go to the working directory even though their layer was
  // found only under the source path.
  EXPECT_EQ(dir.files(),
            (std::vector<std::string>{"bottom_smask_poly.gbr", "job.pcs", "outline_poly.gbr",
                                      "top_copper_drilled.gbr", "top_copper_drilledOf1.gbr",
                                      "top_smask_poly.gbr"}));
  EXPECT_FALSE(dir.exists("board/top_copper_drilled.gbr"));
  EXPECT_EQ(dir.read("outline_poly.gbr"), kOutlineExpected);
  EXPECT_EQ(dir.read("top_smask_poly.gbr"), kMaskExpected);
  // The 0.125 suppression matches neither drill tool, so the unmoved copy still equals the copy
  // made without any suppression.
  EXPECT_EQ(dir.read("top_copper_drilled.gbr"), kCopperDrilledExpected);
  // The 2.5 inch offset is 25000 units, so X5000 becomes X30000, the hit X012345 becomes X37345,
  // and X020000 becomes X45000.
  std::string moved = dir.read("top_copper_drilledOf1.gbr");
  for (const char* line :
       {"G04 Offset by (2.500,0.000) and drilled by", "\nX30000Y5000D03*\n",
        "\nX25000Y0D02*\nX35000Y0D01*\n", "\nX37345Y23456D03*\n", "\nX45000Y10000D03*\n"})
    EXPECT_NE(moved.find(line), std::string::npos) << line;
}

}  // namespace
