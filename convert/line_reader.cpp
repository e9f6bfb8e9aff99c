#include "convert/line_reader.h"

#include <cstring>

#include "convert/platform.h"

namespace {

// A file starts with a small buffer, so that scripts and other short files
// stay small; one that needs a second fill gets the large one, which keeps
// read calls few on layers of hundreds of megabytes.
constexpr size_t kFirstBufferSize = 1 << 16;
constexpr size_t kBufferSize = 1 << 20;

// Makes at least `want` bytes available after pos, unless the file ends first.
void fill(InputFile& in, size_t want) {
  if (in.end - in.pos >= want || in.at_eof) return;
  const size_t size = in.buffer.empty() ? kFirstBufferSize : kBufferSize;
  if (in.buffer.size() < size + kInputSlack) in.buffer.resize(size + kInputSlack);
  if (in.pos > 0) {
    std::memmove(in.buffer.data(), in.buffer.data() + in.pos, in.end - in.pos);
    in.end -= in.pos;
    in.pos = 0;
  }
  while (in.end - in.pos < want && !in.at_eof) {
    size_t room = in.buffer.size() - kInputSlack - in.end;
    if (room > in.ends_at - in.offset) room = static_cast<size_t>(in.ends_at - in.offset);
    std::ptrdiff_t n = room == 0 ? 0 : host_read(in.fd, in.buffer.data() + in.end, room);
    if (n <= 0) {
      in.at_eof = true;
      if (n < 0) {
        in.failed = true;
        in.ends_at = in.offset;
      }
      break;
    }
    in.end += static_cast<size_t>(n);
    in.offset += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

InputFile::~InputFile() { close_input(*this); }

void close_input(InputFile& in) {
  if (in.fd >= 0) host_close(in.fd);
  in.fd = -1;
  in.in_memory = false;
}

void open_memory_input(InputFile& in, std::string_view text) {
  close_input(in);
  in.buffer.assign(text);
  in.buffer.append(kInputSlack, '\0');
  in.in_memory = true;
  in.pos = 0;
  in.end = text.size();
  in.at_eof = true;  // nothing more to read: fill leaves the buffer alone
  in.failed = false;
  in.command_too_long = false;
}

bool read_piece(InputFile& in, size_t piece, std::string_view& line) {
  if (in.fd < 0 && !in.in_memory) return false;
  // Deliberate: a carriage return before the line feed is dropped and does
  // not count toward the piece, on every host, so CR LF files from Windows
  // convert exactly as LF files do. A piece of `piece` characters may
  // therefore span one more raw byte.
  fill(in, piece + 1);
  size_t avail = in.end - in.pos;
  if (avail == 0) return false;
  const char* start = in.buffer.data() + in.pos;
  size_t window = avail < piece + 1 ? avail : piece + 1;
  const void* hit = std::memchr(start, '\n', window);
  size_t length;    // characters returned
  size_t consumed;  // raw bytes used up
  if (hit != nullptr) {
    size_t i = static_cast<size_t>(static_cast<const char*>(hit) - start);
    if (i > 0 && start[i - 1] == '\r') {
      length = i - 1;  // line feed and its carriage return count as one character
      consumed = i + 1;
    } else if (i + 1 <= piece) {
      length = i;
      consumed = i + 1;
    } else {
      length = piece;  // the line feed falls just beyond this piece
      consumed = piece;
    }
  } else {
    length = avail < piece ? avail : piece;
    consumed = length;
  }
  in.pos += consumed;
  line = std::string_view(start, length);
  return true;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A data block that begins "G04" (or "G4" and no more digits) is a comment:
// text up to its '*', '%' included.
bool is_comment(std::string_view text) {
  if (text.size() < 2 || text[0] != 'G') return false;
  size_t pos = 1;
  while (pos < text.size() && text[pos] == '0') ++pos;
  return pos < text.size() && text[pos] == '4' && (pos + 1 >= text.size() || !is_digit(text[pos + 1]));
}

// Moves past a line end (CR LF, LF or CR) at in.pos, if one is there.
void skip_line_end(InputFile& in) {
  fill(in, 2);
  if (in.pos >= in.end) return;
  if (in.buffer[in.pos] == '\r') {
    ++in.pos;
    if (in.pos < in.end && in.buffer[in.pos] == '\n') ++in.pos;
  } else if (in.buffer[in.pos] == '\n') {
    ++in.pos;
  }
}

// The command of a Gerber file that starts at in.pos, which is on its first
// character (no blank, no line end). See read_line.
class CommandReader {
 public:
  explicit CommandReader(InputFile& file) : in(file), copy(file.command_text) {}

  bool read(std::string_view& line) {
    copy.clear();
    fill(in, 4);
    const bool extended = in.buffer[in.pos] == '%';
    const bool comment = !extended && is_comment(std::string_view(in.buffer).substr(
                                          in.pos, in.end - in.pos < 4 ? in.end - in.pos : 4));
    size_t at = in.pos + (extended ? 1 : 0);  // the byte looked at
    bool skip_blanks = false;  // just after a line end inside the command
    bool complete = false;
    while (true) {
      if (at >= in.end) {
        // The buffer ends inside the command: what is read of it so far is kept.
        if (!keep(at)) return false;
        fill(in, 1);
        at = in.pos;
        if (at >= in.end) break;  // the file ends inside the command
        continue;
      }
      const char c = in.buffer[at];
      if (skip_blanks && (c == ' ' || c == '\t')) {
        in.pos = ++at;
        continue;
      }
      skip_blanks = false;
      if (c == '\r' && at + 1 >= in.end && !in.at_eof) {
        // Whether a line feed follows is in the next fill.
        if (!keep(at)) return false;
        fill(in, 2);
        at = in.pos;
        continue;
      }
      if (c == '\n' || c == '\r') {
        // A line end (CR LF, LF or a carriage return alone) means nothing
        // inside a command; in an extended one it stays, as a line feed.
        const bool pair = c == '\r' && at + 1 < in.end && in.buffer[at + 1] == '\n';
        copy.append(in.buffer, in.pos, at - in.pos);
        if (extended) copy += '\n';
        copied = true;
        at += pair ? 2 : 1;
        in.pos = at;
        skip_blanks = true;
        continue;
      }
      if (extended ? c == '%' : c == '*') {
        ++at;
        complete = true;
        break;
      }
      if (!extended && !comment) {
        if (c == '%') break;  // a statement starts: the block ends unfinished
        if (c == 'M' && (copied || at > in.pos)) {
          // An end code after other words: they come back first, as a
          // command of their own.
          if (!keep(at)) return false;
          fill(in, 8);
          at = in.pos;
          if (ends_drawing(at)) {
            copy += '*';
            line = copy;
            return true;
          }
        }
      }
      ++at;
    }
    if (complete) {
      at = past_trailing_blanks(at);
      // Moving past the line end may refill the buffer: the text goes to
      // the copy first when it could.
      if (at + 2 > in.end && !in.at_eof && !keep(at)) return false;
    }
    std::string_view text(in.buffer.data() + in.pos, at - in.pos);
    if (copied) {
      copy.append(text);
      text = copy;
    }
    in.pos = at;
    if (complete) skip_line_end(in);
    line = text;
    return true;
  }

 private:
  InputFile& in;
  std::string& copy;
  bool copied = false;  // the text so far is in `copy`; the rest from in.pos on

  // Moves the bytes up to `at` into the copy; false (the file then ends)
  // when the command grows too long.
  bool keep(size_t at) {
    copy.append(in.buffer, in.pos, at - in.pos);
    copied = true;
    in.pos = at;
    if (copy.size() <= kLongestCommand) return true;
    in.command_too_long = true;
    return false;
  }

  // True when an M00 or M02 word starts at `at` (in.pos, with 8 bytes
  // filled when the file has them).
  bool ends_drawing(size_t at) const {
    size_t end = at + 1;
    unsigned code = 0;
    while (end < in.end && is_digit(in.buffer[end]) && code < 100)
      code = code * 10 + static_cast<unsigned>(in.buffer[end++] - '0');
    return end > at + 1 && (code == 0 || code == 2);
  }

  // `at` just after a command: past the blanks that follow it when only the
  // line end (or the end of the file) comes after them.
  size_t past_trailing_blanks(size_t at) {
    constexpr size_t kMostBlanks = 1024;
    size_t ahead = 0;
    while (ahead < kMostBlanks) {
      if (at + ahead >= in.end) {
        if (in.at_eof) break;
        if (!keep(at)) return at;
        fill(in, ahead + 2);
        at = in.pos;
        if (at + ahead >= in.end) break;
      }
      const char c = in.buffer[at + ahead];
      if (c != ' ' && c != '\t') break;
      ++ahead;
    }
    const size_t next = at + ahead;
    if (next >= in.end || in.buffer[next] == '\n' || in.buffer[next] == '\r') return next;
    return at;
  }
};

}  // namespace

bool read_line_slow(InputFile& in, std::string_view& line) {
  if (in.commands) {
    if ((in.fd < 0 && !in.in_memory) || in.command_too_long) return false;
    // Leading blanks and tabs are skipped; a line of nothing else is empty.
    bool blanks = false;
    while (true) {
      fill(in, 2);
      if (in.pos >= in.end) {
        line = std::string_view(in.buffer.data() + in.pos, 0);
        return blanks;
      }
      const char c = in.buffer[in.pos];
      if (c != ' ' && c != '\t') break;
      ++in.pos;
      blanks = true;
    }
    const char c = in.buffer[in.pos];
    if (c == '\n' || c == '\r') {
      skip_line_end(in);
      line = std::string_view(in.buffer.data() + in.pos, 0);
      return true;
    }
    return CommandReader(in).read(line);
  }
  if (!read_piece(in, kDataPiece, line)) return false;
  size_t skip = 0;
  while (skip < line.size() && (line[skip] == ' ' || line[skip] == '\t')) ++skip;
  line.remove_prefix(skip);
  return true;
}

bool rewind_input(InputFile& in) {
  if (in.in_memory) {
    in.pos = 0;
    in.command_too_long = false;
    return true;
  }
  if (in.fd < 0) return false;
  if (!host_rewind(in.fd)) return false;
  in.pos = in.end = 0;
  in.offset = 0;
  in.at_eof = false;
  in.command_too_long = false;
  return true;
}
