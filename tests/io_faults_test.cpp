// Every file call of a whole job failed in turn: each open, create, read,
// write, rewind and close of the example board's job and of a job on each
// real board is made to fail once (EIO, or ENOSPC for writes), in a run of
// its own. Every run must end exactly as the run's messages promise for
// that failure: the stage's message and status, the files before it as in
// a clean run, no other file, and every source unchanged.
//
// The jobs run in-process, so the sanitizer build checks every failure path
// too. The expectations are worked out from a clean run's record of the
// calls: which file each touched, what had been printed by then, and for a
// read whether it was to bring data (or only find the end).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/exit.h"
#include "app/job_settings.h"
#include "app/run.h"
#include "convert/platform.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// ---- The seam's other end ------------------------------------------------

struct CallRecord {
  HostCall kind;
  std::string file;  // canonical path of the file opened, created or used
  bool exists = false;     // an open: the file was there to be opened
  size_t printed = 0;      // bytes of standard output written before the call
  bool brings_data = false;  // a read: the file has bytes left to read
};

struct Injection {
  long calls = 0;    // calls seen in this run
  long fail_at = 0;  // the call that fails (1 for the first), 0 for none
  std::vector<CallRecord>* record = nullptr;  // filled in the clean run
};

Injection injection;

std::string canonical(const std::string& path) {
  std::error_code ignored;
  fs::path full = fs::weakly_canonical(fs::absolute(path), ignored);
  return full.string();
}

std::string file_of(int fd) {
  std::error_code ignored;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

int inject(HostCall kind, int fd, const char* path) {
  ++injection.calls;
  if (injection.record != nullptr) {
    CallRecord call{kind, path != nullptr ? canonical(path) : file_of(fd)};
    if (path != nullptr) call.exists = fs::is_regular_file(path);
    std::fflush(stdout);
    call.printed = static_cast<size_t>(::lseek(STDOUT_FILENO, 0, SEEK_CUR));
    struct stat st;
    if (kind == HostCall::kRead && ::fstat(fd, &st) == 0)
      call.brings_data = ::lseek(fd, 0, SEEK_CUR) < st.st_size;
    injection.record->push_back(call);
  }
  if (injection.calls != injection.fail_at) return 0;
  return kind == HostCall::kWrite ? ENOSPC : EIO;
}

// A job that ends the process (a script that cannot be opened) comes back
// here instead.
struct ProcessEnded {
  int status;
};
[[noreturn]] void end_job(int status) { throw ProcessEnded{status}; }

struct Outcome {
  int status = -1;
  std::string output;  // elapsed time masked
};

// Runs the job in `dir` with the call `fail_at` failing (0: none).
Outcome run_job_in(const std::string& dir, const std::vector<std::string>& args, long fail_at,
                   std::vector<CallRecord>* record = nullptr) {
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (std::string& arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::FILE* capture = std::tmpfile();
  const int home = ::open(".", O_RDONLY | O_DIRECTORY);
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(capture), STDOUT_FILENO);
  EXPECT_EQ(::chdir(dir.c_str()), 0);

  injection = Injection{0, fail_at, record};
  set_host_call_hook(inject);
  set_end_process_hook(end_job);
  Outcome outcome;
  JobSettings job;
  try {
    outcome.status = run_job(job, static_cast<int>(text.size()), argv.data(),
                             std::chrono::steady_clock::now());
  } catch (const ProcessEnded& ended) {
    outcome.status = ended.status;
  }
  set_end_process_hook(nullptr);
  set_host_call_hook(nullptr);

  std::fflush(stdout);
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  EXPECT_EQ(::fchdir(home), 0);
  ::close(home);
  std::rewind(capture);
  std::string output;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, capture)) > 0;) output.append(chunk, n);
  std::fclose(capture);
  outcome.output = mask_elapsed(output);
  return outcome;
}

// ---- The jobs --------------------------------------------------------------

enum class StepKind { kOutline, kDrill, kTopMask, kBottomMask, kCopy };

// One file a clean run of the job creates, in the order they are made.
struct Step {
  StepKind kind;
  std::string file;
  std::string request;    // a copy: the gerber the request names
  size_t copies = 0;      // a copy: how many the request makes
};

struct JobCase {
  std::string what;
  std::string dir;   // where the job runs and its new files go
  std::vector<std::string> args;
  std::string script;  // the script the job runs, "" for none
  std::string source_path;  // as the program holds it, backslash included
  std::vector<std::string> sources;  // every file the job reads
  std::vector<Step> steps;
};

std::vector<Step> board_steps(const std::vector<std::pair<std::string, size_t>>& requests) {
  std::vector<Step> steps = {{StepKind::kOutline, "outline_poly.gbr", "", 0},
                             {StepKind::kDrill, "holes.gbr", "", 0},
                             {StepKind::kTopMask, "top_smask_poly.gbr", "", 0},
                             {StepKind::kBottomMask, "bottom_smask_poly.gbr", "", 0}};
  for (const auto& [name, copies] : requests) {
    const size_t dot = name.find('.');
    for (size_t n = 0; n < copies; ++n) {
      const std::string suffix = n == 0 ? "_drilled" : "_drilledOf" + std::to_string(n);
      steps.push_back({StepKind::kCopy, name.substr(0, dot) + suffix + name.substr(dot), name,
                       copies});
    }
  }
  return steps;
}

// ---- What each failure must lead to ------------------------------------

std::string quoted_format(const char* format, const std::string& a, const std::string& b = "") {
  std::string text(4096, '\0');
  int n = std::snprintf(text.data(), text.size(), format, a.c_str(), b.c_str());
  text.resize(static_cast<size_t>(n));
  return text;
}

std::string created_message(const Step& step) {
  return (step.kind == StepKind::kOutline ? "\n\n     " : "\n     ") + step.file + " created";
}

// The message of a step that ends the run with `status` (2 or 3); a copy
// that ends early names the file that did, its layer or the drill file.
std::string ending_message(const JobCase& job, const Step& step, int status, bool in_drill) {
  const std::string outline = job.source_path + "board_outline.grb";
  std::string source;
  switch (step.kind) {
    case StepKind::kOutline: source = outline; break;
    case StepKind::kDrill: source = job.source_path + "drill_file.drl"; break;
    case StepKind::kCopy:
      source = in_drill ? job.source_path + "drill_file.drl" : step.request;
      break;
    case StepKind::kTopMask:
    case StepKind::kBottomMask: {
      const std::string mask = job.source_path + (step.kind == StepKind::kTopMask
                                                      ? "top_solder_mask.grb"
                                                      : "bottom_solder_mask.grb");
      if (status == 3)
        return quoted_format("\n\nError: premature EOF while reading \"%s\" or \"%s\".\n", outline,
                             mask);
      break;
    }
  }
  if (status == 3) return quoted_format("\n\nError: premature EOF while reading \"%s\".\n", source);
  if (step.kind == StepKind::kCopy) return "\n\nError: drilled file creation failed.\n";
  return quoted_format("\n\nError: \"%s\" file creation failed.\n", step.file);
}

// The warning of a step whose source cannot be opened.
std::string missing_message(const JobCase& job, const Step& step) {
  switch (step.kind) {
    case StepKind::kOutline:
      return quoted_format("\n\nWarning: outline file \"%s\" not found, \"%s\" not created.\n",
                           job.source_path + "board_outline.grb", step.file);
    case StepKind::kDrill:
      return quoted_format("\n\nWarning: drill file \"%s\" not found, \"%s\" not created.\n",
                           job.source_path + "drill_file.drl", step.file);
    case StepKind::kTopMask:
      return quoted_format("\n\nWarning: mask file \"%s\" not found, \"%s\" not created.\n",
                           job.source_path + "top_solder_mask.grb", step.file);
    case StepKind::kBottomMask:
      return quoted_format("\n\nWarning: drill or mask file not found, \"%s\" not created.\n",
                           step.file);
    case StepKind::kCopy:
      break;
  }
  return quoted_format("\n\nWarning: \"%s\" not found, no drilled file%s created.\n", step.request,
                       step.copies == 1 ? "" : "s");
}

enum class Effect {
  kNone,        // the run is the clean one
  kEnds,        // the step's error ends the run
  kMissing,     // the step's source counts as missing; the run goes on
  kScriptLost,  // the script cannot be read: the job is terminated
  kSourceFound,  // a default source is looked for by its name, and found again
};

struct Expected {
  int status = 0;
  std::string output;
  std::map<std::string, std::string> files;  // name: clean content
  std::string partial;  // a file that may hold less than the clean run wrote
  bool partial_is_prefix = false;  // ... and then holds its first bytes
  std::string why;
};

struct CleanRun {
  std::string output;
  std::map<std::string, std::string> files;
  std::vector<CallRecord> calls;
  std::vector<size_t> step_end;  // where each step's message ends in the output
};

// The canonical path of a name the job uses, as this host opens it from the
// job's folder.
std::string job_file(const JobCase& job, std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  return canonical(!name.empty() && name[0] == '/' ? name : job.dir + "/" + name);
}

// Which step the call `call` belongs to: the first whose message had not
// been printed yet.
size_t step_of(const CleanRun& clean, const CallRecord& call) {
  size_t s = 0;
  while (s + 1 < clean.step_end.size() && clean.step_end[s] <= call.printed) ++s;
  return s;
}

Expected expect_failure(const JobCase& job, const CleanRun& clean, size_t n) {
  const CallRecord& call = clean.calls[n];
  const std::string script = job.script.empty() ? "" : job_file(job, job.script);
  bool output_file = false;
  for (const Step& step : job.steps)
    if (call.file == job_file(job, step.file)) output_file = true;
  // An open right followed by a close of the same file only looks for it.
  const bool probe = call.kind == HostCall::kOpenRead && n + 1 < clean.calls.size() &&
                     clean.calls[n + 1].kind == HostCall::kClose &&
                     clean.calls[n + 1].file == call.file;
  // The default sources, which the names of the files say are those layers.
  static const char* const kDefaults[][2] = {
      {"board_outline.grb", "Outline source found"},
      {"drill_file.drl", "Drill source found"},
      {"top_solder_mask.grb", "Top mask source found"},
      {"bottom_solder_mask.grb", "Bottom mask source found"}};
  const char* const* found_again = nullptr;
  for (const auto& source : kDefaults)
    if (call.file == job_file(job, job.source_path + source[0])) found_again = source;

  Effect effect = Effect::kNone;
  int status = 0;
  switch (call.kind) {
    case HostCall::kOpenRead:
      if (call.file == script) effect = Effect::kScriptLost;
      else if (!call.exists) effect = Effect::kNone;  // it fails anyway
      else if (probe) effect = found_again != nullptr ? Effect::kSourceFound : Effect::kNone;
      else effect = Effect::kMissing;
      break;
    case HostCall::kCreate:
    case HostCall::kWrite:
      effect = Effect::kEnds, status = 2;
      break;
    case HostCall::kClose:
      if (output_file) effect = Effect::kEnds, status = 2;
      break;
    case HostCall::kRead:
      // A read error is the end of that file. Every source of these jobs
      // needs its last lines, so one that loses data ends its stage early.
      if (call.file == script) effect = Effect::kScriptLost;
      else if (call.brings_data) effect = Effect::kEnds, status = 3;
      break;
    case HostCall::kRewind:
      effect = Effect::kEnds, status = 3;
      break;
  }

  static const char* const kKinds[] = {"open", "create", "read", "write", "rewind", "close"};
  Expected expected;
  expected.why = "call " + std::to_string(n + 1) + " of " + std::to_string(clean.calls.size()) +
                 ": " + kKinds[static_cast<int>(call.kind)] + " " + call.file;
  const std::string before = clean.output.substr(0, call.printed);
  const size_t s = step_of(clean, call);
  switch (effect) {
    case Effect::kNone:
      expected.output = clean.output;
      expected.files = clean.files;
      break;
    case Effect::kScriptLost:
      expected.status = 1;
      expected.output =
          before + quoted_format("\n\n-- Unable to open script \"%s\", job terminated --\n\n",
                                 job.script);
      break;
    case Effect::kSourceFound:
      expected.output = before +
                        quoted_format("\n  %s: \"%s\"", found_again[1],
                                      job.source_path + found_again[0]) +
                        clean.output.substr(call.printed);
      expected.files = clean.files;
      break;
    case Effect::kEnds: {
      expected.status = status;
      expected.output =
          before + ending_message(job, job.steps[s], status,
                                 call.file == job_file(job, job.source_path + "drill_file.drl"));
      for (size_t t = 0; t < s; ++t)
        expected.files[job.steps[t].file] = clean.files.at(job.steps[t].file);
      // The failing step's file stays as far as it was written; a failed
      // write or close leaves what went before it.
      if (call.kind != HostCall::kCreate) {
        expected.partial = job.steps[s].file;
        expected.partial_is_prefix = status == 2;
      }
      break;
    }
    case Effect::kMissing: {
      const Step& failed = job.steps[s];
      std::string out = before + missing_message(job, failed);
      unsigned created = static_cast<unsigned>(s);
      for (size_t t = 0; t < s; ++t)
        expected.files[job.steps[t].file] = clean.files.at(job.steps[t].file);
      bool drill_warned = false;
      for (size_t t = s + 1; t < job.steps.size(); ++t) {
        const Step& step = job.steps[t];
        const bool is_mask = step.kind == StepKind::kTopMask || step.kind == StepKind::kBottomMask;
        if (is_mask && failed.kind == StepKind::kOutline) {
          out += quoted_format("\n\nWarning: no outline, \"%s\" not created", step.file);
          continue;
        }
        if (step.kind == StepKind::kCopy && failed.kind == StepKind::kDrill) {
          if (!drill_warned)
            out += quoted_format(
                "\n\nWarning: drill file \"%s\" not found, no drilled files created.\n\n",
                job.source_path + "drill_file.drl");
          drill_warned = true;
          continue;
        }
        if (step.kind == StepKind::kCopy && failed.kind == StepKind::kCopy &&
            step.request == failed.request)
          continue;  // the rest of the failed request
        out += created_message(step);
        expected.files[step.file] = clean.files.at(step.file);
        ++created;
      }
      expected.output = out + summary(created);
      break;
    }
  }
  return expected;
}

// ---- Running every failure of a job --------------------------------------

std::map<std::string, std::string> read_sources(const JobCase& job) {
  std::map<std::string, std::string> contents;
  for (const std::string& source : job.sources) contents[source] = read_file(source);
  return contents;
}

std::vector<std::string> names_of(const std::map<std::string, std::string>& files) {
  std::vector<std::string> names;
  for (const auto& entry : files) names.push_back(entry.first);
  return names;
}

// Every file under `dir` that is not a source, and removes it.
std::map<std::string, std::string> take_outputs(const JobCase& job) {
  std::set<std::string> sources;
  for (const std::string& source : job.sources) sources.insert(canonical(source));
  std::map<std::string, std::string> outputs;
  for (const auto& entry : fs::recursive_directory_iterator(job.dir)) {
    if (entry.is_directory() || sources.count(canonical(entry.path().string())) != 0) continue;
    outputs[fs::relative(entry.path(), job.dir).string()] = read_file(entry.path().string());
    fs::remove(entry.path());
  }
  return outputs;
}

// Runs the job clean, then once for every call it makes with that call
// failing, and prints how many runs ended with each status.
void check_every_failure(const JobCase& job) {
  ScopedSourceDateEpoch stamp("1236002865");
  const std::map<std::string, std::string> sources = read_sources(job);
  CleanRun clean;
  Outcome outcome = run_job_in(job.dir, job.args, 0, &clean.calls);
  clean.output = outcome.output;
  clean.files = take_outputs(job);
  EXPECT_EQ(outcome.status, 0) << job.what << outcome.output;
  EXPECT_EQ(clean.files.size(), job.steps.size()) << job.what;
  size_t from = 0;
  for (const Step& step : job.steps) {
    const size_t at = clean.output.find(created_message(step), from);
    EXPECT_NE(at, std::string::npos) << job.what << ": " << step.file;
    if (at == std::string::npos) return;
    from = at + created_message(step).size();
    clean.step_end.push_back(from);
  }

  std::map<int, unsigned> endings;
  for (size_t n = 0; n < clean.calls.size(); ++n) {
    const Expected expected = expect_failure(job, clean, n);
    ++endings[expected.status];
    const Outcome run = run_job_in(job.dir, job.args, static_cast<long>(n + 1));
    std::map<std::string, std::string> files = take_outputs(job);
    SCOPED_TRACE(job.what + ", " + expected.why);
    EXPECT_EQ(run.status, expected.status);
    EXPECT_EQ(run.output, expected.output);
    if (!expected.partial.empty()) {
      auto found = files.find(expected.partial);
      if (found == files.end()) {
        ADD_FAILURE() << expected.partial << " was not left";
      } else {
        const std::string& whole = clean.files.at(expected.partial);
        if (expected.partial_is_prefix) {
          EXPECT_EQ(whole.compare(0, found->second.size(), found->second), 0)
              << expected.partial << " is not what the clean run began with";
        }
        files.erase(found);
      }
    }
    EXPECT_EQ(names_of(files), names_of(expected.files));
    for (const auto& [name, content] : expected.files) {
      auto found = files.find(name);
      EXPECT_TRUE(found == files.end() || found->second == content) << name << " differs";
    }
    EXPECT_TRUE(read_sources(job) == sources) << "a source changed";
  }
  std::printf("%s: %zu failing calls; runs by exit status:", job.what.c_str(),
              clean.calls.size());
  const char* separator = " ";
  for (const auto& [status, runs] : endings) {
    std::printf("%s%u with %d", separator, runs, status);
    separator = ", ";
  }
  std::printf("\n");
}

TEST(IoFaults, ExampleBoardJobSurvivesEveryFailingCall) {
  TempDir work;
  const fs::path example = fs::path(QUORLAN_SOURCE_DIR) / "examples" / "board";
  fs::copy(example, work.path(), fs::copy_options::recursive);
  JobCase job{"example board", work.path(), {"Cjob"}, "job.pcs", "cam\\", {}, {}};
  for (const auto& entry : fs::recursive_directory_iterator(work.path()))
    if (entry.is_regular_file()) job.sources.push_back(entry.path().string());
  job.steps = board_steps({{"top_copper.grb", 2}, {"bottom_copper.grb", 1}});
  check_every_failure(job);
}

TEST(IoFaults, RealBoardJobsSurviveEveryFailingCall) {
  const std::string root = realdata_dir();
  if (root.empty()) GTEST_SKIP() << "real boards not available";
  for (const auto& board : fs::directory_iterator(root)) {
    if (!board.is_directory()) continue;
    TempDir work;
    const std::string path = board.path().string();
    JobCase job{"real board " + board.path().filename().string(),
                work.path(),
                {"SP" + path, "Dtop_copper.grb", "O1.5,-0.25", "Dtop_copper.grb"},
                "",
                path + "\\",
                {},
                {}};
    for (const auto& entry : fs::directory_iterator(board.path()))
      if (entry.is_regular_file()) job.sources.push_back(entry.path().string());
    job.steps = board_steps({{"top_copper.grb", 2}});
    check_every_failure(job);
  }
}

}  // namespace
