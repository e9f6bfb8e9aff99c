// The drill and mask stages of a run: which files they make, their messages
// and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

// The four source names the example board puts in the run's directory. Each case adds the ones
// still present after its replacements to the expected listing, so a removed source drops out of
// it and every other source is expected to stay.
const char* const kSources[] = {"board_outline.grb", "drill_file.drl", "top_solder_mask.grb",
                                "bottom_solder_mask.grb"};

// One run of the program on the example board with a single change. The case's sources are applied
// to the board, the program runs with its args, and the output, status and resulting directory
// listing are checked together.
struct StageCase {
  // Label shown through SCOPED_TRACE, so a failing case names itself.
  const char* what;
  // Extra command-line arguments; empty runs the program with its defaults.
  std::vector<std::string> args;
  std::vector<std::pair<std::string, const char*>> sources;  // replaced; nullptr removes it
  std::string messages;                                      // between the banner and the summary
  // Status the program must exit with. Only 0 makes the test expect the summary line after the
  // messages.
  int exit_status;
  // Ignored when the exit status is not 0, since no summary is expected then.
  unsigned files;  // counted by the summary of a complete run
  // Output files expected in the directory; order does not matter because the test sorts them
  // together with the remaining sources.
  std::vector<std::string> made;
};

// The first created line starts with a blank line and later ones with a single line feed, so
// consecutive created lines form one block; after the skip message or a warning ending in a line
// feed, kHolesMade still leaves one blank line.
const std::string kOutlineMade = "\n\n     outline_poly.gbr created";
const std::string kHolesMade = "\n     holes.gbr created";
const std::string kTopMade = "\n     top_smask_poly.gbr created";
const std::string kBottomMade = "\n     bottom_smask_poly.gbr created";
// A mask with format, mode and an aperture but no drawing and no end code. The top mask case
// expects premature EOF from it, yet top_smask_poly.gbr is still listed as made.
const char* const kHeaderOnlyMask = "G04 mask *\n%FSLAX24Y24*%\nG90*\n%ADD10C,0.01*%\n";

// Each case changes one thing on the example board. Across these cases, warnings exit 0, an output
// that cannot be created exits 2, premature EOF 3 and a parse error 4, and any nonzero status
// stops the later stages. For example, with the drills output in a missing folder only
// outline_poly.gbr is made and the run exits 2. A read error leaves its partial output in place,
// while a failed creation leaves none.
const StageCase kCases[] = {
    {"drill source missing",
     {},
     {{"drill_file.drl", nullptr}},
     kOutlineMade +
         "\n\nWarning: drill file \"drill_file.drl\" not found, \"holes.gbr\" not created.\n" +
         kTopMade + kBottomMade,
     0,
     3,
     {"outline_poly.gbr", "top_smask_poly.gbr", "bottom_smask_poly.gbr"}},
    {"drills file cannot be created",
     {"N2nodir/holes.gbr"},
     {},
     "\n  New drills changed to \"nodir/holes.gbr\"" + kOutlineMade +
         "\n\nError: \"nodir/holes.gbr\" file creation failed.\n",
     2,
     0,
     {"outline_poly.gbr"}},
    {"drill file without INCH",
     {},
     {{"drill_file.drl", "M48\nT1C0.035\n%\nG90\nM30\n"}},
     kOutlineMade + "\n\nError: premature EOF while reading \"drill_file.drl\".\n",
     3,
     0,
     {"outline_poly.gbr", "holes.gbr"}},
    {"tool line that does not parse",
     {},
     {{"drill_file.drl", "M48\nINCH\nT1C0.035\nT2C\n%\nG90\nT1\nX1Y1\nM30\n"}},
     kOutlineMade + "\n\nError: parsing data in \"drill_file.drl\".\n",
     4,
     0,
     {"outline_poly.gbr", "holes.gbr"}},
    {"top mask source missing",
     {},
     {{"top_solder_mask.grb", nullptr}},
     kOutlineMade + kHolesMade +
         "\n\nWarning: mask file \"top_solder_mask.grb\" not found, \"top_smask_poly.gbr\" not "
         "created.\n" +
         kBottomMade,
     0,
     3,
     {"outline_poly.gbr", "holes.gbr", "bottom_smask_poly.gbr"}},
    {"bottom mask source missing",
     {},
     {{"bottom_solder_mask.grb", nullptr}},
     kOutlineMade + kHolesMade + kTopMade +
         "\n\nWarning: drill or mask file not found, \"bottom_smask_poly.gbr\" not created.\n",
     0,
     3,
     {"outline_poly.gbr", "holes.gbr", "top_smask_poly.gbr"}},
    {"top mask cannot be created",
     {"N3nodir/top.gbr"},
     {},
     "\n  New top mask changed to \"nodir/top.gbr\"" + kOutlineMade + kHolesMade +
         "\n\nError: \"nodir/top.gbr\" file creation failed.\n",
     2,
     0,
     {"outline_poly.gbr", "holes.gbr"}},
    {"bottom mask cannot be created",
     {"N4nodir/bottom.gbr"},
     {},
     "\n  New bottom mask changed to \"nodir/bottom.gbr\"" + kOutlineMade + kHolesMade + kTopMade +
         "\n\nError: \"nodir/bottom.gbr\" file creation failed.\n",
     2,
     0,
     {"outline_poly.gbr", "holes.gbr", "top_smask_poly.gbr"}},
    {"drills file on a full device",
     {"N2/dev/full"},
     {},
     "\n  New drills changed to \"/dev/full\"" + kOutlineMade +
         "\n\nError: \"/dev/full\" file creation failed.\n",
     2,
     0,
     {"outline_poly.gbr"}},
    {"top mask on a full device",
     {"N3/dev/full"},
     {},
     "\n  New top mask changed to \"/dev/full\"" + kOutlineMade + kHolesMade +
         "\n\nError: \"/dev/full\" file creation failed.\n",
     2,
     0,
     {"outline_poly.gbr", "holes.gbr"}},
    {"top mask that ends before its drawing",
     {},
     {{"top_solder_mask.grb", kHeaderOnlyMask}},
     kOutlineMade + kHolesMade +
         "\n\nError: premature EOF while reading \"board_outline.grb\" or "
         "\"top_solder_mask.grb\".\n",
     3,
     0,
     {"outline_poly.gbr", "holes.gbr", "top_smask_poly.gbr"}},
    {"bottom mask without M00 or M02",
     {},
     {{"bottom_solder_mask.grb", "G04 mask *\n%FSLAX24Y24*%\nG90*\n%LPD*%\nX1Y1D03*\n"}},
     kOutlineMade + kHolesMade + kTopMade +
         "\n\nError: premature EOF while reading \"board_outline.grb\" or "
         "\"bottom_solder_mask.grb\".\n",
     3,
     0,
     {"outline_poly.gbr", "holes.gbr", "top_smask_poly.gbr", "bottom_smask_poly.gbr"}},
    {"outline in incremental coordinates",
     {},
     {{"board_outline.grb", "%FSLIX24Y24*%\n%MOIN*%\nG54D10*\nX0Y0D02*\nM02*\n"}},
     "\n\nError: parsing data in \"board_outline.grb\".\n",
     4,
     0,
     {}},
    {"bottom mask with incremental coordinates",
     {},
     {{"bottom_solder_mask.grb", "G04 mask *\n%FSLAX24Y24*%\nG90*\n%LPD*%\nG91*\nX1Y1D03*\nM02*\n"}},
     kOutlineMade + kHolesMade + kTopMade +
         "\n\nError: parsing data in \"board_outline.grb\" or "
         "\"bottom_solder_mask.grb\".\n",
     4,
     0,
     {"outline_poly.gbr", "holes.gbr", "top_smask_poly.gbr", "bottom_smask_poly.gbr"}},
    {"outline without Draw Parts read by the masks only",
     {"N1"},
     {{"board_outline.grb", "%MOIN*%\nG54D10*\nX0Y0D02*\n"}},
     "\n  -- Outline creation skipped --" + kHolesMade +
         "\n\nError: premature EOF while reading \"board_outline.grb\" or "
         "\"top_solder_mask.grb\".\n",
     3,
     0,
     {"holes.gbr", "top_smask_poly.gbr"}},
    {"no sources at all",
     {},
     {{"board_outline.grb", nullptr},
      {"drill_file.drl", nullptr},
      {"top_solder_mask.grb", nullptr},
      {"bottom_solder_mask.grb", nullptr}},
     "\n\nWarning: outline file \"board_outline.grb\" not found, \"outline_poly.gbr\" not "
     "created.\n"
     "\n\nWarning: drill file \"drill_file.drl\" not found, \"holes.gbr\" not created.\n"
     "\n\nWarning: no outline, \"top_smask_poly.gbr\" not created"
     "\n\nWarning: no outline, \"bottom_smask_poly.gbr\" not created",
     0,
     0,
     {}},
    {"outline source missing",
     {},
     {{"board_outline.grb", nullptr}},
     "\n\nWarning: outline file \"board_outline.grb\" not found, \"outline_poly.gbr\" not "
     "created.\n" +
         kHolesMade +
         "\n\nWarning: no outline, \"top_smask_poly.gbr\" not created"
         "\n\nWarning: no outline, \"bottom_smask_poly.gbr\" not created",
     0,
     1,
     {"holes.gbr"}},
    {"outline skipped and missing",
     {"N1"},
     {{"board_outline.grb", nullptr}},
     "\n  -- Outline creation skipped --" + kHolesMade +
         "\n\nWarning: no outline, \"top_smask_poly.gbr\" not created"
         "\n\nWarning: no outline, \"bottom_smask_poly.gbr\" not created",
     0,
     1,
     {"holes.gbr"}},
    {"outline skipped but present",
     {"N1"},
     {},
     "\n  -- Outline creation skipped --" + kHolesMade + kTopMade + kBottomMade,
     0,
     3,
     {"holes.gbr", "top_smask_poly.gbr", "bottom_smask_poly.gbr"}},
};

// Each case gets a fresh directory, so nothing one case writes or removes reaches the next.
TEST(RunStages, MessagesExitStatusAndFiles) {
  for (const StageCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_example_board(dir);
    // Replacements come after the full board is written; nullptr deletes that file, so "no sources
    // at all" starts from an empty directory.
    for (const auto& [name, content] : c.sources) {
      if (content == nullptr)
        std::remove(dir.file(name).c_str());
      else
        dir.write(name, content);
    }
    // Built before the run from the made list plus surviving sources, then sorted to match
    // TempDir::files, which returns sorted names of top-level regular files.
    std::vector<std::string> expected_files = c.made;
    for (const char* source : kSources)
      if (dir.exists(source)) expected_files.push_back(source);
    std::sort(expected_files.begin(), expected_files.end());

    RunResult run = run_quorlan(dir.path(), c.args);
    EXPECT_EQ(run.exit_status, c.exit_status);
    // On a nonzero status the expected output ends with the error message; only status 0 appends
    // the summary counting c.files, e.g. "3 files" when the drill source is missing.
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + c.messages + (c.exit_status == 0 ? summary(c.files) : ""));
    // Warnings and errors must appear on standard output; the error stream stays empty in every
    // case.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(dir.files(), expected_files);
  }
}

// With N1 the outline file is never written, yet both masks still match kMaskExpected, so they are
// built from board_outline.grb directly.
TEST(RunStages, MasksComeFromTheOutlineSourceWhenTheOutlineIsSkipped) {
  TempDir dir;
  write_example_board(dir);
  RunResult run = run_quorlan(dir.path(), {"N1"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(dir.read("top_smask_poly.gbr"), kMaskExpected);
  EXPECT_EQ(dir.read("bottom_smask_poly.gbr"), kMaskExpected);
}

}  // namespace
