// Ending the process early: the usage screen and the one exit path.
#pragma once

// Writes the usage text to standard output and ends the process.
[[noreturn]] void print_usage_and_exit(int exit_code);

// Ends the process with `exit_code` once standard output is flushed. Every
// command that ends the job early (help, an invalid switch, a script that
// cannot be opened) goes through here.
[[noreturn]] void end_process(int exit_code);

// Lets a program that runs jobs in-process (the fuzz harness) take over
// end_process; the hook must not return. nullptr restores the default.
using EndProcessHook = void (*)(int exit_code);
void set_end_process_hook(EndProcessHook hook);
