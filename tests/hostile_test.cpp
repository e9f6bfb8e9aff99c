// Hostile input, end to end: whatever it is given, quorlan ends with one of its
// own statuses and messages, writes nothing to stderr, and leaves every source
// file exactly as it was. Plus the defined results for numbers that do not fit
// their 32-bit fields.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/job_settings.h"
#include "convert/coords.h"
#include "fixtures.h"
#include "test_support.h"

namespace {

// Expected contents of a new file that only has to exist (a partly written
// file left by a failing conversion).
const std::string kAnyContent = "<any content>";

// One end-to-end run. expect_cases lays out directories and sources in a fresh directory, runs the
// program with args, then checks the status, the output and the full set of files left behind.
// Sources are compared byte for byte after the run.
struct HostileCase {
  std::string name;
  // Keys with a '/' are kept out of the top-level listing that expect_cases compares, so sources
  // placed in subdirectories count only for the unchanged-content check.
  std::map<std::string, std::string> sources;  // written before the run
  // These are created with mkdir before any source is written. A name the program expects to be a
  // file can therefore be a directory instead, as with "dir.pcs" or "board_outline.grb".
  std::vector<std::string> directories;        // made before the run
  std::vector<std::string> args;
  // Compared exactly. expect_cases also checks separately that it lies in 0..4, so a status
  // outside the program's own range is reported even if the expected value is wrong.
  int exit_status;
  std::string output;                            // after the banner, elapsed time masked
  // Together with the top-level sources, these must be exactly what dir.files() returns. An entry
  // whose content is kAnyContent only has to exist, and its bytes are not compared.
  std::map<std::string, std::string> new_files;  // every file the run leaves besides the sources
};

// Like the program's messages, the text starts with two line feeds and ends with one, so pieces
// can be concatenated straight after the banner or other messages.
std::string premature_eof(const std::string& source) {
  return "\n\nError: premature EOF while reading \"" + source + "\".\n";
}
// The drill parse error names only the drill file. In drilled-copy cases the message names both
// files and is written out in full instead.
std::string drill_parse() { return "\n\nError: parsing data in \"drill_file.drl\".\n"; }
// A single message names both the outline and the top mask, since a mask conversion reads both
// files.
std::string mask_eof() {
  return "\n\nError: premature EOF while reading \"board_outline.grb\" or "
         "\"top_solder_mask.grb\".\n";
}
// For example, gets_drilled("top.gbr", 1) yields a line feed, two spaces, "\"top.gbr\" gets
// drilled (1)", with no line feed at the end.
std::string gets_drilled(const std::string& name, unsigned n) {
  return "\n  \"" + name + "\" gets drilled (" + std::to_string(n) + ")";
}
// One such message appears per ignored piece of script text. LongLines expects one for each
// 511-character piece that follows the first.
std::string invalid(const std::string& script, const std::string& text) {
  return "\n\n-- Invalid command in " + script + ": \"" + text + "\" ignored --\n\n";
}
// These are the four warnings printed when no step is skipped and neither the outline nor the
// drill source exists, in the order the program prints them.
std::string no_sources_warnings() {
  return "\n\nWarning: outline file \"board_outline.grb\" not found, \"outline_poly.gbr\" not "
         "created.\n"
         "\n\nWarning: drill file \"drill_file.drl\" not found, \"holes.gbr\" not created.\n"
         "\n\nWarning: no outline, \"top_smask_poly.gbr\" not created"
         "\n\nWarning: no outline, \"bottom_smask_poly.gbr\" not created";
}

// 4096 bytes from a fixed seed; mt19937's sequence is the same everywhere.
std::string random_bytes() {
  // The fixed seed gives the same bytes on each run, so a failure reproduces. Shifting right by 24
  // keeps the top 8 bits of each 32-bit output as one byte.
  std::mt19937 generator(20090302);
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>(generator() >> 24));
  return bytes;
}

// Removes the last character, whatever it is, so it only strips a line feed from text that ends in
// one. Text must not be empty.
std::string without_final_line_feed(std::string text) {
  text.pop_back();
  return text;
}

// Each line feed becomes a carriage return, with none added: "a\nb\n" becomes "a\rb\r", not CR LF
// pairs.
std::string line_feeds_to_returns(std::string text) {
  for (char& c : text)
    if (c == '\n') c = '\r';
  return text;
}

// Only the first occurrence is replaced. If `from` is absent, a non-fatal failure is recorded and
// the text comes back unchanged, so the case still runs and its mismatch shows too.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << from << "\" in the fixture";
  } else {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Builds a Gerber comment of exactly `length` characters. Each letter is chosen by its own index,
// so index 4 gets 'a' + 4 % 26 = 'e', and pattern_line(6) is "G04 ef". A length below 4 still
// returns the four-character "G04 ".
std::string pattern_line(size_t length) {
  std::string line = "G04 ";
  while (line.size() < length) line.push_back(static_cast<char>('a' + line.size() % 26));
  return line;
}

// Runs every case in its own directory and checks its status, its output, the
// files it leaves and that no source changed.
void expect_cases(const std::vector<HostileCase>& cases) {
  // Each case gets its own TempDir, so files left by one case cannot change the outcome of the
  // next.
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // An ASSERT failing here returns from expect_cases, so every case after it in the vector is
    // also skipped.
    for (const std::string& d : c.directories) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
    for (const auto& [name, content] : c.sources) dir.write(name, content);

    // The program runs with the case's directory as its working directory, so relative names in
    // args and scripts resolve inside it.
    RunResult run = run_quorlan(dir.path(), c.args);

    // Anything written to stderr fails the case, even when status and output match.
    EXPECT_EQ(run.errors, "");
    EXPECT_GE(run.exit_status, 0);
    EXPECT_LE(run.exit_status, 4);
    EXPECT_EQ(run.exit_status, c.exit_status);
    // mask_elapsed hides the elapsed time before comparing, and the expected text is the banner
    // followed by the case's output.
    EXPECT_EQ(mask_elapsed(run.output), banner() + c.output);
    // This also covers "new file over its own source", where the named new file and the source are
    // the same path.
    for (const auto& [name, content] : c.sources)
      EXPECT_EQ(dir.read(name), content) << name << " changed";

    // This holds only top-level names, from sources without a '/' and from new_files. The check at
    // the end therefore fails on any stray file the run leaves.
    std::vector<std::string> expected_files;  // directly in the working directory
    for (const auto& entry : c.sources)
      if (entry.first.find('/') == std::string::npos) expected_files.push_back(entry.first);
    for (const auto& [name, content] : c.new_files) {
      expected_files.push_back(name);
      if (content != kAnyContent) {
        EXPECT_EQ(dir.read(name), content) << name;
      }
    }
    // Sorted because dir.files() is compared as one vector with its order included, while sources
    // and new_files come from maps in key order.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(dir.files(), expected_files);
  }
}

// Random binary data as every kind of source.
TEST(Hostile, RandomDataAsSources) {
  // In each case the args skip every step except the one reading noise. An "N" with only its digit
  // skips that step, as the kSkip* text in the output shows, while "N" followed by a name renames
  // the new file.
  std::vector<HostileCase> cases;
  const std::string noise = random_bytes();
  // Reading stops with a premature EOF (status 3), and a partly written outline_poly.gbr is left
  // behind.
  cases.push_back({"random data as outline",
                   {{"board_outline.grb", noise}},
                   {},
                   {"N2", "N3", "N4"},
                   3,
                   kSkipDrill + kSkipTop + kSkipBottom + premature_eof("board_outline.grb"),
                   {{"outline_poly.gbr", kAnyContent}}});
  cases.push_back({"random data as drill",
                   {{"drill_file.drl", noise}},
                   {},
                   {"N1", "N3", "N4"},
                   3,
                   kSkipOutline + kSkipTop + kSkipBottom + premature_eof("drill_file.drl"),
                   {{"holes.gbr", kAnyContent}}});
  // The outline converts normally. The top mask conversion then fails, so bottom_smask_poly.gbr is
  // never created and the top mask file is left partial.
  cases.push_back({"random data as masks",
                   {{"board_outline.grb", kOutlineSource},
                    {"top_solder_mask.grb", noise},
                    {"bottom_solder_mask.grb", noise}},
                   {},
                   {"N2"},
                   3,
                   kSkipDrill + "\n\n     outline_poly.gbr created" + mask_eof(),
                   {{"outline_poly.gbr", kOutlineExpected}, {"top_smask_poly.gbr", kAnyContent}}});
  // A layer is read as Gerber, in the original format when it states none:
  // noise never comes to an end.
  cases.push_back({"random data as drilled layer",
                   {{"drill_file.drl", kDrillSource}, {"top.gbr", noise}},
                   {},
                   {"N1", "N2", "N3", "N4", "Dtop.gbr"},
                   3,
                   kSkipAll + gets_drilled("top.gbr", 1) +
                       "\n\nError: premature EOF while reading \"top.gbr\".\n",
                   {{"top_drilled.gbr", kAnyContent}}});
  // The outline source here is pure noise, so this also checks that a failing read leaves the
  // source bytes untouched.
  expect_cases(cases);
}

// Embedded NULs must neither cut a line short for the converters nor stop the run. In script
// commands, a NUL ends the command's text.
TEST(Hostile, NulBytesInsideLines) {
  std::vector<HostileCase> cases;
  {
    using namespace std::string_literals;
    // The "s" literals make std::string keep the embedded NUL. A plain char pointer would end at
    // it and drop the rest.
    std::string drill = replaced(kDrillSource, "T2C0.040\n", "T2C0.040\0 junk\n"s);
    drill = replaced(drill, "X020000Y010000\n", "X020000Y010000\0\n"s);
    // The NUL inside a coordinate line is copied into holes.gbr. Nothing of the tool line's "
    // junk" after its NUL shows in the expected output.
    std::string holes = replaced(kDrillExpected, "X020000Y010000D03*", "X020000Y010000\0D03*"s);
    std::string outline = replaced(kOutlineSource, "X10000Y0D01*\n", "X10000Y0\0D01*\n"s);
    // The outline output carries the NUL at the same spot as the source line it came from.
    std::string regions = replaced(kOutlineExpected, "X10000Y0D01*\n", "X10000Y0\0D01*\n"s);
    // Only outline and drill run, and both succeed with status 0 despite the NULs.
    cases.push_back({"NUL bytes in data lines",
                     {{"board_outline.grb", outline}, {"drill_file.drl", drill}},
                     {},
                     {"N3", "N4"},
                     0,
                     kSkipTop + kSkipBottom + "\n\n     outline_poly.gbr created" +
                         "\n     holes.gbr created" + summary(2),
                     {{"outline_poly.gbr", regions}, {"holes.gbr", holes}}});
    // A NUL ends a command's text: what is stored, opened and created is
    // what the message shows. (The script is not called "nul": on Windows
    // that names the null device, whatever the extension.)
    cases.push_back(
        {"NUL bytes in script commands",
         {{"a", kOutlineSource},
          {"drill", kDrillSource},
          {"nil.pcs", "S1a\0b\nS2drill\0.drl\nN1new\0name.gbr\nN3\0x\nN4\nO1\0,2\nX\0\n"s}},
         {},
         {"Cnil"},
         0,
         running("nil.pcs", 1) + "\n  Outline source changed to \"a\"" +
             "\n  Drill source changed to \"drill\"" + "\n  New outline changed to \"new\"" +
             "\n  -- Top mask file creation skipped --" +
             "\n  -- Bottom mask file creation skipped --" + "\n\n  Bad offset \"O1\" ignored\n" +
             "\n\n  -- Invalid drill diameter \"X\" ignored --\n" + done("nil.pcs") +
             "\n\n     new created" + "\n     holes.gbr created" + summary(2),
         {{"new", kOutlineExpected}, {"holes.gbr", kDrillExpected}}});
  }
  // Each NUL case checks that the sources keep their NUL bytes after the run.
  expect_cases(cases);
}

// The lengths sit on each side of 255/256 and 511/512, plus one far longer line. Each Gerber line
// should pass through whole, while script lines are cut into pieces.
TEST(Hostile, LongLines) {
  std::vector<HostileCase> cases;
  for (size_t length : {254, 255, 256, 510, 511, 512, 10000}) {
    // A "*" is added after the pattern so it forms a complete Gerber comment command, placed
    // before an existing draw line.
    std::string line = pattern_line(length);
    std::string n = std::to_string(length);
    // The long comment line must come out in outline_poly.gbr unchanged at every length tried.
    cases.push_back(
        {"outline line of " + n + " characters",
         {{"board_outline.grb",
           replaced(kOutlineSource, "X10000Y0D01*\n", line + "*\nX10000Y0D01*\n")}},
         {},
         {"N2", "N3", "N4"},
         0,
         kSkipDrill + kSkipTop + kSkipBottom + "\n\n     outline_poly.gbr created" + summary(1),
         {{"outline_poly.gbr", replaced(kOutlineExpected, "X10000Y0D01*\n",
                                        line + "*\nX10000Y0D01*\n")}}});

    // Script lines are read 511 characters at a time.
    std::string name(length - 2, 'a');
    // "S1" + name is exactly `length` characters before its line feed, so the script line has the
    // tested length.
    std::string expected = running("long.pcs", 1);
    // The first 511-character piece includes "S1", so it carries first - 2 characters of the name.
    // At length 512 the name has 510 'a's: 509 become the outline source and the last "a" is one
    // invalid command.
    size_t first = length > 511 ? 511 : length;
    expected += "\n  Outline source changed to \"" + name.substr(0, first - 2) + "\"";
    // At length 511 the loop starts at 509 == name.size() and adds nothing. At 10000 it adds a
    // message for each further 511-character piece of the 9998-character name.
    for (size_t at = first - 2; at < name.size(); at += 511)
      expected += invalid("long.pcs", name.substr(at, 511));
    expected += done("long.pcs");
    // The truncated name becomes the outline source. No such file exists, so the run still ends
    // with status 0 and the not-found warning names the truncated text.
    cases.push_back({"script line of " + n + " characters",
                     {{"long.pcs", "S1" + name + "\n"}},
                     {},
                     {"N2", "N3", "N4", "Clong"},
                     0,
                     kSkipDrill + kSkipTop + kSkipBottom + expected +
                         "\n\nWarning: outline file \"" + name.substr(0, first - 2) +
                         "\" not found, \"outline_poly.gbr\" not created.\n" + summary(0),
                     {}});
  }
  // A tool line whose line feed comes back as a piece of its own is still
  // one line: the empty piece is no line of the tool table.
  for (size_t length : {254, 255}) {
    // Zeros are padded after the diameter's decimals, so the value stays 0.040. At length 254 this
    // gives "T2C0.040" followed by 246 zeros.
    std::string tool = "T2C0.040" + std::string(length - 8, '0');
    // `parses` picks the expected status, output and holes content. Both lengths here expect the
    // tool line to parse.
    bool parses = true;
    cases.push_back({"drill tool line of " + std::to_string(length) + " characters",
                     {{"drill_file.drl", replaced(kDrillSource, "T2C0.040\n", tool + "\n")}},
                     {},
                     {"N1", "N3", "N4"},
                     parses ? 0 : 4,
                     kSkipOutline + kSkipTop + kSkipBottom +
                         (parses ? "\n     holes.gbr created" + summary(1) : drill_parse()),
                     {{"holes.gbr", parses ? std::string(kDrillExpected) : kAnyContent}}});
  }
  // The holes.gbr expected for these tool lines is kDrillExpected unchanged, so the long padding
  // leaves the output as for the short line.
  expect_cases(cases);
}

// An empty source is a premature EOF (status 3). An empty script is simply a script with no
// commands.
TEST(Hostile, EmptyFiles) {
  std::vector<HostileCase> cases;
  // The outline output is checked exactly. The header and the start of the first outline are
  // already written when the empty input ends, so the file holds just those lines.
  cases.push_back({"empty outline",
                   {{"board_outline.grb", ""}},
                   {},
                   {"N2", "N3", "N4"},
                   3,
                   kSkipDrill + kSkipTop + kSkipBottom + premature_eof("board_outline.grb"),
                   {{"outline_poly.gbr", "G04 Converted by Quorlan Version 1.13R on " +
                                             std::string(kStamp) +
                                             " *\n\n%FSLAX24Y24*%\nG90*\n\n%LPD*%\n\n"
                                             "G04 Begin outline 1 *\n\nG36*\n"}}});
  // The partly written holes.gbr only has to exist.
  cases.push_back({"empty drill",
                   {{"drill_file.drl", ""}},
                   {},
                   {"N1", "N3", "N4"},
                   3,
                   kSkipOutline + kSkipTop + kSkipBottom + premature_eof("drill_file.drl"),
                   {{"holes.gbr", kAnyContent}}});
  // Outline and drill are skipped, but the outline source is still read for the masks. The empty
  // top mask leaves an empty top_smask_poly.gbr, and no bottom mask file is made.
  cases.push_back({"empty masks",
                   {{"board_outline.grb", kOutlineSource},
                    {"top_solder_mask.grb", ""},
                    {"bottom_solder_mask.grb", ""}},
                   {},
                   {"N1", "N2"},
                   3,
                   kSkipOutline + kSkipDrill + mask_eof(),
                   {{"top_smask_poly.gbr", ""}}});
  // The drilled copy is created empty before the empty layer fails to read.
  cases.push_back({"empty drilled layer",
                   {{"drill_file.drl", kDrillSource}, {"top.gbr", ""}},
                   {},
                   {"N1", "N2", "N3", "N4", "Dtop.gbr"},
                   3,
                   kSkipAll + gets_drilled("top.gbr", 1) + premature_eof("top.gbr"),
                   {{"top_drilled.gbr", ""}}});
  // With no steps skipped and no sources present, the empty script is followed by all four
  // not-found warnings and status 0.
  cases.push_back({"empty script",
                   {{"empty.pcs", ""}},
                   {},
                   {"Cempty"},
                   0,
                   running("empty.pcs", 1) + done("empty.pcs") + no_sources_warnings() + summary(0),
                   {}});
  // Every empty-file case also checks that no other files appear beside the sources and the listed
  // partial outputs.
  expect_cases(cases);
}

// A missing final line feed converts as if it were there; carriage returns
// alone do not end lines.
TEST(Hostile, LineEnds) {
  // Each source lacks its final line feed, and so does the script's last command, "Dtop.gbr",
  // which still takes effect.
  std::vector<HostileCase> cases;
  // "N3top.gbr_mask" renames the top mask output, so five files are created under the names listed
  // in new_files.
  cases.push_back({"no final line feed",
                   {{"board_outline.grb", without_final_line_feed(kOutlineSource)},
                    {"drill_file.drl", without_final_line_feed(kDrillSource)},
                    {"top_solder_mask.grb", without_final_line_feed(kMaskSource)},
                    {"bottom_solder_mask.grb", without_final_line_feed(kMaskSource)},
                    {"top.gbr", without_final_line_feed(kCopperSource)},
                    {"job.pcs", "N3top.gbr_mask\nDtop.gbr"}},
                   {},
                   {"Cjob"},
                   0,
                   running("job.pcs", 1) + "\n  New top mask changed to \"top.gbr_mask\"" +
                       gets_drilled("top.gbr", 1) + done("job.pcs") +
                       "\n\n     outline_poly.gbr created" + "\n     holes.gbr created" +
                       "\n     top.gbr_mask created" + "\n     bottom_smask_poly.gbr created" +
                       "\n     top_drilled.gbr created" + summary(5),
                   {{"outline_poly.gbr", kOutlineExpected},
                    {"holes.gbr", kDrillExpected},
                    {"top.gbr_mask", kMaskExpected},
                    {"bottom_smask_poly.gbr", kMaskExpected},
                    {"top_drilled.gbr", kCopperDrilledExpected}}});

  {
    // In a Gerber file a carriage return alone ends a line as a line feed does.
    cases.push_back({"CR-only outline",
                     {{"board_outline.grb", line_feeds_to_returns(kOutlineSource)}},
                     {},
                     {"N2", "N3", "N4"},
                     0,
                     kSkipDrill + kSkipTop + kSkipBottom + "\n\n     outline_poly.gbr created" +
                         summary(1),
                     {{"outline_poly.gbr", kOutlineExpected}}});
    // Drill files end lines with a carriage return alone at times (even in
    // the middle of a file), so it ends a drill command as a line feed does.
    cases.push_back({"CR-only drill",
                     {{"drill_file.drl", line_feeds_to_returns(kDrillSource)}},
                     {},
                     {"N1", "N3", "N4"},
                     0,
                     kSkipOutline + kSkipTop + kSkipBottom + "\n     holes.gbr created" + summary(1),
                     {{"holes.gbr", kDrillExpected}}});
    // Carriage returns do not end script lines, so the whole script is one "N1" command. Its name
    // is "\rN2\rN3\rN4\r", and the later N commands are never seen as commands.
    cases.push_back({"CR-only script",
                     {{"mac.pcs", "N1\rN2\rN3\rN4\r"}},
                     {},
                     {"Cmac"},
                     0,
                     running("mac.pcs", 1) + "\n  New outline changed to \"\rN2\rN3\rN4\r\"" +
                         done("mac.pcs") +
                         "\n\nWarning: outline file \"board_outline.grb\" not found, "
                         "\"\rN2\rN3\rN4\r\" not created.\n"
                         "\n\nWarning: drill file \"drill_file.drl\" not found, \"holes.gbr\" not "
                         "created.\n"
                         "\n\nWarning: no outline, \"top_smask_poly.gbr\" not created"
                         "\n\nWarning: no outline, \"bottom_smask_poly.gbr\" not created" +
                         summary(0),
                     {}});
  }
  // The CR-only cases expect the same outputs as the line-feed fixtures.
  expect_cases(cases);
}

// 4294967295 is UINT_MAX. The cases step just past it, or past the int range for coordinates, and
// check the defined result at each point.
TEST(Hostile, NumbersBeyond32Bits) {
  std::vector<HostileCase> cases;
  // An unsigned field out of range does not parse: a tool line or select that
  // does not parse is a parse error, an aperture definition is not counted, a
  // draw line keeps its text. A moved coordinate that does not fit stays.
  cases.push_back({"tool number beyond 32 bits",
                   {{"drill_file.drl", replaced(kDrillSource, "T2C0.040", "T4294967296C0.040")}},
                   {},
                   {"N1", "N3", "N4"},
                   4,
                   kSkipOutline + kSkipTop + kSkipBottom + drill_parse(),
                   {{"holes.gbr", kAnyContent}}});
  // The definition is left as it was and only the select overflows, which is still a parse error
  // with status 4.
  cases.push_back({"tool select beyond 32 bits",
                   {{"drill_file.drl", replaced(kDrillSource, "T2\n", "T99999999999\n")}},
                   {},
                   {"N1", "N3", "N4"},
                   4,
                   kSkipOutline + kSkipTop + kSkipBottom + drill_parse(),
                   {{"holes.gbr", kAnyContent}}});
  {
    // The highest tool whose aperture number (base 9 plus the tool) fits 32
    // bits, and the next one, which would need a 33rd bit.
    std::string drill = replaced(kDrillSource, "T2C0.040", "T4294967286C0.040");
    // The select is changed along with the definition, so the file still selects a tool it
    // defines.
    drill = replaced(drill, "T2\n", "T4294967286\n");
    // The aperture number is 9 plus the tool: T2 gives D11, as in the fixture, and T4294967286
    // gives 4294967295, the highest value that fits.
    std::string holes = replaced(kDrillExpected, "%ADD11C", "%ADD4294967295C");
    holes = replaced(holes, "G54D11*", "G54D4294967295*");
    cases.push_back({"largest tool whose aperture number fits",
                     {{"drill_file.drl", drill}},
                     {},
                     {"N1", "N3", "N4"},
                     0,
                     kSkipOutline + kSkipTop + kSkipBottom + "\n     holes.gbr created" + summary(1),
                     {{"holes.gbr", holes}}});
    // 4294967287 + 9 = 4294967296 needs a 33rd bit. The run fails with status 4, leaving holes.gbr
    // with the header and only T1's aperture, D10.
    drill = replaced(kDrillSource, "T2C0.040", "T4294967287C0.040");
    drill = replaced(drill, "T2\n", "T4294967287\n");
    cases.push_back({"aperture number beyond 32 bits",
                     {{"drill_file.drl", drill}},
                     {},
                     {"N1", "N3", "N4"},
                     4,
                     kSkipOutline + kSkipTop + kSkipBottom + drill_parse(),
                     {{"holes.gbr", std::string(kDrillHeader) + "%ADD10C,0.035000*%\n"}}});
    // In a drilled copy the base is the layer's highest aperture.
    std::string layer = replaced(kCopperSource, "%ADD11R", "%ADD4294967295R");
    // The layer's highest aperture is now 4294967295, so numbering the drill apertures above it
    // would pass 32 bits and the run fails with status 4.
    cases.push_back({"drilled-copy aperture number beyond 32 bits",
                     {{"drill_file.drl", kDrillSource}, {"top.gbr", layer}},
                     {},
                     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
                     4,
                     kSkipAll + gets_drilled("top.gbr", 1) +
                         "\n\nError: parsing data in \"drill_file.drl\" or \"top.gbr\".\n",
                     {{"top_drilled.gbr", kAnyContent}}});
  }
  {
    // An aperture the layer defines past 32 bits cannot be numbered above:
    // the layer is refused, its copy stays as far as it got.
    cases.push_back({"drilled-copy aperture definition beyond 32 bits",
                     {{"drill_file.drl", kDrillSource},
                      {"top.gbr", replaced(kCopperSource, "%ADD11R", "%ADD4294967296R")}},
                     {},
                     {"N1", "N2", "N3", "N4", "Dtop.gbr"},
                     4,
                     kSkipAll + gets_drilled("top.gbr", 1) +
                         "\n\nError: parsing data in \"drill_file.drl\" or \"top.gbr\".\n",
                     {{"top_drilled.gbr", kAnyContent}}});
    // Lines that do not fit are added after the first draw. Their text should pass through
    // unchanged, while lines that fit get the 0.5 offset.
    std::string layer = replaced(kCopperSource, "X10000Y0D01*\n",
                     "X10000Y0D01*\n"
                     "X99999999999Y0D01*\n"
                     "G01X100Y-2147483649D02*\n"
                     "X2147480000Y0D01*\n"
                     "X100Y100D4294967296*\n"
                     "X100Y100D4294967295*\n"
                     "X100Y100D007*\n");
    // The first added hole has an X past 32 bits. The second sits exactly at the int limits, so
    // adding the offset to X would overflow.
    std::string drill = replaced(kDrillSource, "X020000Y010000\n",
                                 "X020000Y010000\nX4294967296Y0\nX2147483647Y-2147483648\n");
    // With "O0.5,0", each X that fits moves by 5000 units, so X10000 becomes X15000.
    std::string copy = kCopperDrilledExpected;
    copy = replaced(copy, "G04 Drilled by", "G04 Offset by (0.500,0.000) and drilled by");
    // The drill hole with X5000 becomes X10000 in the copy, the same 5000-unit offset.
    copy = replaced(copy, "\nX5000Y5000D03*", "\nX10000Y5000D03*");
    // X99999999999 and Y-2147483649 do not fit, and X2147480000 + 5000 = 2147485000 would pass
    // INT_MAX, so those three lines stay as written. D4294967296 does not scan, so its line also
    // keeps X100. D4294967295 fits, so X becomes 5100, and D007 is rewritten as D07.
    copy = replaced(copy, "G01X0Y0D02*\nX10000Y0D01*\n",
                    "X5000Y0D02*\n"
                    "X15000Y0D01*\n"
                    "X99999999999Y0D01*\n"
                    "G01X100Y-2147483649D02*\n"
                    "X2147480000Y0D01*\n"
                    "X100Y100D4294967296*\n"
                    "X5100Y100D4294967295*\n"
                    "X5100Y100D07*\n");
    // Drill coordinates are rewritten without leading zeros: 012345 + 5000 gives X17345.
    copy = replaced(copy, "X012345Y023456D03*\nX013345Y023456D03*",
                    "X17345Y23456D03*\nX18345Y23456D03*");
    // X4294967296 does not fit and 2147483647 + 5000 would overflow, so both added holes keep
    // their text. The first hole moves to X25000.
    copy = replaced(copy, "X020000Y010000D03*\n",
                    "X25000Y10000D03*\nX4294967296Y0D03*\nX2147483647Y-2147483648D03*\n");
    // With an offset, the copy is named top_drilledOf1.gbr, and its header names the offset.
    cases.push_back({"coordinates and D codes beyond 32 bits",
                     {{"drill_file.drl", drill}, {"top.gbr", layer}},
                     {},
                     {"N1", "N2", "N3", "N4", "O0.5,0", "Dtop.gbr"},
                     0,
                     kSkipAll + "\n  Data Offset (0.500, 0.000)" + gets_drilled("top.gbr", 1) +
                         " with offset (0.500,0.000)" + "\n     top_drilledOf1.gbr created" +
                         summary(1),
                     {{"top_drilledOf1.gbr", copy}}});
  }
  expect_cases(cases);
}

// T6 is 0x1p-4 = 1/16 = 0.0625 and T7 is 0x1.2p-4 = 1.125/16 = 0.0703125, printed to six places as
// 0.070312.
TEST(Hostile, DiametersHugeInfiniteNotANumberOrHex) {
  std::vector<HostileCase> cases;
  {
    // Tools T3 to T7 get apertures D12 to D16.
    std::string drill = replaced(kDrillSource, "T2C0.040\n",
                                 "T2C0.040\nT3C1e308\nT4Cinf\nT5Cnan\nT6C0x1p-4\nT7C0x1.2p-4\n");
    // X1e308 is reported as an inf suppression, and Xinf then counts as already suppressed, so T3
    // and T4 both drop out. Xnan is refused as a size, so T5 stays as D14. X0x1p-4 suppresses T6,
    // leaving D16 for T7.
    std::string holes = replaced(kDrillExpected, "%ADD11C,0.040000*%\n",
                                 "%ADD11C,0.040000*%\n%ADD14C,nan*%\n%ADD16C,0.070312*%\n");
    cases.push_back({"diameters 1e308, inf, nan and hex floats",
                     {{"drill_file.drl", drill}},
                     {},
                     {"N1", "N3", "N4", "X1e308", "Xinf", "Xnan", "X0x1p-4", "X-inf"},
                     0,
                     kSkipOutline + kSkipTop + kSkipBottom +
                         "\n  1  inf dia drills suppressed"
                         "\n  -- inf dia already suppressed, ignored --"
                         "\n\n  -- Invalid drill diameter \"Xnan\" ignored --\n"
                         "\n  2  0.0625 dia drills suppressed"
                         "\n\n  -- Invalid drill diameter \"X-inf\" ignored --\n"
                         "\n     holes.gbr created" +
                         summary(1),
                     {{"holes.gbr", holes}}});
  }
  // Both refused diameters, Xnan and X-inf, only add a message, and the run still ends with status
  // 0.
  expect_cases(cases);
}

TEST(Hostile, ScriptsCallingThemselvesAndDirectoriesAsFiles) {
  std::vector<HostileCase> cases;
  {
    std::string expected;
    // Levels 1 to 8 each print a running line. The ninth call is refused, and then the eight runs
    // finish innermost first.
    for (unsigned level = 1; level <= 8; ++level) expected += running("self.pcs", level);
    expected += "\n\n-- Maximum nesting level reached, \"Cself\" ignored --\n\n";
    for (unsigned level = 1; level <= 8; ++level) expected += done("self.pcs");
    cases.push_back({"script that calls itself",
                     {{"self.pcs", "Cself\n"}},
                     {},
                     {"N1", "N2", "N3", "N4", "Cself"},
                     0,
                     kSkipAll + expected + summary(0),
                     {}});
  }
  // A directory given as the script ends the job at once with status 1 and no summary.
  cases.push_back({"script that is a directory",
                   {},
                   {"dir.pcs"},
                   {"Cdir"},
                   1,
                   "\n\n-- Unable to open script \"dir.pcs\", job terminated --\n\n",
                   {}});
  // A directory in place of the outline source counts as not found: a warning and status 0.
  cases.push_back({"outline that is a directory",
                   {},
                   {"board_outline.grb"},
                   {"N2"},
                   0,
                   kSkipDrill +
                       "\n\nWarning: outline file \"board_outline.grb\" not found, "
                       "\"outline_poly.gbr\" not created.\n"
                       "\n\nWarning: no outline, \"top_smask_poly.gbr\" not created"
                       "\n\nWarning: no outline, \"bottom_smask_poly.gbr\" not created" +
                       summary(0),
                   {}});
  // Each directory counts as a missing source. The bottom mask warning reads "drill or mask file",
  // though only the mask is a directory here.
  cases.push_back({"masks and drilled layer that are directories",
                   {{"board_outline.grb", kOutlineSource}, {"drill_file.drl", kDrillSource}},
                   {"top_solder_mask.grb", "bottom_solder_mask.grb", "top.gbr"},
                   {"Dtop.gbr"},
                   0,
                   gets_drilled("top.gbr", 1) + "\n\n     outline_poly.gbr created" +
                       "\n     holes.gbr created" +
                       "\n\nWarning: mask file \"top_solder_mask.grb\" not found, "
                       "\"top_smask_poly.gbr\" not created.\n"
                       "\n\nWarning: drill or mask file not found, \"bottom_smask_poly.gbr\" not "
                       "created.\n"
                       "\n\nWarning: \"top.gbr\" not found, no drilled file created.\n" +
                       summary(2),
                   {{"outline_poly.gbr", kOutlineExpected}, {"holes.gbr", kDrillExpected}}});
  // None of these cases leaves a file under a directory's name.
  expect_cases(cases);
}

// A FIFO would block the job until a writer came, and /dev/zero never ends:
// neither is a regular file, so each is refused at once like a directory,
// wherever a source, a drilled layer or a script is opened.
TEST(Hostile, SourcesAndScriptsThatAreNotRegularFiles) {
  // Only names of new files are listed, since this loop checks which files exist but not their
  // contents.
  struct SpecialCase {
    const char* what;
    std::vector<std::string> args;
    int exit_status;
    std::string output;
    std::vector<std::string> new_files;
  };
  // This is the message printed when the outline is converted. It is shared by the two mask cases,
  // which leave outline conversion on.
  const std::string outline_created = "\n\n     outline_poly.gbr created";
  // Each case points one source at "p", through an S command or a D argument, and the script case
  // calls "p.pcs". The fixture outline and drill stay available for the other steps.
  const SpecialCase cases[] = {
      {"outline", {"S1p", "N2", "N3", "N4"}, 0,
       "\n  Outline source changed to \"p\"" + kSkipDrill + kSkipTop + kSkipBottom +
           "\n\nWarning: outline file \"p\" not found, \"outline_poly.gbr\" not created.\n" +
           summary(0),
       {}},
      {"drill", {"S2p", "N1", "N3", "N4", "Dtop.gbr"}, 0,
       "\n  Drill source changed to \"p\"" + kSkipOutline + kSkipTop + kSkipBottom +
           gets_drilled("top.gbr", 1) +
           "\n\nWarning: drill file \"p\" not found, \"holes.gbr\" not created.\n" +
           "\n\nWarning: drill file \"p\" not found, no drilled files created.\n\n" + summary(0),
       {}},
      {"top mask", {"S3p", "N2", "N4"}, 0,
       "\n  Top mask source changed to \"p\"" + kSkipDrill + kSkipBottom + outline_created +
           "\n\nWarning: mask file \"p\" not found, \"top_smask_poly.gbr\" not created.\n" +
           summary(1),
       {"outline_poly.gbr"}},
      {"bottom mask", {"S4p", "N2", "N3"}, 0,
       "\n  Bottom mask source changed to \"p\"" + kSkipDrill + kSkipTop + outline_created +
           "\n\nWarning: drill or mask file not found, \"bottom_smask_poly.gbr\" not created.\n" +
           summary(1),
       {"outline_poly.gbr"}},
      {"drilled layer", {"N1", "N3", "N4", "Dp"}, 0,
       kSkipOutline + kSkipTop + kSkipBottom + gets_drilled("p", 1) +
           "\n     holes.gbr created" +
           "\n\nWarning: \"p\" not found, no drilled file created.\n" + summary(1),
       {"holes.gbr"}},
      {"script", {"Cp.pcs"}, 1,
       "\n\n-- Unable to open script \"p.pcs\", job terminated --\n\n", {}},
  };
  // Each kind is tried against every case, each time in a fresh directory.
  for (const char* kind : {"FIFO", "/dev/zero"}) {
    for (const SpecialCase& c : cases) {
      SCOPED_TRACE(std::string(kind) + " as " + c.what);
      TempDir dir;
      dir.write("board_outline.grb", kOutlineSource);
      dir.write("drill_file.drl", kDrillSource);
      // Both "p" and "p.pcs" are made each time, whichever one the case uses.
      for (const char* name : {"p", "p.pcs"}) {
        // Opening a FIFO for reading waits for a writer, so a run that tried to read it would hang
        // instead of returning.
        if (std::string(kind) == "FIFO")
          ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0644), 0);
        else
          ASSERT_EQ(symlink("/dev/zero", dir.file(name).c_str()), 0);
      }
      // Unlike expect_cases, this loop does not check stderr or source contents.
      RunResult run = run_quorlan(dir.path(), c.args);
      EXPECT_EQ(run.exit_status, c.exit_status);
      EXPECT_EQ(mask_elapsed(run.output), banner() + c.output);
      // The expected list starts from the two fixture sources and adds only the case's new files.
      std::vector<std::string> files = {"board_outline.grb", "drill_file.drl"};
      files.insert(files.end(), c.new_files.begin(), c.new_files.end());
      std::sort(files.begin(), files.end());
      EXPECT_EQ(dir.files(), files);
    }
  }
}

// A new file that cannot be created or written gives status 2 and ends the job before later steps
// report.
TEST(Hostile, NewFilesThatCannotBeWritten) {
  std::vector<HostileCase> cases;
  // Only the outline step runs, and its new file names a directory that is not there.
  cases.push_back({"new file in a missing directory",
                   {{"board_outline.grb", kOutlineSource}},
                   {},
                   {"N1missing/outline.gbr", "N2", "N3", "N4"},
                   2,
                   "\n  New outline changed to \"missing/outline.gbr\"" + kSkipDrill + kSkipTop +
                       kSkipBottom + "\n\nError: \"missing/outline.gbr\" file creation failed.\n",
                   {}});
  // Creation fails instead of overwriting, and expect_cases confirms the source keeps its bytes.
  cases.push_back({"new file over its own source",
                   {{"board_outline.grb", kOutlineSource}},
                   {},
                   {"N1board_outline.grb", "N2", "N3", "N4"},
                   2,
                   "\n  New outline changed to \"board_outline.grb\"" + kSkipDrill + kSkipTop +
                       kSkipBottom + "\n\nError: \"board_outline.grb\" file creation failed.\n",
                   {}});
  // "SPsrc" sets the source path, shown with a backslash added. The sources live under src/, but
  // the drilled copy's "missing/" directory is absent at the top level.
  cases.push_back({"drilled copy in a missing directory",
                   {{"src/drill_file.drl", kDrillSource}, {"src/missing/top.gbr", kCopperSource}},
                   {},
                   {"N1", "N2", "N3", "N4", "SPsrc", "Dmissing/top.gbr"},
                   2,
                   kSkipAll + "\n  Source path changed to \"src\\\"" +
                       gets_drilled("missing/top.gbr", 1) +
                       "\n\nError: drilled file creation failed.\n",
                   {}});
  // The /dev/full cases are added only where that device exists.
  struct stat full;
  if (stat("/dev/full", &full) == 0) {
    // Opening /dev/full succeeds but writes to it fail for lack of space, so the failure comes
    // while writing, and it is still reported as file creation failed.
    cases.push_back({"new outline on a full device",
                     {{"board_outline.grb", kOutlineSource}},
                     {},
                     {"N1/dev/full", "N2", "N3", "N4"},
                     2,
                     "\n  New outline changed to \"/dev/full\"" + kSkipDrill + kSkipTop +
                         kSkipBottom + "\n\nError: \"/dev/full\" file creation failed.\n",
                     {}});
    cases.push_back({"new drills on a full device",
                     {{"board_outline.grb", kOutlineSource}, {"drill_file.drl", kDrillSource}},
                     {},
                     {"N1", "N2/dev/full", "N3", "N4"},
                     2,
                     kSkipOutline + "\n  New drills changed to \"/dev/full\"" + kSkipTop +
                         kSkipBottom + "\n\nError: \"/dev/full\" file creation failed.\n",
                     {}});
  }
  // No case here leaves a partial output in the working directory, since each expects no new
  // files.
  expect_cases(cases);
}

// Random bytes as a command script: whatever its lines happen to say, the run
// ends with a status of its own and touches no source.
TEST(Hostile, RandomDataAsScript) {
  // What the random lines ask for is not predictable, so only stderr, the status range, the start
  // of the output and the sources are checked.
  TempDir dir;
  std::string noise = random_bytes();
  dir.write("noise.pcs", noise);
  dir.write("board_outline.grb", kOutlineSource);
  RunResult run = run_quorlan(dir.path(), {"Cnoise"});
  EXPECT_EQ(run.errors, "");
  EXPECT_GE(run.exit_status, 0);
  EXPECT_LE(run.exit_status, 4);
  // rfind with position 0 is a starts-with test, and since it is applied to the unmasked output,
  // it checks only the banner and the first running line.
  EXPECT_EQ(run.output.rfind(banner() + running("noise.pcs", 1), 0), 0u);
  EXPECT_EQ(dir.read("noise.pcs"), noise);
  EXPECT_EQ(dir.read("board_outline.grb"), kOutlineSource);
}

// Advancing by one counts overlapping matches: "aa" occurs 3 times in "aaaa". An empty part
// matches at every position from 0 to text.size(), so it counts text.size() + 1.
size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A script that calls itself four times would run 4 + 16 + ... + 65536 times
// within eight levels (found by fuzzing as a job that never ends). A job runs
// at most 1024 scripts; further C commands are refused and the run goes on.
TEST(Hostile, ScriptsThatFanOutStopAfter1024Runs) {
  TempDir dir;
  // Each run of fan.pcs calls itself four times, so calls multiply by four per level until a limit
  // refuses them.
  std::string fan = "Cfan\nCfan\nCfan\nCfan\n";
  dir.write("fan.pcs", fan);
  RunResult run = run_quorlan(dir.path(), {"N1", "N2", "N3", "N4", "Cfan"});
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(run.exit_status, 0);
  std::string output = mask_elapsed(run.output);
  // Exactly 1024 runs start, and as many finish on the next check.
  EXPECT_EQ(count_of(output, "\n  -- Running \"fan.pcs\" at nested level "), 1024u);
  EXPECT_EQ(count_of(output, done("fan.pcs")), 1024u);
  // Both limits are hit in one run: the nesting limit at level 8 and the per-job cap of 1024.
  EXPECT_NE(output.find("\n\n-- Maximum nesting level reached, \"Cfan\" ignored --\n\n"),
            std::string::npos);
  EXPECT_NE(output.find("\n\n-- Maximum of 1024 scripts per job reached, \"Cfan\" ignored --\n\n"),
            std::string::npos);
  // The run goes on past both refusals and ends with the normal summary, reporting no files.
  EXPECT_EQ(output.substr(output.size() - summary(0).size()), summary(0));
  EXPECT_EQ(dir.read("fan.pcs"), fan);
}

// scan_unsigned(text, pos, value) reads from pos. On success it stores the value and moves pos
// past the digits. On failure it leaves both untouched.
TEST(Hostile, UnsignedFieldsOutOfRangeDoNotScan) {
  struct Case {
    const char* text;
    bool scans;
    unsigned value;
    size_t end;  // where scanning stops when it succeeds
  };
  // "end" is the index after the last digit: 10 for "4294967295*", and 24 for the 22 zeros plus
  // "42". Leading zeros do not count toward overflow, leading blanks and '+' are accepted, and
  // "-0" scans as 0 while "-1" fails.
  const Case cases[] = {
      {"4294967295*", true, UINT_MAX, 10},
      {"4294967296*", false, 0, 0},
      {"18446744073709551617", false, 0, 0},  // 2^64 + 1 must not wrap to 1
      {"99999999999999999999999999999", false, 0, 0},
      {"000000000000000000000042C", true, 42, 24},
      {" \t+7", true, 7, 4},
      {"-0", true, 0, 2},
      {"-1", false, 0, 0},
      {"", false, 0, 0},
      {"C12", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    size_t pos = 0;
    // 12345 is a value no case scans successfully, so it shows whether a failed scan wrote to
    // value.
    unsigned value = 12345;
    EXPECT_EQ(scan_unsigned(c.text, pos, value), c.scans);
    EXPECT_EQ(value, c.scans ? c.value : 12345u) << "a failed scan leaves the value";
    EXPECT_EQ(pos, c.end);
  }
}

// SOURCE_DATE_EPOCH near the end of time_t: the year would overflow an int, so
// the stamp falls back to the local time.
TEST(Hostile, StampOfAnEpochWhoseYearDoesNotFit) {
  std::string stamp;
  {
    // The inner block ends the ScopedSourceDateEpoch's lifetime before the stamp is checked.
    ScopedSourceDateEpoch epoch("67768036191676799");
    stamp = current_run_stamp();
  }
  // The year is taken as the text after the stamp's last space.
  std::string year = stamp.substr(stamp.rfind(' ') + 1);
  EXPECT_EQ(year.size(), 4u) << stamp;
  // Compared as strings, which for four digits orders the same as numbers.
  EXPECT_GE(year, "2009") << stamp;
}

}  // namespace
