// The messages README.md quotes, checked against what the program prints, so
// the README cannot fall behind the program.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "test_support.h"

namespace {

// The README with every line break and the indentation after it read as one
// blank, as Markdown shows a quote that runs over two lines.
std::string readme_text() {
  // The path is built from the QUORLAN_SOURCE_DIR macro, so the test reads the README in the
  // source tree, not one beside the build.
  std::string raw = read_file(std::string(QUORLAN_SOURCE_DIR) + "/README.md");
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\n') {
      text += raw[i];
      continue;
    }
    while (i + 1 < raw.size() && raw[i + 1] == ' ') ++i;
    text += ' ';
  }
  return text;
}

}  // namespace

TEST(Readme, QuotedMessagesAreWhatTheProgramPrints) {
  const std::string readme = readme_text();
  // An empty text would fail every README check below one by one; stopping here gives one clear
  // failure instead.
  ASSERT_FALSE(readme.empty());
  // Each case names the files to create before the run, the arguments, and the messages that must
  // appear both in the output and in the README.
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    std::vector<std::string> messages;  // each quoted in the README as `message`
  } cases[] = {
      {{}, {"SPcam"}, {"Source path changed to \"cam\\\""}},
      {{},
       {"O1.5, 2", "R0.5,-1"},
       {"Data Offset (1.500, 2.000)", "Offset moved by (0.500, -1.000) to (2.000, 1.000),  "}},
      {{}, {"O1.5 ,2"}, {"Bad offset \"O1.5 ,2\" ignored"}},
      {{},
       {"S5x", "N0", "N2"},
       {"Invalid source name select \"S5x\", ignored", "Invalid target name select \"N0\", ignored",
        "-- Drill file creation skipped --"}},
      {{},
       {"X0.125", "X0.125", "X0"},
       {"1  0.1250 dia drills suppressed", "-- 0.1250 dia already suppressed, ignored --",
        "-- Invalid drill diameter \"X0\" ignored --"}},
      {{},
       {"Dtop.grb", "O2.1,0", "Dtop.grb"},
       {"\"top.grb\" gets drilled (1)", " with offset (2.100,0.000)",
        "Warning: outline file \"board_outline.grb\" not found, \"outline_poly.gbr\" not created.",
        "Warning: no outline, \"top_smask_poly.gbr\" not created",
        "Warning: drill file \"drill_file.drl\" not found, \"holes.gbr\" not created.",
        "Warning: drill file \"drill_file.drl\" not found, no drilled files created."}},
      {{{"board_outline.grb", kOutlineSource}, {"drill_file.drl", kDrillSource}},
       {"Dtop.gbr"},
       {"Warning: mask file \"top_solder_mask.grb\" not found, \"top_smask_poly.gbr\" not created.",
        "Warning: drill or mask file not found, \"bottom_smask_poly.gbr\" not created.",
        "Warning: \"top.gbr\" not found, no drilled file created."}},
      {{}, {"Q"}, {"Invalid switch: \"Q\""}},
      {{{"job.pcs", "Q\n"}},
       {"Cjob"},
       {"-- Running \"job.pcs\" at nested level 1 --",
        "-- Invalid command in job.pcs: \"Q\" ignored --", "-- \"job.pcs\" done --"}},
      {{}, {"Cjob"}, {"-- Unable to open script \"job.pcs\", job terminated --"}},
      {{}, {"--version"}, {"quorlan 1.13R"}},
  };
  // Every case gets a fresh TempDir, so files written for one case, or by its run, are never seen
  // by the next.
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, content] : c.files) dir.write(name, content);
    RunResult run = run_quorlan(dir.path(), c.args);
    for (const std::string& message : c.messages) {
      // The failure text names only c.args[0], so every case needs at least one argument; each
      // shown case has one.
      EXPECT_NE(run.output.find(message), std::string::npos)
          << "the program does not print \"" << message << "\" for " << c.args[0];
      // The message must be quoted as inline code with exactly this text, trailing blanks
      // included, as in "to (2.000, 1.000),  ". The joining in readme_text lets such a quote run
      // over a line break.
      EXPECT_NE(readme.find("`" + message + "`"), std::string::npos)
          << "README.md does not quote `" << message << "`";
    }
  }
}
