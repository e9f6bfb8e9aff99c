// libFuzzer targets that run one conversion, or the command interpreter, on
// the input entirely in memory: the sources are memory files (see
// use_memory_files), so nothing touches the disk and thousands of inputs run
// every second. QUORLAN_FUZZ_TARGET picks what the input becomes:
//   outline   the outline source of convert_outline
//   drill     the drill source of convert_drill
//   mask      the top mask source of convert_mask
//   drilled   the gerber of a drilled copy at a zero offset
//   moved     the gerber of a drilled copy at a non-zero offset
//   script    a command script, run by the C command ("Cinput.txt")
// The other sources are the small example boards of the tests. Besides the
// sanitizers, each run is checked for what a user relies on: a status from 0
// to 4, and no source file changed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/job_settings.h"
#include "app/run.h"
#include "commands/interpreter.h"
#include "convert/drill.h"
#include "convert/drilled.h"
#include "convert/files.h"
#include "convert/mask.h"
#include "convert/outline.h"
#include "fuzz/harness.h"
#include "tests/fixtures.h"

namespace {

enum Target { kOutline, kDrill, kMask, kDrilled, kMoved, kScript };
constexpr Target kTarget = QUORLAN_FUZZ_TARGET;

constexpr const char* kInput = "input.txt";

void fail(const char* why) {
  std::fprintf(stderr, "\n*** %s\n", why);
  std::abort();
}

MemoryFiles sources(std::string input) {
  MemoryFiles files;
  files[kInput] = std::move(input);
  files["outline.grb"] = kOutlineSource;
  files["drill.drl"] = kDrillSource;
  files["mask.grb"] = kMaskSource;
  files["layer.gbr"] = kCopperSource;
  return files;
}

JobSettings settings() {
  JobSettings job;
  job.outline_source = "outline.grb";
  job.drill_source = "drill.drl";
  job.top_mask_source = "mask.grb";
  job.bottom_mask_source = "mask.grb";
  job.run_stamp = "Sun Mar 02 14:07:45 2009";
  return job;
}

// A drilled copy of the input with one suppressed diameter, so that the
// drill emitters leave a tool out.
int run_drilled(const Offset& offset) {
  JobSettings job = settings();
  job.suppressed.push_back({0.035, 0, {}});
  DrilledRequest request;
  request.name = kInput;
  request.offsets.push_back(offset);
  job.requests.push_back(request);
  return create_drilled_copies(job, job.requests.back());
}

// The script as the C command runs it from the command line: every command
// of it changes the job's settings, and nothing is converted. A command that
// ends the process (help, a script that cannot be opened) gives its status.
int run_script() {
  JobSettings job = settings();
  // A job runs at most 1024 scripts; a script that calls itself twice reaches
  // that at once, which would make such inputs hundreds of times slower than
  // the rest. Starting near the limit keeps every input quick and still
  // reaches the limit's refusal.
  job.scripts_run = 1024 - 16;
  std::string command = "Cinput.txt";
  try {
    const int result = run_command(job, command, "", 0);
    if (result < kCommandEnd || result > kCommandDone) fail("command result outside -1..1");
    return 0;
  } catch (const JobEnded& ended) {
    return ended.status;
  }
}

int run_target() {
  JobSettings job = settings();
  switch (kTarget) {
    case kOutline:
      job.outline_source = kInput;
      return convert_outline(job);
    case kDrill:
      job.drill_source = kInput;
      job.suppressed.push_back({0.035, 0, {}});
      return convert_drill(job);
    case kMask:
      return convert_mask(job, kInput, "mask_poly.gbr");
    case kDrilled:
      return run_drilled(Offset{});
    case kMoved:
      return run_drilled(Offset{0.5, -0.25});
    case kScript:
      return run_script();
  }
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepare_harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  MemoryFiles files = sources(input);
  const MemoryFiles originals = files;
  use_memory_files(&files);
  const int status = run_target();
  use_memory_files(nullptr);
  std::fflush(stdout);
  if (status < 0 || status > 4) fail("status outside 0..4");
  // A script may rename the sources and write over the old names on purpose.
  if (kTarget != kScript)
    for (const auto& [name, text] : originals)
      if (files.at(name) != text) fail("a source file changed");
  return 0;
}
