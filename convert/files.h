// Opening sources and writing new files: the one place that decides how a
// name becomes a path, which files must never be overwritten, and whether a
// new file was written completely.
#pragma once

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/job_settings.h"
#include "convert/line_reader.h"

// The statuses every conversion returns.
using ConversionStatus = int;
constexpr ConversionStatus kDone = 0;
constexpr ConversionStatus kSourceMissing = 1;
constexpr ConversionStatus kCreateFailed = 2;
constexpr ConversionStatus kPrematureEof = 3;
constexpr ConversionStatus kParseError = 4;

// The path a stored name is opened under on this host: job scripts written
// for Windows use backslashes, which become slashes here.
std::string host_path(const std::string& name);

// Opens a source for reading. False when the name is empty, names a
// directory or cannot be opened for any other reason.
bool open_source(const std::string& name, InputFile& in);

// True when open_source would succeed (the file is closed again at once).
bool source_exists(const std::string& name);

// A new file being written, on disk or into memory. Writes are buffered; the
// first failing write is remembered and makes finish_output report failure.
struct OutputFile {
  int fd = -1;
  std::string* memory = nullptr;  // where the text goes when it is not a file
  std::string buffer;  // its whole size is the buffer; `used` bytes are filled
  size_t used = 0;
  bool failed = false;

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();
};

// The existing files a run reads from: the four sources and the gerber of
// every drilled-copy request, as each would be opened. No new file may be
// created over one of them.
std::vector<std::string> protected_sources(const JobSettings& job);

// Creates (or truncates) a new file. False when the name is empty, when it is
// the same existing file as one of `protect`, or when it cannot be created.
bool create_output(const std::string& name, const std::vector<std::string>& protect,
                   OutputFile& out);

// Writes `text`, and for put_line a line feed after it. Both are inline for
// the common case of room in the buffer.
void put_slow(OutputFile& out, std::string_view text);
inline void put(OutputFile& out, std::string_view text) {
  if (text.size() <= out.buffer.size() - out.used) {
    std::memcpy(out.buffer.data() + out.used, text.data(), text.size());
    out.used += text.size();
  } else {
    put_slow(out, text);
  }
}
inline void put_line(OutputFile& out, std::string_view text) {
  if (text.size() < out.buffer.size() - out.used) {
    char* at = out.buffer.data() + out.used;
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\n';
    out.used += text.size() + 1;
  } else {
    put_slow(out, text);
    put_slow(out, "\n");
  }
}
// Room for `size` more bytes at the end of the buffer, for formatting straight
// into it; the caller adds what it wrote to `used`. Null when the file is not
// open.
char* reserve_output_slow(OutputFile& out, size_t size);
inline char* reserve_output(OutputFile& out, size_t size) {
  if (size <= out.buffer.size() - out.used) return out.buffer.data() + out.used;
  return reserve_output_slow(out, size);
}

void put_format(OutputFile& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes what is buffered and closes the file. False when any write, the
// flush or the close failed: the file is then not complete.
bool finish_output(OutputFile& out);

// Creates `name` (never over one of the job's sources), lets `write` fill it
// and finishes it, counting it in the job's files created. Returns what
// `write` returned when that is not kDone, and kCreateFailed when the file
// could not be created or written completely.
template <typename Write>
ConversionStatus write_new_file(JobSettings& job, const std::string& name, Write&& write) {
  OutputFile out;
  if (!create_output(name, protected_sources(job), out)) return kCreateFailed;
  const ConversionStatus status = write(out);
  if (status != kDone) return status;
  if (!finish_output(out)) return kCreateFailed;
  ++job.files_created;
  return kDone;
}

// Files held in memory, by the path they are opened under (see host_path).
// While a set is in use, open_source, source_exists and create_output work on
// it and never on the file system: jobs can then be run in-process without a
// disk, as the fuzz targets do. nullptr goes back to the file system.
using MemoryFiles = std::map<std::string, std::string>;
void use_memory_files(MemoryFiles* files);

// printf into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_text_v(const char* format, va_list args);
