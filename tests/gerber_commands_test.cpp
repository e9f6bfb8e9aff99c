// Gerber sources read as commands: where blocks and statements stand on
// their lines does not change what the outline, mask and drilled-copy
// conversions make of them. Each case is small sources in, exact text out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Spliced into the expected header comments by string-literal concatenation, so every expected
// text that carries a header holds exactly this stamp, and a run whose header shows any other
// stamp fails the comparison.
#define STAMP "Mon Mar 02 14:07:45 2009"

// A closed triangle (0,0) to (10000,0) to (0,10000) and back, in leading-zero 2.4 inches, so 10000
// is one inch; it is the board outline for cases that test some other source.
constexpr const char* kOutline =
    "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG54D10*\nX0Y0D02*\nX10000Y0D01*\n"
    "X0Y10000D01*\nX0Y0D01*\nM02*\n";
// One tool of 0.035 at one hole; its coordinates come back verbatim as X012345Y023456 in the
// drilled layer, and in the offset copy as X17345Y23456, because 0.5 inch is 5000 units in 2.4 and
// 12345 + 5000 = 17345.
constexpr const char* kDrill = "M48\nINCH,LZ\nT1C0.035\n%\nG90\nT1\nX012345Y023456\nM30\n";

// One output file to check after a run, compared either whole or from a marker line to its end.
struct Expected {
  const char* file;
  const char* from;  // the text compared starts at the line that is this ("": the whole file)
  const char* text;
};

// One conversion run: the sources are written into a fresh directory, the arguments are passed in
// order, and each listed output must match its text exactly.
struct CommandCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> sources;  // besides the drill file
  // Passed to run_quorlan unchanged and in this order; a case whose arguments repeat an entry
  // expects that entry to take effect each time it appears.
  std::vector<std::string> args;
  std::vector<Expected> expected;
};

// In every case below a line holding several commands, or a command over
// several lines, means what it would mean one command to a line.
const CommandCase kCases[] = {
    {"outline ending in D02M02*",
     {{"board_outline.grb",
       "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG54D10*\nX0Y0D02*\nX10000Y0D01*\n"
       "X0Y10000D01*\nX0Y0D01*D02M02*\n"}},
     {"N2", "N3", "N4"},
     {{"outline_poly.gbr", "G90*",
       "G90*\n\n%LPD*%\n\nG04 Begin outline 1 *\n\nG36*\nX0Y0D02*\nX10000Y0D01*\n"
       "X0Y10000D01*\nX0Y0D01*\nG37*\nG04 End outline 1 *\n\nG04 Begin outline 2 *\n"
       "G36*\nD02*\nG37*\nG04 End outline 2 *\n\nM00*\nM02*\n"}}},
    {"outline ending in G54D13*M02*, no format statement",
     {{"board_outline.grb",
       "%MOIN*%\n%ADD10C,0.0100*%\nG54D10*\nX0Y0D02*\nX10000Y0D01*\nX0Y10000D01*\n"
       "X0Y0D01*\nG54D13*M02*\n"}},
     {"N2", "N3", "N4"},
     {{"outline_poly.gbr", "",
       "%MOIN*%\n"
       "G04 Converted by Quorlan Version 1.13R on " STAMP " *\n"
       "\n%FSLAX24Y24*%\nG90*\n\n%LPD*%\n\nG04 Begin outline 1 *\n\nG36*\nX0Y0D02*\n"
       "X10000Y0D01*\nX0Y10000D01*\nX0Y0D01*\nG37*\nG04 End outline 1 *\n\nM00*\nM02*\n"}}},
    {"mask ending in D02M02*, three blocks on a line",
     {{"board_outline.grb", kOutline},
      {"top_solder_mask.grb",
       "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0600*%\nG90*\n%LPD*%\n"
       "G54D10*X5000Y5000D03*G01X6000Y5000D01*\nD02M02*\n"}},
     {"N1", "N2", "N4"},
     {{"top_smask_poly.gbr", "%LPC*%",
       "%LPC*%\n\nG54D10*\nX5000Y5000D03*\nX6000Y5000D01*\nD02*\n\nM00*\nM02*\n"}}},
    {"mask without a format ending in G54D13*M02*, a macro over two lines",
     {{"board_outline.grb", kOutline},
      {"top_solder_mask.grb",
       "%AMDOT*\n1,1,$1,0,0*%\n%ADD10DOT,0.06*%\nD10*\nX5000Y5000D03*\nG54D13*M02*\n"}},
     {"N1", "N2", "N4"},
     {{"top_smask_poly.gbr", "",
       "%AMDOT*\n1,1,$1,0,0*%\n%ADD10DOT,0.06*%\n"
       "G04 Converted by Quorlan Version 1.13R on " STAMP " *\n"
       "\n%FSLAX24Y24*%\n\n%LPD*%\n\nG04 Begin outline 1 *\n\nG36*\nX0Y0D02*\n"
       "X10000Y0D01*\nX0Y10000D01*\nX0Y0D01*\nG37*\nG04 End outline 1 *\n\n%LPC*%\n\n"
       "D10*\nX5000Y5000D03*\nG54D13*\n\nM00*\nM02*\n"}}},
    {"layer ending in X..D02M02*",
     {{"top.gbr",
       "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\nD10*\nX1000Y1000D02*\n"
       "X2000Y1000D01*X2000Y2000D02M02*\n"}},
     {"N1", "N2", "N3", "N4", "Dtop.gbr", "O0.5,0", "Dtop.gbr"},
     {{"top_drilled.gbr", "",
       "G04 Drilled by Quorlan Version 1.13R on " STAMP " *\n"
       "\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\n%ADD11C,0.035000*%\n\nG90*\nD10*\n"
       "X1000Y1000D02*\nX2000Y1000D01*\nX2000Y2000D02*\n\n%LPC*%\n\n\nG54D11*\n"
       "X012345Y023456D03*\n\nM00*\nM02*\n"},
      {"top_drilledOf1.gbr", "G90*",
       "G90*\nD10*\nX6000Y1000D02*\nX7000Y1000D01*\nX7000Y2000D02*\n\n%LPC*%\n\n\n"
       "G54D11*\nX17345Y23456D03*\n\nM00*\nM02*\n"}}},
    {"layer without a format, G54D13*M02*, a comment without its * before a coordinate line",
     {{"top.gbr",
       "%ADD10C,0.0100*%\nD10*\nX1000Y1000D02*\nG04 note\nX2000Y1000D01*\n"
       "X3000Y1000D01*\nG54D13*M02*\n"}},
     {"N1", "N2", "N3", "N4", "Dtop.gbr", "O0.5,0", "Dtop.gbr"},
     {{"top_drilled.gbr", "",
       "%ADD10C,0.0100*%\n"
       "G04 Drilled by Quorlan Version 1.13R on " STAMP " *\n"
       "\n%FSLAX24Y24*%\n%ADD11C,0.035000*%\n\nG90*\nD10*\nX1000Y1000D02*\n"
       "G04 noteX2000Y1000D01*\nX3000Y1000D01*\nG54D13*\n\n%LPC*%\n\n\nG54D11*\n"
       "X012345Y023456D03*\n\nM00*\nM02*\n"},
      {"top_drilledOf1.gbr", "G90*",
       "G90*\nD10*\nX6000Y1000D02*\nG04 noteX2000Y1000D01*\nX8000Y1000D01*\nG54D13*\n\n"
       "%LPC*%\n\n\nG54D11*\nX17345Y23456D03*\n\nM00*\nM02*\n"}}},
    {"layer with a step and repeat open to the end",
     {{"top.gbr",
       "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n%SRX2Y1I1.5J0*%\nD10*\n"
       "X1000Y1000D03*\nM02*\n"}},
     {"N1", "N2", "N3", "N4", "Dtop.gbr", "O0.5,0", "Dtop.gbr"},
     {{"top_drilled.gbr", "",
       "G04 Drilled by Quorlan Version 1.13R on " STAMP " *\n"
       "\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\n%ADD11C,0.035000*%\n\nG90*\n"
       "%SRX2Y1I1.5J0*%\nD10*\nX1000Y1000D03*\n%SR*%\n\n%LPC*%\n\n\nG54D11*\n"
       "X012345Y023456D03*\n\nM00*\nM02*\n"},
      {"top_drilledOf1.gbr", "G90*",
       "G90*\n%SRX2Y1I1.5J0*%\nD10*\nX6000Y1000D03*\n%SR*%\n\n%LPC*%\n\n\nG54D11*\n"
       "X17345Y23456D03*\n\nM00*\nM02*\n"}}},
    {"layer with a closed step and repeat, written over two lines",
     {{"top.gbr",
       "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\n%SRX2Y2\nI1.5J1*%\nD10*\n"
       "X1000Y1000D03*\n%SR*%\nX500Y500D03*\nM02*\n"}},
     {"N1", "N2", "N3", "N4", "Dtop.gbr", "O0.5,0", "Dtop.gbr"},
     {{"top_drilled.gbr", "",
       "G04 Drilled by Quorlan Version 1.13R on " STAMP " *\n"
       "\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\n%ADD11C,0.035000*%\n\nG90*\n"
       "%SRX2Y2\nI1.5J1*%\nD10*\nX1000Y1000D03*\n%SR*%\nX500Y500D03*\n\n%LPC*%\n\n\n"
       "G54D11*\nX012345Y023456D03*\n\nM00*\nM02*\n"},
      {"top_drilledOf1.gbr", "G90*",
       "G90*\n%SRX2Y2\nI1.5J1*%\nD10*\nX6000Y1000D03*\n%SR*%\nX5500Y500D03*\n\n%LPC*%\n"
       "\n\nG54D11*\nX17345Y23456D03*\n\nM00*\nM02*\n"}}},

};

// Each case runs twice, with LF and then CR LF line ends in its sources, and both passes are held
// to the same LF-only expected text, so line ends in the input must never reach the output.
TEST(GerberCommands, ConvertWhereverTheyStandOnTheirLines) {
  for (const CommandCase& c : kCases) {
    for (bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (crlf ? " (CR LF)" : ""));
      // Declared inside the loop, so each pass works in its own TempDir.
      TempDir dir;
      // Written in every case and never given CR LF line ends; only the case's own sources switch
      // to CR LF.
      dir.write("drill_file.drl", kDrill);
      for (const auto& [name, text] : c.sources) dir.write(name, crlf ? with_crlf(text) : text);
      RunResult run = run_quorlan(dir.path(), c.args);
      // The tool's output is streamed on failure, so a refusal shows its message beside the case
      // named by SCOPED_TRACE.
      EXPECT_EQ(run.exit_status, 0) << run.output;
      for (const Expected& e : c.expected) {
        std::string file = dir.read(e.file);
        // An empty marker starts with its terminating zero, which means the whole file is
        // compared.
        if (*e.from != 0) {
          // The marker is searched with a newline on each side, so it must fill a whole line and
          // cannot be the file's first line; the first such line wins, and the text kept begins on
          // the marker line itself.
          const size_t at = file.find("\n" + std::string(e.from) + "\n");
          // A missing marker turns the file into "(no G90*)" or the like, so the failure names the
          // absent marker instead of printing a whole unrelated file.
          file = at == std::string::npos ? "(no " + std::string(e.from) + ")" : file.substr(at + 1);
        }
        // The file name is streamed so that a mismatch in a case with two outputs shows which one
        // differs.
        EXPECT_EQ(file, e.text) << e.file;
      }
    }
  }
}

// What the board regions beside a mask, or an outline's own, could not
// follow is refused; a layer's copy carries what a viewer draws the same.
TEST(GerberCommands, StatementsThatMoveTheImageAreRefusedOrCarried) {
  // Each case splices one statement, or several joined by newlines, into a single source and
  // expects either exit status 0 or a refusal with status 4.
  const struct {
    const char* what;
    const char* source;  // the file the statement goes into
    const char* statement;
    int exit_status;
  } cases[] = {
      {"outline with step and repeat", "board_outline.grb", "%SRX2Y1I1J0*%", 4},
      {"outline moved", "board_outline.grb", "%IOA1B0*%", 4},
      {"outline with a neutral offset and a name", "board_outline.grb", "%IOA0B0*%\n%LNEDGE*%", 0},
      {"mask with step and repeat", "top_solder_mask.grb", "%SRX2Y1I1J0*%", 4},
      {"mask justified", "top_solder_mask.grb", "%IJACBC*%", 4},
      {"mask rotated", "top_solder_mask.grb", "%RO90*%", 4},
      {"mask with a step and repeat of one", "top_solder_mask.grb", "%SRX1Y1I0J0*%", 0},
      {"layer with a knockout", "top.gbr", "%KOCX0Y0I1J1*%", 4},
      {"layer with an included file", "top.gbr", "%IFpads.gbr*%", 4},
      {"layer with neutral statements and names", "top.gbr",
       "%IOA0B0*%\n%OFA0B0*%\n%IPPOS*%\n%SFA1B1*%\n%MIA0B0*%\n%IR0*%\n%RO0*%\n%KO*%\n%LNTOP*%\n"
       "%INBOARD*%", 0},
  };
  // Its length is used below to cut this same prefix off the clean text, so the inserted statement
  // always lands right after the format and units lines.
  const std::string header = "%FSLAX24Y24*%\n%MOIN*%\n";
  // One flash with a 0.06 aperture; the mask and layer sources use it, while the outline uses
  // kOutline.
  const std::string drawing = "%ADD10C,0.0600*%\nG54D10*\nX5000Y5000D03*\nM02*\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("drill_file.drl", kDrill);
    // All three sources are first written clean, so whichever file a case does not target is still
    // present in its untouched form.
    dir.write("board_outline.grb", kOutline);
    dir.write("top_solder_mask.grb", header + drawing);
    dir.write("top.gbr", header + drawing);
    const std::string source = c.source;
    // kOutline begins with the same two lines as header, so cutting header.size() characters from
    // either text removes exactly those two lines before the statement is put between them and the
    // rest.
    const std::string text = source == "board_outline.grb" ? kOutline : header + drawing;
    dir.write(source, header + c.statement + "\n" + text.substr(header.size()));
    // The arguments follow the targeted source, so a refusal can only come from the file that
    // holds the statement.
    std::vector<std::string> args = {"N2", "N4"};
    if (source == "top.gbr") args = {"N1", "N2", "N3", "N4", "Dtop.gbr"};
    if (source == "board_outline.grb") args = {"N2", "N3", "N4"};
    RunResult run = run_quorlan(dir.path(), args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
    // A refusal must also print this message; a status of 4 alone does not pass.
    if (c.exit_status == 4) {
      EXPECT_NE(run.output.find("Error: parsing data in "), std::string::npos) << run.output;
    }
  }
}

// Coordinates read before any format statement are in the original format
// and inches: a later statement that says otherwise is refused, one that
// agrees is not.
TEST(GerberCommands, LateFormatStatementsMustAgreeWithTheOriginalFormat) {
  // Each source here draws coordinates before any later statement about format or units; the case
  // says whether that statement is refused with status 4 or accepted.
  const struct {
    const char* what;
    const char* source;
    const char* text;
    std::vector<std::string> args;
    int exit_status;
  } cases[] = {
      {"outline, other format", "board_outline.grb",
       "%ADD10C,0.01*%\nG54D10*\nX0Y0D02*\nX10000Y0D01*\n%FSLAX46Y46*%\nX0Y0D01*\nM02*\n",
       {"N2", "N3", "N4"}, 4},
      {"outline, same format", "board_outline.grb",
       "%ADD10C,0.01*%\nG54D10*\nX0Y0D02*\nX10000Y0D01*\n%FSLAX24Y24*%\nX0Y0D01*\nM02*\n",
       {"N2", "N3", "N4"}, 0},
      {"mask, millimetres in the drawing", "top_solder_mask.grb",
       "%FSLAX24Y24*%\n%ADD10C,0.06*%\nD10*\nX5000Y5000D03*\nG71*\nX6000Y5000D03*\nM02*\n",
       {"N1", "N2", "N4"}, 4},
      {"mask, other format in the drawing", "top_solder_mask.grb",
       "%ADD10C,0.06*%\nD10*\nX5000Y5000D03*\n%FSLAX46Y46*%\nM02*\n", {"N1", "N2", "N4"}, 4},
      {"layer, millimetres after coordinates", "top.gbr",
       "%ADD10C,0.01*%\nD10*\nX5000Y5000D03*\n%MOMM*%\nM02*\n",
       {"N1", "N2", "N3", "N4", "Dtop.gbr"}, 4},
      {"layer, inches after coordinates", "top.gbr",
       "%ADD10C,0.01*%\nD10*\nX5000Y5000D03*\n%MOIN*%\nM02*\n",
       {"N1", "N2", "N3", "N4", "Dtop.gbr"}, 0},
  };
  // Unlike the test above, the text given replaces the whole source, so no header is added and the
  // first coordinates come before any format statement.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write("drill_file.drl", kDrill);
    dir.write("board_outline.grb", kOutline);
    // For outline cases this overwrites the kOutline written just above, so the late statement in
    // the case's own text is the one the run reads.
    dir.write(c.source, c.text);
    RunResult run = run_quorlan(dir.path(), c.args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.output;
  }
}

}  // namespace
