// Helpers for file-level and end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "app/job_settings.h"
#include "convert/files.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  // The file's bytes. When the program under test is the Windows build (see
  // run_quorlan), a file in a directory it ran in that is not exactly as the
  // test wrote it must have CR LF line ends, and comes back with LF ones.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // Names of the regular files directly in the directory, sorted.
  std::vector<std::string> files() const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A drill conversion run on `source` in a scratch folder: its status and the
// new drills file as far as it was written.
struct DrillRun {
  ConversionStatus status;
  std::string output;
};
DrillRun convert_drill_text(JobSettings& job, const std::string& source);

struct RunResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string output;    // standard output
  std::string errors;    // standard error (always expected empty)
};

// Runs the built quorlan binary in `dir` with the given arguments, without a
// shell, with SOURCE_DATE_EPOCH=1236002865 (Mon Mar 02 14:07:45 2009 in UTC).
// In a test build configured with QUORLAN_WINDOWS_EXE it runs that quorlan.exe
// under Wine instead; its standard output must then have CR LF line ends and
// comes back with LF ones, so that every test compares the same texts.
// `env` adds or replaces environment variables ("NAME=value").
RunResult run_quorlan(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {});

// The text with every line feed preceded by a carriage return, as files
// written on Windows have it.
std::string with_crlf(const std::string& text);

// The output with the elapsed seconds of the summary replaced by "X.XXX".
std::string mask_elapsed(const std::string& output);

// The banner every run starts with.
std::string banner();

// The summary every complete run ends with, elapsed time masked.
std::string summary(unsigned files);

// The run stamp of run_quorlan.
constexpr const char* kStamp = "Mon Mar 02 14:07:45 2009";

// Where the real exported boards are, or "" (after printing why) when they
// are not on this machine.
std::string realdata_dir();

// Writes the example board's outline, drill and both mask sources under their
// default names, inside `folder` of `dir` when a folder is given.
void write_example_board(const TempDir& dir, const std::string& folder = "");

// ---- Commands and messages the end-to-end tests share

// N1 to N4 with empty names: every new file switched off, so a run's output is
// its commands' messages alone.
inline const std::vector<std::string> kSkipAllFiles = {"N1", "N2", "N3", "N4"};

// What N1, N2, N3 and N4 with empty names print.
inline const std::string kSkipOutline = "\n  -- Outline creation skipped --";
inline const std::string kSkipDrill = "\n  -- Drill file creation skipped --";
inline const std::string kSkipTop = "\n  -- Top mask file creation skipped --";
inline const std::string kSkipBottom = "\n  -- Bottom mask file creation skipped --";
inline const std::string kSkipAll = kSkipOutline + kSkipDrill + kSkipTop + kSkipBottom;

// `first` followed by `then`: the commands that switch stages off, then a
// test's own.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then);

// The messages a command script prints when it starts and when it ends.
std::string running(const std::string& script, unsigned level);
std::string done(const std::string& script);

// Sets SOURCE_DATE_EPOCH for as long as it lives and then puts back the
// value the process had, or its absence.
class ScopedSourceDateEpoch {
 public:
  explicit ScopedSourceDateEpoch(const std::string& value);
  ~ScopedSourceDateEpoch();
  ScopedSourceDateEpoch(const ScopedSourceDateEpoch&) = delete;
  ScopedSourceDateEpoch& operator=(const ScopedSourceDateEpoch&) = delete;

  void set(const std::string& value) const;

 private:
  bool had_value_ = false;
  std::string saved_;
};

// `text` with a carriage return before every `every`-th line feed (1: before
// each), as a file of mixed line ends would have it.
std::string with_carriage_returns(const std::string& text, int every);
