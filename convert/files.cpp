#include "convert/files.h"

#include "convert/line_driver.h"
#include "convert/platform.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert/platform.h"

namespace {

constexpr size_t kOutputBufferSize = 1 << 20;
// A file in memory is appended to a string anyway, so a small buffer does:
// jobs run in memory, like the fuzz targets, stay quick to start.
constexpr size_t kMemoryBufferSize = 1 << 12;
// Runs of text at least this long skip the output buffer.
constexpr size_t kBulkWrite = 1 << 15;

MemoryFiles* memory_files = nullptr;

bool is_open(const OutputFile& out) { return out.fd >= 0 || out.memory != nullptr; }

bool has_nul(const std::string& name) { return name.find('\0') != std::string::npos; }

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    std::ptrdiff_t n = host_write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool write_out(OutputFile& out, const char* data, size_t size) {
  if (out.memory != nullptr) {
    out.memory->append(data, size);
    return true;
  }
  return write_all(out.fd, data, size);
}

void flush_buffer(OutputFile& out) {
  if (!out.failed && !write_out(out, out.buffer.data(), out.used)) out.failed = true;
  out.used = 0;
}

}  // namespace

bool open_source(const std::string& name, InputFile& in) {
  close_input(in);
  in.pos = in.end = 0;
  in.at_eof = in.failed = in.command_too_long = false;
  in.offset = 0;
  in.ends_at = UINT64_MAX;
  if (name.empty() || has_nul(name)) return false;
  if (memory_files != nullptr) {
    auto found = memory_files->find(host_path(name));
    if (found == memory_files->end()) return false;
    open_memory_input(in, found->second);
    return true;
  }
  int fd = host_open_read(host_path(name));
  if (fd < 0) return false;
  in.fd = fd;
  return true;
}

bool source_exists(const std::string& name) {
  if (memory_files != nullptr)
    return !name.empty() && !has_nul(name) && memory_files->count(host_path(name)) != 0;
  InputFile probe;
  return open_source(name, probe);
}

// A conversion that stops early leaves its new file as far as it was written,
// so whatever is still buffered goes to disk.
OutputFile::~OutputFile() { finish_output(*this); }

// Deliberate: new files are never created over a source. A job that names a
// source as an output would otherwise truncate it before (or while) reading
// it and lose the user's data.
std::vector<std::string> protected_sources(const JobSettings& job) {
  std::vector<std::string> names = {job.outline_source, job.drill_source, job.top_mask_source,
                                    job.bottom_mask_source, job.unplated_drill_source};
  for (const DrilledRequest& request : job.requests) {
    if (source_exists(request.name))
      names.push_back(request.name);
    else
      names.push_back(job.source_path + request.name);
  }
  return names;
}

bool create_output(const std::string& name, const std::vector<std::string>& protect,
                   OutputFile& out) {
  if (name.empty() || has_nul(name)) return false;
  std::string path = host_path(name);
  if (memory_files != nullptr) {
    // In memory a file has one name only, so the same path is the same file.
    for (const std::string& source : protect)
      if (!source.empty() && host_path(source) == path && memory_files->count(path) != 0)
        return false;
    finish_output(out);
    out.memory = &(*memory_files)[path];
    out.memory->clear();
    out.failed = false;
    out.buffer.assign(kMemoryBufferSize, '\0');
    out.used = 0;
    return true;
  }
  FileIdentity target;
  if (host_file_identity(path, target)) {
    for (const std::string& source : protect) {
      FileIdentity id;
      if (!source.empty() && !has_nul(source) && host_file_identity(host_path(source), id) &&
          same_file(id, target))
        return false;
    }
  }
  int fd = host_create_text(path);
  if (fd < 0) return false;
  if (out.fd >= 0) host_close(out.fd);
  out.fd = fd;
  out.memory = nullptr;
  out.failed = false;
  out.buffer.assign(kOutputBufferSize, '\0');
  out.used = 0;
  return true;
}

void put_slow(OutputFile& out, std::string_view text) {
  if (!is_open(out)) return;
  if (text.size() > out.buffer.size() - out.used) {
    flush_buffer(out);
    if (text.size() > out.buffer.size()) {
      if (!out.failed && !write_out(out, text.data(), text.size())) out.failed = true;
      return;
    }
  }
  std::memcpy(out.buffer.data() + out.used, text.data(), text.size());
  out.used += text.size();
}

char* reserve_output_slow(OutputFile& out, size_t size) {
  if (!is_open(out)) return nullptr;
  flush_buffer(out);
  if (out.buffer.size() < size) out.buffer.resize(size);
  return out.buffer.data();
}

void put_format(OutputFile& out, const char* format, ...) {
  // Formatted straight into the buffer when it fits the room there, which
  // it nearly always does; otherwise through a string of its own.
  constexpr size_t kRoom = 512;
  va_list args;
  va_start(args, format);
  char* at = reserve_output(out, kRoom);
  if (at != nullptr) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(at, kRoom, format, copy);
    va_end(copy);
    if (n >= 0 && static_cast<size_t>(n) < kRoom) {
      out.used += static_cast<size_t>(n);
      va_end(args);
      return;
    }
  }
  std::string text = format_text_v(format, args);
  va_end(args);
  put(out, text);
}

void put_bulk(OutputFile& out, std::string_view text) {
  if (text.size() < kBulkWrite || !is_open(out)) {
    put(out, text);
    return;
  }
  flush_buffer(out);
  if (!out.failed && !write_out(out, text.data(), text.size())) out.failed = true;
}

bool finish_output(OutputFile& out) {
  if (!is_open(out)) return false;
  flush_buffer(out);
  if (out.fd >= 0 && !host_close(out.fd)) out.failed = true;
  out.fd = -1;
  out.memory = nullptr;
  return !out.failed;
}

void use_memory_files(MemoryFiles* files) { memory_files = files; }

std::string format_text_v(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  std::string text(static_cast<size_t>(n), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text_v(format, args);
  va_end(args);
  return text;
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  if (has_nul(path)) return names;
  std::string folder = path.empty() ? std::string(".") : host_path(path);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  if (folder.back() != '/') folder += '/';
  while (const dirent* entry = ::readdir(dir)) {
    struct stat st;
    if (::stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
      names.push_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}
