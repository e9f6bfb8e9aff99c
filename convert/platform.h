// What differs between the hosts Quorlan runs on (POSIX systems and
// Windows): how a name becomes a path, and the few file calls the line reader
// and the new files are built on. Files are plain integer descriptors; -1 is
// "no file".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The path a stored name is opened under on this host. Job scripts are
// written for Windows and use backslashes: on POSIX hosts each becomes a
// slash; on Windows both are separators already and the name is kept as it is.
std::string host_path(const std::string& name);

// Opens an existing file for reading its bytes unchanged. -1 when it cannot
// be opened or is a directory.
int host_open_read(const std::string& path);

// Creates (or truncates) a text file for writing: on Windows every line feed
// written becomes CR LF, on POSIX hosts bytes are written unchanged. -1 when
// it cannot be created.
int host_create_text(const std::string& path);

// Reads at most `size` bytes: the count read, 0 at the end of the file, -1 on
// an error.
std::ptrdiff_t host_read(int fd, char* data, std::size_t size);

// Writes at most `size` bytes: the count of the caller's bytes written
// (line ends added by text mode not counted), -1 on an error.
std::ptrdiff_t host_write(int fd, const char* data, std::size_t size);

// Goes back to the first byte. False when the file cannot seek.
bool host_rewind(int fd);

// False when closing reported an error (for a written file: it may not be
// complete).
bool host_close(int fd);

// What tells two names of one existing file apart from names of two files,
// hard links and other spellings of the path included.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
};

// False when the name does not lead to an existing file (or directory).
bool host_file_identity(const std::string& path, FileIdentity& identity);

// Reads a number at the start of `text` exactly as "%lf%n" of the C library
// on POSIX hosts (glibc) does: the value, and in `used` the characters read.
// False when sscanf would match nothing. Windows' runtime rounds some long
// decimals differently and reads "0xp1" as a number; this does not.
bool host_scan_double(const char* text, double& value, int& used);

inline bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.index == b.index;
}

// ---- Failures on demand, for tests

// The file calls above that can fail while a job runs.
enum class HostCall { kOpenRead, kCreate, kRead, kWrite, kRewind, kClose };

// Shown every such call before it is made: the open or create with the path
// (fd -1), the others with the file (path nullptr). A nonzero answer is the
// error number (EIO, ENOSPC...) the call then fails with, as if the system had
// refused it; a failing close still releases the file, as a real one does.
using HostCallHook = int (*)(HostCall call, int fd, const char* path);

// nullptr (the default) makes every call as it is.
void set_host_call_hook(HostCallHook hook);
