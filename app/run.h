// The run driver: banner, commands, conversions in their fixed order, summary.
#pragma once

#include <chrono>

#include "app/job_settings.h"

// Runs a whole job for the given command-line arguments (program name
// excluded). `started` is the moment the run's elapsed time counts from.
// Returns the exit status: 0 after a complete run, or the status of the
// conversion that ended it. Help, an invalid switch and a script that cannot
// be opened end the process from inside (see app/exit.h).
int run_job(JobSettings& job, int argc, char** argv,
            std::chrono::steady_clock::time_point started);

// Prints, one line per layer, which files of the working directory a run
// would take for the outline, the drill, both masks and both copper layers,
// and what decided (quorlan --layers). Converts nothing; returns 0.
int print_layers();
