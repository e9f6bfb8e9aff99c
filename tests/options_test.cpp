// --help and --version, the two options the program takes besides commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

// --help prints exactly what the H command prints, --version one line; both
// before any command runs and with status 0, wherever they stand. Texts that
// merely look like options are still invalid switches.
TEST(ProgramOptions, HelpAndVersion) {
  TempDir reference_dir;
  RunResult reference = run_quorlan(reference_dir.path(), {"H"});
  ASSERT_EQ(reference.exit_status, 0);
  ASSERT_NE(reference.output.find("  usage: Quorlan [switches/commands]\n"), std::string::npos);

  const struct {
    std::vector<std::string> args;
    std::string output;  // "" for the H command's output
  } cases[] = {
      {{"--help"}, ""},
      {{"-h"}, ""},
      {{"SPcam", "--help"}, ""},
      {{"--version"}, "quorlan 1.13R\n"},
      {{"-V"}, "quorlan 1.13R\n"},
      {{"Dtop.grb", "-V", "Q"}, "quorlan 1.13R\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("board_outline.grb", "not read\n");
    RunResult run = run_quorlan(dir.path(), c.args);
    EXPECT_EQ(run.exit_status, 0) << c.args[0];
    EXPECT_EQ(run.output, c.output.empty() ? reference.output : c.output) << c.args[0];
    EXPECT_EQ(run.errors, "") << c.args[0];
    EXPECT_EQ(dir.files(), std::vector<std::string>{"board_outline.grb"}) << c.args[0];
  }

  for (const char* text : {"--Help", "-v", "-H", "--version=1", "--"}) {
    TempDir dir;
    RunResult run = run_quorlan(dir.path(), {text});
    EXPECT_EQ(run.exit_status, 1) << text;
    EXPECT_EQ(run.output.find(banner() + "\n\nInvalid switch: \"" + text + "\""), 0u) << text;
  }
}
