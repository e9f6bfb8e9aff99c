/*
 * Helpers that run the built program in a scratch directory and build the exact text tests compare
 * against. TempDir makes a unique directory under the system temp path and removes it when
 * destroyed; write_file records every file a test writes, and TempDir::read uses those records to
 * tell a file the test gave from one the Windows build wrote, turning only the latter's CR LF into
 * LF. run_quorlan spawns the program, through Wine when QUORLAN_WINE is defined, with a fixed
 * SOURCE_DATE_EPOCH, and captures standard output and errors into a second TempDir. banner,
 * summary, running, done and mask_elapsed produce the fixed message text.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "convert/drill.h"

#include "fixtures.h"

// The caller's environment, which program_environment copies for each spawned run.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// What the tests themselves last wrote, by path, and the directories the
// Windows build ran in: together they tell a file the program wrote from
// one it was given.
std::map<std::string, std::string>& written_by_tests() {
  // Both records last for the whole process; TempDir's destructor erases entries under its own
  // directory, so a later directory reusing the same path starts with none.
  static std::map<std::string, std::string> files;
  return files;
}
std::set<std::string>& windows_run_dirs() {
  static std::set<std::string> dirs;
  return dirs;
}

// Text the Windows build wrote, with its CR LF line ends turned into LF; a
// line feed without its carriage return fails the test.
std::string from_host_text(const std::string& text, const std::string& what) {
  std::string out;
  out.reserve(text.size());
  size_t bare = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A carriage return is dropped only when a line feed follows it; a lone one is kept. The bare
    // check reads the original text, so in "a\r\nb\n" the first line feed is fine and the second
    // counts, giving "a\nb\n" with one reported.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bare;
    out += text[i];
  }
  // ADD_FAILURE records the failure but lets the test go on, and the converted text is still
  // returned so later comparisons also report.
  if (bare > 0)
    ADD_FAILURE() << what << ": " << bare << " line feed(s) without a carriage return";
  return out;
}

// The environment quorlan runs with: the caller's, with the run stamp fixed
// and, for the Windows build, Wine kept quiet and in its own prefix.
std::vector<std::string> program_environment(const std::vector<std::string>& extra) {
  // The whole NAME=value entry is stored under its name; an entry without '=' uses the whole
  // string as its name.
  std::map<std::string, std::string> set;  // by name; a later entry replaces an earlier one
  auto add = [&set](const std::string& e) { set[e.substr(0, e.find('='))] = e; };
  // Added first, so an entry from extra with the same name replaces it.
  add("SOURCE_DATE_EPOCH=1236002865");
#ifdef QUORLAN_WINE
  add(std::string("WINEPREFIX=") + QUORLAN_WINEPREFIX);
  add("WINEDEBUG=-all");
  // No dialogs offering to install .NET or a browser engine into the prefix.
  add("WINEDLLOVERRIDES=mscoree,mshtml=");
#endif
  for (const std::string& e : extra) add(e);
  std::vector<std::string> env;
  // The caller's entries are kept unless a name in set overrides them; set's entries follow in
  // name order.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (set.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  for (const auto& [name, entry] : set) env.push_back(entry);
  return env;
}

// Runs argv in `dir` with stdin from /dev/null and stdout and stderr into the
// given files. The exit status, or -1 when the program did not exit normally.
int spawn_and_wait(const std::vector<std::string>& argv_text, const std::string& dir,
                   const std::string& out_path, const std::string& err_path,
                   const std::vector<std::string>& extra_env) {
  // env_text and args own the strings that env and argv point into, so both must live until
  // posix_spawn returns; each pointer list ends with nullptr as posix_spawn requires.
  std::vector<std::string> env_text = program_environment(extra_env);
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child applies these in order: stdin from /dev/null, stdout and stderr truncated into the
  // capture files, then chdir. Because the opens come first, relative capture paths resolve
  // against the test's own directory.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  // posix_spawn does no PATH search, so argv[0] must be a path to the program or to the Wine
  // loader.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn and a signal-ended child both give -1, so callers cannot tell them apart.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#ifdef QUORLAN_WINE
// Wine creates its prefix on first use, which takes seconds and reports on
// the error stream; that happens once, here, under a lock so that test
// processes running side by side do not race for it. The marker is written
// only when the prefix was set up completely.
void prepare_wine_prefix() {
  // ready skips the work for the rest of this process; the marker file covers other processes and
  // later runs.
  static bool ready = false;
  if (ready) return;
  std::string prefix = QUORLAN_WINEPREFIX;
  fs::path marker = fs::path(prefix) / "quorlan-tests-ready";
  // If the lock file cannot be opened, setup goes on without the lock.
  int lock = open((prefix + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  if (!fs::exists(marker)) {
    TempDir scratch;
    int status = spawn_and_wait({QUORLAN_WINE, "wineboot", "--init"}, scratch.path(),
                                scratch.file("stdout"), scratch.file("stderr"), {});
    // The marker is written only if wineboot exited 0 and drive_c exists. After a failure the next
    // process retries, but this one does not, because ready is set regardless.
    if (status == 0 && fs::is_directory(fs::path(prefix) / "drive_c"))
      write_file(marker.string(), "");
    else
      ADD_FAILURE() << "Wine could not set up " << prefix << " (status " << status
                    << "): " << read_file(scratch.file("stderr"));
  }
  if (lock >= 0) close(lock);
  ready = true;
}
#endif

}  // namespace

// mkdtemp fills in the XXXXXX in place and creates the directory; on failure the process aborts,
// since no test could go on.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "quorlan-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing. Matching uses path_ plus "/", so a
// sibling such as path_ followed by "d" is left alone.
TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  std::set<std::string>& dirs = windows_run_dirs();
  for (auto it = dirs.begin(); it != dirs.end();)
    it = (*it == path_ || it->rfind(path_ + "/", 0) == 0) ? dirs.erase(it) : std::next(it);
  std::map<std::string, std::string>& files = written_by_tests();
  for (auto it = files.begin(); it != files.end();)
    it = it->first.rfind(path_ + "/", 0) == 0 ? files.erase(it) : std::next(it);
}

// Parent folders are created first, so names like "work/.keep" or "folder.pcs/.keep" work;
// write_file records the content under the same path string that read later looks up.
void TempDir::write(const std::string& name, const std::string& content) const {
  fs::path p = fs::path(path_) / name;
  fs::create_directories(p.parent_path());
  write_file(p.string(), content);
}

// Content comes back unchanged unless the Windows build ran in this directory or below it. Then a
// file byte-identical to what a test wrote is returned as given, possibly with bare line feeds;
// anything else is treated as program output and converted.
std::string TempDir::read(const std::string& name) const {
  std::string path = (fs::path(path_) / name).string();
  std::string content = read_file(path);
  const std::set<std::string>& dirs = windows_run_dirs();
  bool ran_here = false;
  for (const std::string& d : dirs) ran_here |= d == path_ || d.rfind(path_ + "/", 0) == 0;
  if (!ran_here) return content;
  auto given = written_by_tests().find(path);
  if (given != written_by_tests().end() && given->second == content) return content;
  return from_host_text(content, name);
}

bool TempDir::exists(const std::string& name) const { return fs::exists(file(name)); }

// Only top-level regular files are listed, so a directory such as folder.pcs and anything inside
// one is left out.
std::vector<std::string> TempDir::files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Binary mode keeps carriage returns; a file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binary mode writes line ends as given, and the content is recorded whether or not the write
// succeeded.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  written_by_tests()[path] = content;
}

// Output is captured in its own TempDir so the capture files never show up in dir.files(). Under
// Wine the run directory is recorded lexically normalized, and only standard output is converted;
// the error text is returned as written.
RunResult run_quorlan(const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::string>& env) {
  TempDir capture;
  std::vector<std::string> argv = {QUORLAN_BINARY};
#ifdef QUORLAN_WINE
  prepare_wine_prefix();
  argv.insert(argv.begin(), QUORLAN_WINE);
  windows_run_dirs().insert(fs::path(dir).lexically_normal().string());
#endif
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult result;
  result.exit_status = spawn_and_wait(argv, dir, capture.file("stdout"), capture.file("stderr"), env);
  result.output = read_file(capture.file("stdout"));
  result.errors = read_file(capture.file("stderr"));
#ifdef QUORLAN_WINE
  result.output = from_host_text(result.output, "standard output");
#endif
  return result;
}

// Every line feed gets a carriage return before it, so text already in CR LF form would become CR
// CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string mask_elapsed(const std::string& output) {
  // Only times with exactly three decimals are masked, matching the X.XXX that summary expects.
  static const std::regex kElapsed("created in [0-9]+\\.[0-9]{3} Sec\\.");
  return std::regex_replace(output, kElapsed, "created in X.XXX Sec.");
}

std::string banner() {
  return "\n\n    Quorlan - a RS-274X File Converter for Rendering\n            Vers 1.13R"
         "  (free software, made for board rendering)\n\n";
}

// The singular form is used for exactly one file, so zero reads "0 files".
std::string summary(unsigned files) {
  return "\n\n  Done, " + std::to_string(files) + (files == 1 ? " file" : " files") +
         " created in X.XXX Sec.\n\n";
}

// An empty result tells the caller to skip; the note goes to standard output.
std::string realdata_dir() {
  std::string dir = QUORLAN_REALDATA;
  if (fs::is_directory(dir)) return dir;
  std::printf("real boards not found at %s; skipping\n", dir.c_str());
  return std::string();
}

// Both masks use the same kMaskSource; an empty folder puts the files at the directory's top
// level.
void write_example_board(const TempDir& dir, const std::string& folder) {
  std::string prefix = folder.empty() ? "" : folder + "/";
  dir.write(prefix + "board_outline.grb", kOutlineSource);
  dir.write(prefix + "drill_file.drl", kDrillSource);
  dir.write(prefix + "top_solder_mask.grb", kMaskSource);
  dir.write(prefix + "bottom_solder_mask.grb", kMaskSource);
}

// first is taken by value, so the caller's vector is never changed.
std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

std::string running(const std::string& script, unsigned level) {
  return "\n  -- Running \"" + script + "\" at nested level " + std::to_string(level) + " --";
}

std::string done(const std::string& script) { return "\n  -- \"" + script + "\" done --"; }

// The previous value, or its absence, is saved so the destructor can restore it.
// program_environment always sets its own SOURCE_DATE_EPOCH, so this value is not passed to
// spawned runs.
ScopedSourceDateEpoch::ScopedSourceDateEpoch(const std::string& value) {
  const char* before = std::getenv("SOURCE_DATE_EPOCH");
  had_value_ = before != nullptr;
  if (had_value_) saved_ = before;
  set(value);
}

ScopedSourceDateEpoch::~ScopedSourceDateEpoch() {
  if (had_value_)
    setenv("SOURCE_DATE_EPOCH", saved_.c_str(), 1);
  else
    unsetenv("SOURCE_DATE_EPOCH");
}

void ScopedSourceDateEpoch::set(const std::string& value) const {
  setenv("SOURCE_DATE_EPOCH", value.c_str(), 1);
}

// Runs the drill conversion in this process on a scratch copy, overwriting job's drill source,
// output and run stamp. holes.gbr is read before the directory is removed, and gives an empty
// string if it was never written.
DrillRun convert_drill_text(JobSettings& job, const std::string& source) {
  TempDir dir;
  dir.write("drill_file.drl", source);
  job.drill_source = dir.file("drill_file.drl");
  job.new_drills = dir.file("holes.gbr");
  job.run_stamp = kStamp;
  ConversionStatus status = convert_drill(job);
  return {status, dir.read("holes.gbr")};
}

// A carriage return goes before every every-th line feed only; with every = 2, "a\nb\nc\n" becomes
// "a\nb\r\nc\n".
std::string with_carriage_returns(const std::string& text, int every) {
  std::string out;
  int lines = 0;
  for (char c : text) {
    if (c == '\n' && ++lines % every == 0) out += '\r';
    out += c;
  }
  return out;
}
