// Buffered line reading for the conversions and the script runner; Gerber
// files are read as their commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Bytes after the data in an input buffer that are always there to be read
// (they hold nothing of the file): scanners may look at up to this many bytes
// from any position before the end of the data at once.
constexpr size_t kInputSlack = 64;

// An input opened for reading (see open_source in convert/files.h): a file,
// or a text held in memory. Closes itself when it goes out of scope.
struct InputFile {
  int fd = -1;
  bool in_memory = false;  // the whole text is in buffer; fd is not used
  // The data read, then kInputSlack bytes more once anything was read.
  std::string buffer;
  size_t pos = 0;    // next unread byte in buffer
  size_t end = 0;    // one past the last valid byte in buffer
  bool at_eof = false;
  // A read error: treated like the end of the file, there and for good. Read
  // again from the start, the file ends where the error was, so every pass
  // over it sees the same bytes.
  bool failed = false;
  std::uint64_t offset = 0;  // bytes read from the file since the start
  std::uint64_t ends_at = UINT64_MAX;  // where the read error was
  // A Gerber file: read_line returns its commands (see read_line).
  bool commands = false;
  // A command longer than kLongestCommand was met: the file ends before it.
  bool command_too_long = false;
  std::string command_text;  // a command that does not stand as one run in buffer
  // Room for the line driver's looks at the blocks of buffer ahead.
  std::vector<std::uint64_t> block_masks;

  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
};

// Data lines of files other than Gerber (drill files) are read 255
// characters at a time, the line feed included.
constexpr size_t kDataPiece = 255;
// Script lines are read 511 characters at a time, the line feed included.
constexpr size_t kScriptPiece = 511;

// Reads the next piece of a line: at most `piece` characters counting its line
// feed, which is removed. A carriage return directly before the line feed is
// not part of the line and does not count. A line longer than the piece comes
// back in several pieces; when its length is a multiple of the piece, its line
// feed comes back alone as an empty line. A last line without a line feed is
// still a line. Returns false at the end of the file or on a read error.
// `line` points into the file's buffer and stays valid until the next read.
bool read_piece(InputFile& in, size_t piece, std::string_view& line);

// True when none of the `length` bytes at `data` is `a` or `b`. Reads the
// bytes sixteen at a time, up to fifteen past them: for text in the buffer.
inline bool lacks_bytes(const char* data, size_t length, char a, char b) {
#if defined(__SSE2__)
  const __m128i wa = _mm_set1_epi8(a), wb = _mm_set1_epi8(b);
  for (size_t at = 0; at < length; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, wa), _mm_cmpeq_epi8(bytes, wb))));
    if (length - at < 16) hits &= (1u << (length - at)) - 1;
    if (hits != 0) return false;
  }
  return true;
#else
  for (size_t k = 0; k < length; ++k)
    if (data[k] == a || data[k] == b) return false;
  return true;
#endif
}

// A command longer than this ends a Gerber file where it starts: no sane
// file holds one, and holding it whole would take any amount of memory.
constexpr size_t kLongestCommand = size_t{1} << 20;

// True when the `length` bytes at `line` (followed by at least 15 readable
// bytes) are exactly one command of a Gerber file as read_line returns it:
// a data block that ends with its only '*', holds no '%', no carriage return
// and no M word after its start.
inline bool one_command_line(const char* line, size_t length) {
  return length > 0 && line[length - 1] == '*' && lacks_bytes(line, length - 1, '*', '%') &&
         std::memchr(line, '\r', length) == nullptr &&
         (length < 2 || std::memchr(line + 1, 'M', length - 1) == nullptr);
}

// True when the `length` bytes at `line` (followed by at least 15 readable
// bytes) are exactly one extended command as read_line returns it: from a
// '%' to the next '%', with no line end inside.
inline bool one_extended_line(const char* line, size_t length) {
  return length >= 2 && line[0] == '%' && line[length - 1] == '%' &&
         lacks_bytes(line + 1, length - 2, '%', '\r');
}

// The next data line. Leading blanks and tabs are skipped.
//
// Other files: read_piece with pieces of kDataPiece characters.
//
// Gerber files (`commands` set): the next command, whatever the line ends.
// A data block runs up to and including its '*' (a '%' ends it early, except
// in a G04 comment); an extended command from its '%' to the closing '%'. Line
// ends inside a command are taken out of a data block and kept as line feeds
// in an extended command, and blanks after them skipped, so that a macro
// written over several lines comes out as it stood. After a command, the rest
// of its line is taken with it when it is only blanks and the line end; a
// carriage return alone is a line end too;
// otherwise the next command starts right after it. A data block that holds
// M00 or M02 after other words comes back as two commands, the words before
// the M code (with a '*') and then the rest, so the end of a drawing always
// begins a command. An empty line is an empty command; a last command
// without its end still comes back. A file where every line is one command
// reads as lines. The common case is inline: a whole line of at most 254
// characters, ended by a bare line feed, not starting with a blank, and (in
// a Gerber file) one plain command or one extended command, already in the
// buffer.
bool read_line_slow(InputFile& in, std::string_view& line);
inline bool read_line(InputFile& in, std::string_view& line) {
  if (in.end - in.pos > kDataPiece) {
    const char* start = in.buffer.data() + in.pos;
    const void* hit = std::memchr(start, '\n', kDataPiece);
    if (hit != nullptr) {
      size_t length = static_cast<size_t>(static_cast<const char*>(hit) - start);
      if (length > 0 && start[length - 1] != '\r' && start[0] != ' ' && start[0] != '\t' &&
          (!in.commands || one_command_line(start, length) || one_extended_line(start, length))) {
        in.pos += length + 1;
        line = std::string_view(start, length);
        return true;
      }
    }
  }
  return read_line_slow(in, line);
}

// Goes back to the beginning of the file. False when the file cannot seek.
bool rewind_input(InputFile& in);

void close_input(InputFile& in);

// Makes `in` read `text`, a copy of which it keeps, as it would read a file.
void open_memory_input(InputFile& in, std::string_view text);

inline bool contains(std::string_view line, std::string_view text) {
  return line.find(text) != std::string_view::npos;
}
inline bool begins_with(std::string_view line, std::string_view text) {
  return line.substr(0, text.size()) == text;
}
