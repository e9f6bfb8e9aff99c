#include <chrono>
#include <cstdio>
#include <string>

#include "app/job_settings.h"
#include "app/run.h"

namespace {

// The usual options of a console program, taken before any command runs.
// Every other argument keeps its meaning as a command (so "-x" stays an
// invalid switch); in a script these texts are invalid commands as before.
enum class ProgramOption { kNone, kHelp, kVersion, kLayers };

ProgramOption program_option(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string text = argv[i];
    if (text == "--help" || text == "-h") return ProgramOption::kHelp;
    if (text == "--version" || text == "-V") return ProgramOption::kVersion;
    if (text == "--layers") return ProgramOption::kLayers;
  }
  return ProgramOption::kNone;
}

}  // namespace

int main(int argc, char** argv) {
  auto started = std::chrono::steady_clock::now();
  JobSettings job;
  switch (program_option(argc, argv)) {
    case ProgramOption::kVersion:
      std::printf("quorlan %1.2f%c\n", kVersion, kRevision);
      return 0;
    case ProgramOption::kHelp: {
      // Exactly what the H command prints: the banner and the usage text.
      std::string help = "H";
      char* help_argv[] = {help.data()};
      return run_job(job, 1, help_argv, started);
    }
    case ProgramOption::kLayers:
      return print_layers();
    case ProgramOption::kNone:
      break;
  }
  return run_job(job, argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, started);
}
