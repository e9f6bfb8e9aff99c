// What every fuzz target of quorlan sets up before its first input.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "app/exit.h"
#include "app/run.h"

// Thrown by the end-process hook, so a job that ends the process (help, a
// script that cannot be opened) unwinds back to the harness instead.
struct JobEnded {
  int status;
};

[[noreturn]] inline void end_job(int status) { throw JobEnded{status}; }

// Takes over end_process, fixes the run stamp, and sends the job's messages,
// which would drown libFuzzer's own, to /dev/null unless QUORLAN_FUZZ_STDOUT=1
// (which helps when replaying one crash input).
inline void prepare_harness() {
  set_end_process_hook(end_job);
  setenv("SOURCE_DATE_EPOCH", "1236002865", 1);
  const char* keep = std::getenv("QUORLAN_FUZZ_STDOUT");
  if (keep == nullptr || *keep == '\0' || *keep == '0') {
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
  }
}
