// Reading a Gerber file's own format and converting numbers between formats.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/gerber_format.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The defaults are the leading-zero 2.4 inch format. Refused cases give only the first four
// fields, and the rest are never checked for them.
struct ScanCase {
  const char* name;
  const char* text;
  ConversionStatus status;
  const char* refused;  // for kParseError
  char zeros = 'L';     // or 'T'
  unsigned x_integer = 2, x_decimal = 4, y_integer = 2, y_decimal = 4;
  char units = 'I';  // or 'M'
  // The largest D code defined before M02, or 0 when none is defined. In the case with apertures
  // in the body, 11, 42 and then 12 give 42. In the aperture-block case, AB D30 and AD D12 give
  // 30, while D10, which is only selected, does not count.
  unsigned highest_aperture = 0;
};

// A refused case names the statement as it stands between % and *, for example FSLIX24Y24, or "%"
// for a statement still open when the text ends. The old-style case reads FSLN2X34Y34, with no A
// and an N count, as 3.4 on both axes.
const ScanCase kScanCases[] = {
    {"original exporter", "G04 x *\n%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.0100*%\nG90*\nG54D10*\n"
     "G01X0Y0D02*\nG04 -------------- Draw Parts\n", kDone, "", 'L', 2, 4, 2, 4, 'I', 10},
    {"kicad metric", "%TF.FileFunction,Profile,NP*%\n%FSLAX46Y46*%\n%MOMM*%\n%TA.AperFunction,"
     "Profile*%\n%ADD10C,0.100000*%\n%TD*%\nD10*\nX1Y-2D02*\nM02*\n", kDone, "", 'L', 4, 6, 4, 6,
     'M', 10},
    {"trailing zeros, G71, apertures in the body", "%FSTAX23Y35*%\nG71*\n%ADD11C,0.5*%\nD11*\n"
     "X1Y1D03*\n%ADD42C,0.2*%\nD42*\n%ADD12R,1X2*%\nM02*\n", kDone, "", 'T', 2, 3, 3, 5, 'M', 42},
    {"old style: no A, N digits, G74 before it on the line", "G74*%FSLN2X34Y34*%\n%MOIN*%\n"
     "%ICAS*%\n%ASAXBY*%\n%IPPOS*%\n%OFA0B0*%\n%SFA1.0B1*%\n%MIA0B0*%\n%IR0*%\nX0000250D02*\n",
     kDone, "", 'L', 3, 4, 3, 4, 'I', 0},
    {"several statements in one %", "%FSLAX25Y25*MOIN*IPPOS*%\n%AMBOX*21,1,$1,$2,0,0,0*%\n"
     "%ADD15BOX,1X2*%\n", kDone, "", 'L', 2, 5, 2, 5, 'I', 15},
    {"G70 agrees with %MOIN, comment with odd text", "%MOIN*%\nG04 100% sure, G91 X1 *\n"
     "%FSLAX24Y24*%\nG70D02*\n", kDone, "", 'L', 2, 4, 2, 4, 'I', 0},
    {"closed step and repeat", "%FSLAX24Y24*%\n%SRX2Y3I1.0J2.0*%\nD10*\n%SR*%\nM02*\n", kDone,
     "", 'L', 2, 4, 2, 4, 'I', 0},
    {"nothing after M02 counts", "%FSLAX24Y24*%\nM02*\n%IPNEG*%\n%ADD99C,1*%\n", kDone, "", 'L',
     2, 4, 2, 4, 'I', 0},
    {"an aperture block defines a D code", "%FSLAX24Y24*%\n%ABD30*%\nD10*\nX0Y0D03*\n%AB*%\n"
     "%ADD12C,1*%\nM02*\n", kDone, "", 'L', 2, 4, 2, 4, 'I', 30},
    {"incremental format", "%FSLIX24Y24*%\n", kParseError, "FSLIX24Y24"},
    {"G91", "%FSLAX24Y24*%\nG91*\n", kParseError, "G91"},
    {"negative image", "%FSLAX24Y24*%\n%IPNEG*%\n", kParseError, "IPNEG"},
    {"step and repeat open at the end", "%FSLAX24Y24*%\n%SRX2Y1I1J0*%\nX0Y0D03*\nM02*\n",
     kParseError, "SR"},
    {"moved image", "%FSLAX24Y24*%\n%OFA0.5B0*%\n", kParseError, "OFA0.5B0"},
    {"mirrored image", "%MIA1B0*%\n", kParseError, "MIA1B0"},
    {"rotated image", "%IR90*%\n", kParseError, "IR90"},
    {"scaled image", "%SFA2B1*%\n", kParseError, "SFA2B1"},
    {"swapped axes", "%ASAYBX*%\n", kParseError, "ASAYBX"},
    {"image offset", "%IOA1B0*%\n", kParseError, "IOA1B0"},
    {"image justified", "%IJACBC*%\n", kParseError, "IJACBC"},
    {"layer rotated", "%RO45*%\n", kParseError, "RO45"},
    {"knockout", "%KOCX0Y0I1J1*%\n", kParseError, "KOCX0Y0I1J1"},
    {"include file", "%IFother.gbr*%\n", kParseError, "IFother.gbr"},
    {"objects scaled", "%LS2*%\n", kParseError, "LS2"},
    {"neutral image statements and names", "%IOA0B0*%\n%RO0*%\n%KO*%\n%LS1.0*%\n%LNTOP*%\n"
     "%INBOARD*%\n%FSLAX24Y24*%\n", kDone, "", 'L', 2, 4, 2, 4, 'I', 0},
    {"units change", "%MOMM*%\nG70*\n", kParseError, "G70"},
    {"second, different format", "%FSLAX24Y24*%\n%FSLAX25Y25*%\n", kParseError, "FSLAX25Y25"},
    {"unreadable format", "%FSLAX2Y24*%\n", kParseError, "FSLAX2Y24"},
    {"explicit decimal point format", "%FSDAX24Y24*%\n", kParseError, "FSDAX24Y24"},
    {"coordinates before the format: read in the original's, which it keeps",
     "X100Y100D02*\n%FSLAX24Y24*%\n%MOIN*%\n", kDone, "", 'L', 2, 4, 2, 4, 'I', 0},
    {"coordinates before a format other than the original's", "X100Y100D02*\n%FSLAX25Y25*%\n",
     kParseError, "FSLAX25Y25"},
    {"coordinates before millimetres", "X100Y100D02*\n%MOMM*%\n", kParseError, "MOMM"},
    {"aperture number past 32 bits", "%FSLAX24Y24*%\n%ADD4294967296C,0.01*%\n", kParseError,
     "ADD4294967296C,0.01"},
    {"statement left open", "%FSLAX24Y24*%\n%ADD10C,0.1*\n", kParseError, "%"},
};

// The whole text scanned at once, or fed a line at a time as big layers are.
ConversionStatus scan_by_lines(std::string_view text, GerberScan& scan) {
  // The lines are passed on with their '\n' removed but any '\r' left in place, so the line
  // scanner itself must cope with CR LF text; a last line with no newline is fed as well.
  GerberLineScan lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    ConversionStatus status = scan_gerber_line(lines, text.substr(0, end));
    // The scan is copied out after every line, so when the loop returns early the caller still
    // sees which statement was refused.
    scan = lines.scan;
    if (status != kDone) return status;
    // This steps past the newline, or only to the end when the last line has none, so the view is
    // never advanced beyond its size.
    text.remove_prefix(end == text.size() ? end : end + 1);
  }
  // finish_gerber_lines has the last word once every line is in, so a status that depends on the
  // text having ended is reported here and not by a line.
  ConversionStatus status = finish_gerber_lines(lines);
  scan = lines.scan;
  return status;
}

// Each case runs whole and line by line, and both ways must give the same status, the same refused
// text and the same format.
TEST(GerberFormat, ScanReadsTheFormatAndRefusesWhatCannotBeCarried) {
  for (const ScanCase& c : kScanCases)
    for (bool by_lines : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (by_lines ? ", by lines" : ""));
    GerberScan scan;
    ASSERT_EQ(by_lines ? scan_by_lines(c.text, scan) : scan_gerber(c.text, scan), c.status)
        << scan.refused;
    // A refused case checks only the refused statement; the format fields may hold anything
    // partial.
    if (c.status != kDone) {
      EXPECT_EQ(scan.refused, c.refused);
      continue;
    }
    EXPECT_EQ(scan.format.zeros, c.zeros == 'T' ? ZeroOmission::kTrailing : ZeroOmission::kLeading);
    // Incremental coordinates are refused outright, so no accepted case may report them.
    EXPECT_FALSE(scan.format.incremental);
    EXPECT_EQ(scan.format.x_integer, c.x_integer);
    EXPECT_EQ(scan.format.x_decimal, c.x_decimal);
    EXPECT_EQ(scan.format.y_integer, c.y_integer);
    EXPECT_EQ(scan.format.y_decimal, c.y_decimal);
    EXPECT_EQ(scan.format.units, c.units == 'M' ? GerberUnits::kMillimetre : GerberUnits::kInch);
    EXPECT_EQ(scan.highest_aperture, c.highest_aperture);
  }
}

// The text holds a macro whose body spans two lines, a second macro closed by a lone "%" on its
// own line, CR LF line ends throughout, and a coordinate block split as X1 and Y2D02*.
TEST(GerberFormat, ScanCollectsMacroNamesAndToleratesCrlfAndSplitBlocks) {
  for (bool by_lines : {false, true}) {
    GerberScan scan;
    const std::string text =
        with_crlf("%FSLAX24Y24*%\n%MOIN*%\n%AMRNDREC*\n21,1,$1,$2,0,0,0*\n"
                  "1,1,$3,$1,$2*%\n%AMOC8*\n5,1,8,0,0,1.08X$1,22.5*\n%\n"
                  "%ADD10RNDREC,0.1X0.2X0.01*%\nX1\nY2D02*\n");
    ASSERT_EQ(by_lines ? scan_by_lines(text, scan) : scan_gerber(text, scan), kDone);
    // Macro names are kept in the order they are defined.
    EXPECT_EQ(scan.macros, (std::vector<std::string>{"RNDREC", "OC8"}));
    EXPECT_EQ(scan.highest_aperture, 10u);
    EXPECT_TRUE(scan.format_given);
    EXPECT_TRUE(scan.units_given);
  }

  // A file with only a comment reports neither a format nor units, so these two flags tell an
  // explicit statement from the defaults.
  GerberScan none;
  ASSERT_EQ(scan_gerber("G04 nothing but a comment*\n", none), kDone);
  EXPECT_FALSE(none.format_given);
  EXPECT_FALSE(none.units_given);
}

TEST(GerberFormat, CommandsComeBackWithoutLineEnds) {
  // The input packs in two statements in one % block, a block split by CR LF, an empty block "*"
  // and a final M02 with no terminating *.
  GerberReader reader{"G04 a *\n%FSLAX24Y24*MOIN*%\r\nX1\r\n0Y2D01*\n*\nM02"};
  GerberCommand command;
  std::vector<std::string> seen;
  // A "%" marks a command that opens an extended block and a "+" marks a further command inside
  // the same block, so FSLAX24Y24*MOIN* comes back as "%FSLAX24Y24" and "+MOIN".
  while (next_gerber_command(reader, command))
    seen.push_back(std::string(command.extended ? (command.opens_extended ? "%" : "+") : "") +
                   std::string(command.text));
  // The line ends inside X1\r\n0Y2D01 are dropped, which joins the block into X10Y2D01; the empty
  // block yields nothing; and M02 is still returned without its *.
  EXPECT_EQ(seen, (std::vector<std::string>{"G04 a ", "%FSLAX24Y24", "+MOIN", "X10Y2D01", "M02"}));
  // Set because the text ends in a command with no closing *.
  EXPECT_TRUE(reader.unterminated);
}

struct ConvertCase {
  const char* text;
  const char* from;  // format statement, then "IN" or "MM"
  const char* to;
  char axis;
  bool ok;
  // Checked only when ok is true.
  std::int64_t value;
};

// The last two characters choose the units, and everything before them goes to
// parse_format_statement; an EXPECT flags a fixture statement that cannot be parsed instead of
// letting a default format stand in.
GerberFormat format_of(const char* statement) {
  std::string text(statement);
  GerberFormat format;
  EXPECT_TRUE(parse_format_statement(text.substr(0, text.size() - 2), format)) << statement;
  format.units = text.substr(text.size() - 2) == "MM" ? GerberUnits::kMillimetre : GerberUnits::kInch;
  return format;
}

// In leading-zero 4.6 mm, 25400000 is 25.4 mm, one inch, which is 10000 in 2.4. For 1270 the same
// steps give 0.5 units, and 1269 gives just under 0.5. With trailing zeros left out, "-0001" for Y
// in 3.5 is padded to 00010000, which is 0.1 inch and 100000 in 2.6. The axis J takes the Y
// digits: 15 in 2.5 is 0.00015 inch, or 1.5 units of 2.4. 999999999999999999 scaled by ten passes
// the 64-bit limit, so it is refused.
const ConvertCase kConvertCases[] = {
    // same format: the number itself
    {"012345", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', true, 12345},
    {"-50", "FSLAX24Y24IN", "FSLAX24Y24IN", 'Y', true, -50},
    {"+7", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', true, 7},
    // kicad millimetres to the original 2.4 inches and back
    {"25400000", "FSLAX46Y46MM", "FSLAX24Y24IN", 'X', true, 10000},
    {"-203000000", "FSLAX46Y46MM", "FSLAX24Y24IN", 'Y', true, -79921},  // -79921.26
    {"1270", "FSLAX46Y46MM", "FSLAX24Y24IN", 'X', true, 1},             // 0.5 rounds away
    {"-1270", "FSLAX46Y46MM", "FSLAX24Y24IN", 'X', true, -1},
    {"1269", "FSLAX46Y46MM", "FSLAX24Y24IN", 'X', true, 0},
    {"10000", "FSLAX24Y24IN", "FSLAX46Y46MM", 'X', true, 25400000},
    {"-3", "FSLAX24Y24IN", "FSLAX46Y46MM", 'Y', true, -7620},
    {"1", "FSLAX24Y24IN", "FSLAX43Y43MM", 'X', true, 3},  // 2.54 rounds to 3
    {"5", "FSLAX24Y24IN", "FSLAX41Y41MM", 'X', true, 0},  // 0.127
    // trailing zeros left out: the digits are the leading ones of the width
    {"12", "FSTAX24Y24IN", "FSLAX24Y24IN", 'X', true, 120000},
    {"0012", "FSTAX24Y24IN", "FSLAX24Y24IN", 'X', true, 1200},
    {"-0001", "FSTAX23Y35IN", "FSLAX26Y26IN", 'Y', true, -100000},  // -0.1 in
    {"1234567", "FSTAX24Y24IN", "FSLAX24Y24IN", 'X', false, 0},
    // digit counts differ by axis
    {"15", "FSLAX23Y25IN", "FSLAX24Y24IN", 'X', true, 150},
    {"15", "FSLAX23Y25IN", "FSLAX24Y24IN", 'J', true, 2},  // 1.5 rounds away
    // not numbers
    {"", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', false, 0},
    {"-", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', false, 0},
    {"1.5", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', false, 0},
    {"12a", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', false, 0},
    {"1234567890123456789", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', false, 0},
    // far more digits than any number holds: refused, not wrapped
    {"1234567890123456789012345678901234567890123", "FSLAX24Y24IN", "FSLAX24Y24IN", 'X', false,
     0},
    // as large as 64 bits hold
    {"999999999999999999", "FSLAX66Y66MM", "FSLAX66Y66MM", 'X', true, 999999999999999999},
    {"999999999999999999", "FSLAX66Y66MM", "FSLAX67Y67MM", 'X', false, 0},
};

TEST(GerberFormat, CoordinatesConvertExactlyBetweenFormats) {
  for (const ConvertCase& c : kConvertCases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.from + " -> " + c.to);
    std::int64_t value = -42;
    ASSERT_EQ(convert_coordinate(c.text, format_of(c.from), c.axis, format_of(c.to), value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// convert_length reads a decimal length in the given units and expresses it in units of the target
// format's axis. For example, 0.035 inch is 0.889 mm, which is 889000 in 4.6; and 0.1 mm is
// 0.003937 inch, which is 39.37 in 2.4.
TEST(GerberFormat, LengthsOffsetsAndWrittenCoordinates) {
  const GerberFormat inch = format_of("FSLAX24Y24IN");
  const GerberFormat mm = format_of("FSLAX46Y46MM");
  const GerberFormat trailing = format_of("FSTAX24Y24IN");
  std::int64_t value = 0;
  EXPECT_TRUE(convert_length("0.0100", GerberUnits::kInch, inch, 'X', value));
  EXPECT_EQ(value, 100);
  EXPECT_TRUE(convert_length("0.100000", GerberUnits::kMillimetre, inch, 'X', value));
  EXPECT_EQ(value, 39);  // 39.37
  EXPECT_TRUE(convert_length("0.035", GerberUnits::kInch, mm, 'X', value));
  EXPECT_EQ(value, 889000);
  EXPECT_TRUE(convert_length(".5", GerberUnits::kMillimetre, mm, 'Y', value));
  EXPECT_EQ(value, 500000);
  EXPECT_TRUE(convert_length("-2", GerberUnits::kInch, inch, 'Y', value));
  EXPECT_EQ(value, -20000);
  // Only plain decimals are taken: exponents, a lone point and a second point are refused.
  EXPECT_FALSE(convert_length("1e3", GerberUnits::kInch, inch, 'X', value));
  EXPECT_FALSE(convert_length(".", GerberUnits::kInch, inch, 'X', value));
  EXPECT_FALSE(convert_length("1.2.3", GerberUnits::kInch, inch, 'X', value));

  // The offset is given in inches whatever the target units, so 0.5 becomes 12.7 mm, that is
  // 12700000 in 4.6. 0.00005 inch is half a 2.4 unit and rounds away from zero in both directions.
  EXPECT_EQ(offset_in_units(0.5, inch, 'X'), 5000);
  EXPECT_EQ(offset_in_units(-0.25, inch, 'Y'), -2500);
  EXPECT_EQ(offset_in_units(0.5, mm, 'X'), 12700000);
  EXPECT_EQ(offset_in_units(-1.0, mm, 'Y'), -25400000);
  EXPECT_EQ(offset_in_units(0.00005, inch, 'X'), 1);
  EXPECT_EQ(offset_in_units(-0.00005, inch, 'X'), -1);

  // append_coordinate adds the value to out in the format's digits and reports whether it fits.
  struct Written {
    std::int64_t value;
    const GerberFormat* format;
    const char* text;  // nullptr: too many digits
  };
  // In 2.4 a value has at most six digits, so 999999 is written and 1000000 is refused. With
  // trailing zeros left out, 1234 keeps its leading zeros as 001234, -120000 drops its zeros to
  // -12, and zero stays 0.
  const Written kWritten[] = {
      {0, &inch, "0"},          {-50, &inch, "-50"},        {999999, &inch, "999999"},
      {1000000, &inch, nullptr}, {1234, &trailing, "001234"}, {-120000, &trailing, "-12"},
      {0, &trailing, "0"},      {-203000000, &mm, "-203000000"},
  };
  for (const Written& w : kWritten) {
    std::string out = "X";
    EXPECT_EQ(append_coordinate(w.value, *w.format, 'X', out), w.text != nullptr) << w.value;
    // On refusal out must still be just "X", so nothing partial is ever appended.
    EXPECT_EQ(out, w.text ? std::string("X") + w.text : std::string("X")) << w.value;
  }
}

// Every Gerber file of the exported boards at hand reads without refusal.
TEST(GerberFormat, RealAndForeignBoardsScan) {
  // The exported boards under QUORLAN_REALDATA and the named boards in the sibling foreign
  // directory are scanned wherever they exist; with neither, the test is skipped.
  std::vector<fs::path> roots;
  const fs::path foreign = fs::path(QUORLAN_REALDATA) / ".." / "foreign";
  if (fs::is_directory(QUORLAN_REALDATA)) roots.emplace_back(QUORLAN_REALDATA);
  if (fs::is_directory(foreign)) {
    for (const char* board : {"eagle-arduino-uno", "kicad2013-clockblock", "kicad6-pot-holder",
                              "altium-usbvil", "orcad-rs232"})
      roots.push_back(foreign / board);
  }
  if (roots.empty()) {
    std::printf("no exported boards under %s; skipping\n", QUORLAN_REALDATA);
    GTEST_SKIP() << "no exported boards";
  }
  // Drill files, text and notes are not Gerber; the empty entry also skips files that have no
  // extension.
  const std::vector<std::string> skip_extensions = {".drl", ".drd", ".txt", ".tap", ".json",
                                                    ".md", ""};
  unsigned scanned = 0;
  for (const fs::path& root : roots) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string name = entry.path().filename().string();
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || name == "LICENSE" || name == "README.txt" ||
          name == "SOURCE.txt")
        continue;
      bool skip = false;
      // Accumulates over all entries, so a match on any extension skips the file.
      for (const std::string& e : skip_extensions) skip = skip || extension == e;
      if (skip) continue;
      SCOPED_TRACE(entry.path().string());
      GerberScan scan;
      EXPECT_EQ(scan_gerber(read_file(entry.path().string()), scan), kDone) << scan.refused;
      // Every file scanned must give its own format statement as well as scan without refusal.
      EXPECT_TRUE(scan.format_given);
      ++scanned;
    }
  }
  // Guards against roots that exist but hold no file left after the skips.
  EXPECT_GT(scanned, 0u);
}

}  // namespace
