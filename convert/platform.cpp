#include "convert/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

HostCallHook host_call_hook = nullptr;

// The error a test wants this call to fail with; 0 (always, outside tests)
// when it is to be made.
int injected_error(HostCall call, int fd, const char* path) {
  if (host_call_hook == nullptr) return 0;
  const int error = host_call_hook(call, fd, path);
  if (error != 0) errno = error;
  return error;
}

}  // namespace

void set_host_call_hook(HostCallHook hook) { host_call_hook = hook; }

#if defined(_WIN32)

// ---- Windows ----------------------------------------------------------------

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <charconv>
#include <system_error>

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The C runtime counts in unsigned int; longer requests are done in parts
// by the callers' loops.
unsigned int clamp_count(std::size_t size) {
  return size > INT_MAX ? static_cast<unsigned int>(INT_MAX) : static_cast<unsigned int>(size);
}

}  // namespace

// Both kinds of slash already separate folders here, and names are opened as
// they were given.
std::string host_path(const std::string& name) { return name; }

int host_open_read(const std::string& path) {
  if (injected_error(HostCall::kOpenRead, -1, path.c_str()) != 0) return -1;
  int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 st;
  // Only a regular file is a source: a device name such as CON or NUL would
  // wait for the console or read nothing.
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    ::_close(fd);
    return -1;
  }
  return fd;
}

// Text mode: the runtime writes each line feed as CR LF, the line end of
// files made on Windows.
int host_create_text(const std::string& path) {
  if (injected_error(HostCall::kCreate, -1, path.c_str()) != 0) return -1;
  return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_TEXT | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

std::ptrdiff_t host_read(int fd, char* data, std::size_t size) {
  if (injected_error(HostCall::kRead, fd, nullptr) != 0) return -1;
  return ::_read(fd, data, clamp_count(size));
}

std::ptrdiff_t host_write(int fd, const char* data, std::size_t size) {
  if (injected_error(HostCall::kWrite, fd, nullptr) != 0) return -1;
  return ::_write(fd, data, clamp_count(size));
}

bool host_rewind(int fd) {
  if (injected_error(HostCall::kRewind, fd, nullptr) != 0) return false;
  return ::_lseeki64(fd, 0, SEEK_SET) == 0;
}

bool host_close(int fd) {
  const int error = injected_error(HostCall::kClose, fd, nullptr);
  const bool closed = ::_close(fd) == 0;
  if (error != 0) errno = error;
  return closed && error == 0;
}

// The runtime's scanf decides where a number ends as glibc does, except
// after a "0x" with no hex digit, which glibc answers as done here. Its value
// for a long decimal can be one unit in the last place off, so decimals are
// converted again, correctly rounded, by from_chars.
bool host_scan_double(const char* text, double& value, int& used) {
  size_t p = 0;
  while (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')) ++p;
  const size_t sign = p;
  if (text[p] == '+' || text[p] == '-') ++p;
  const bool hex = text[p] == '0' && (text[p + 1] == 'x' || text[p + 1] == 'X');
  if (hex && !is_hex_digit(text[p + 2])) {
    if (text[p + 2] != '.') return false;  // "0x" alone or "0xp..."
    if (!is_hex_digit(text[p + 3])) {      // "0x." reads as a zero
      value = text[sign] == '-' ? -0.0 : 0.0;
      used = static_cast<int>(p + 3);
      return true;
    }
  }
  double v = 0.0;
  int n = 0;
  if (std::sscanf(text, "%lf%n", &v, &n) != 1) return false;
  if (!hex) {
    const char* first = text + (text[sign] == '-' ? sign : p);  // from_chars takes no '+'
    double exact = 0.0;
    std::from_chars_result r = std::from_chars(first, text + n, exact);
    if (r.ec == std::errc() && r.ptr == text + n) v = exact;
  }
  value = v;
  used = n;
  return true;
}

// st_ino is always 0 on Windows, so the volume and the file index of an open
// handle tell files apart. Directories need backup semantics to be opened.
bool host_file_identity(const std::string& path, FileIdentity& identity) {
  HANDLE handle = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  if (!known) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

#else

// ---- POSIX ------------------------------------------------------------------

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

// Deliberate: a backslash becomes a slash. Job scripts and their names come
// from Windows, where the backslash separates folders; kept as it is, "cam\x"
// would name one odd file here instead of x in the folder cam.
std::string host_path(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

int host_open_read(const std::string& path) {
  // Only a regular file is a source. A FIFO would block the job until some
  // writer came, and a device such as /dev/zero never ends, so the open must
  // not wait (O_NONBLOCK, which changes nothing for a regular file) and
  // everything that is not a regular file is refused like a directory.
  if (injected_error(HostCall::kOpenRead, -1, path.c_str()) != 0) return -1;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int host_create_text(const std::string& path) {
  if (injected_error(HostCall::kCreate, -1, path.c_str()) != 0) return -1;
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::ptrdiff_t host_read(int fd, char* data, std::size_t size) {
  if (injected_error(HostCall::kRead, fd, nullptr) != 0) return -1;
  ssize_t n;
  do n = ::read(fd, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

std::ptrdiff_t host_write(int fd, const char* data, std::size_t size) {
  if (injected_error(HostCall::kWrite, fd, nullptr) != 0) return -1;
  ssize_t n;
  do n = ::write(fd, data, size);
  while (n < 0 && errno == EINTR);
  return n;
}

bool host_rewind(int fd) {
  if (injected_error(HostCall::kRewind, fd, nullptr) != 0) return false;
  return ::lseek(fd, 0, SEEK_SET) == 0;
}

// The file is released even when closing fails: retrying a close is unsafe
// on POSIX hosts, where the number may already belong to another file.
bool host_close(int fd) {
  const int error = injected_error(HostCall::kClose, fd, nullptr);
  const bool closed = ::close(fd) == 0;
  if (error != 0) errno = error;
  return closed && error == 0;
}

bool host_scan_double(const char* text, double& value, int& used) {
  return std::sscanf(text, "%lf%n", &value, &used) == 1;
}

bool host_file_identity(const std::string& path, FileIdentity& identity) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  identity.device = static_cast<std::uint64_t>(st.st_dev);
  identity.index = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

#endif
