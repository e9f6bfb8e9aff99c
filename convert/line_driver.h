// The line driver of the conversions (private to convert/): it hands every
// line of a part of a file (of a Gerber file, every command) to the
// conversion's rule for that part, and writes what the rule says. Most lines
// of a layer are found straight in the input buffer, 64 bytes at a time, and
// the ones the rule keeps are copied in runs; the rest come through
// read_line. Only a line that is one whole command is taken from the buffer
// in a Gerber file. Either way the rule sees the line read_line would return
// and decides alone, so each rule is written once.
#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "convert/files.h"
#include "convert/line_reader.h"

// What becomes of a line a rule is shown.
enum class LineAction {
  kKeep,     // the line is written as it is, with a line feed
  kReplace,  // the rule's replace(out) writes what stands in its place (perhaps nothing)
  kEnd,      // as kReplace, and the part ends with this line
  kDropEnd,  // the line is dropped (replace is not called) and the part ends
};

// A rule is any record with
//   LineAction look(std::string_view line, bool in_buffer);
//   void replace(OutputFile& out);
// replace is called once right after every look that returns kReplace or
// kEnd. `in_buffer` is true when the line is followed in the input buffer by
// its own line feed and kInputSlack more readable bytes: the rule may then
// read numbers eight bytes at a time, the line feed ending them as the end
// of the line would.
//
// A rule may also have
//   bool keeps_coordinate_lines() const;
// true while look would keep every line in the input buffer that begins
// with X or Y and change nothing: the driver then passes runs of such lines
// over without showing them to the rule.
template <typename Rule>
concept KeepsCoordinateLines = requires(const Rule& rule) {
  { rule.keeps_coordinate_lines() } -> std::convertible_to<bool>;
};

// Writes a long run of text, straight from where it is when that saves
// copying it into the buffer.
void put_bulk(OutputFile& out, std::string_view text);

// Bit i is set when byte i of the 64 at `data` is `byte`.
inline std::uint64_t byte_mask(const char* data, char byte) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  auto bits = [&](int i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    return static_cast<std::uint64_t>(
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))));
  };
  return bits(0) | bits(1) << 16 | bits(2) << 32 | bits(3) << 48;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (data[i] == byte) mask |= std::uint64_t{1} << i;
  return mask;
#endif
}

inline std::uint64_t line_feed_mask(const char* data) { return byte_mask(data, '\n'); }

// For a Gerber file read as commands: the line feeds of the 64 bytes at
// `data`, as line_feed_mask gives them, and in `trouble` a bit for each byte
// that keeps a line holding it from being one plain command as read_line
// returns it: a '%', a carriage return or an 'M', a '*' not followed by the
// line feed, or a byte other than '*' followed by one. (An M may begin a
// plain command, but such lines are few: they go the slow way too.) The
// byte after the 64 is read too. A line [start, feed) is one plain command
// when none of its bytes is set.
inline std::uint64_t command_feeds(const char* data, std::uint64_t& trouble) {
#if defined(__SSE2__)
  std::uint64_t feeds = 0, stars = 0, odd = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    auto bits = [&](__m128i v) {
      return static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(v)))
             << (16 * i);
    };
    feeds |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
    stars |= bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('*')));
    // A carriage return is an M less 0x40: with that bit set both are M.
    odd |= bits(_mm_or_si128(
        _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x40)), _mm_set1_epi8('M')),
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('%'))));
  }
  const std::uint64_t ends = feeds >> 1 | (data[64] == '\n' ? std::uint64_t{1} << 63 : 0);
  trouble = (stars ^ ends) | odd;
  return feeds;
#else
  trouble = 0;
  for (int i = 0; i < 64; ++i) {
    const bool bad = ((data[i] == '*') != (data[i + 1] == '\n')) || data[i] == '%' ||
                     data[i] == '\r' || data[i] == 'M';
    if (bad) trouble |= std::uint64_t{1} << i;
  }
  return line_feed_mask(data);
#endif
}

// For a rule that keeps coordinate lines: the line feeds of the 64 bytes at
// `data`, as line_feed_mask gives them, and whether every line begun after
// one of them begins with X or Y (the byte after the 64 is read too) and no
// carriage return is among the 64 (`plain`). In a Gerber file read as
// commands (kCommands) `plain` also needs every '*' to end its line and
// every line to end with one, and no '%' and no 'M'; `trouble` is then set
// as command_feeds sets it (otherwise 0), so a block that is not plain needs
// no second look.
template <bool kCommands>
inline std::uint64_t coordinate_line_feeds(const char* data, bool& plain, std::uint64_t& trouble) {
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i one = _mm_set1_epi8(1);
  const __m128i y = _mm_set1_epi8('Y');
  __m128i others = _mm_setzero_si128();
  __m128i odd[4];  // kCommands: each part's trouble, made a mask only when needed
  std::uint64_t feeds = 0;
  trouble = 0;
  auto part = [&](int i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i + 1));
    const __m128i feed_here = _mm_cmpeq_epi8(bytes, feed);
    // X is Y less one: with the lowest bit set both are Y.
    const __m128i letter_next = _mm_cmpeq_epi8(_mm_or_si128(next, one), y);
    others = _mm_or_si128(others, _mm_andnot_si128(letter_next, feed_here));
    if constexpr (kCommands) {
      // A carriage return is an M less 0x40: with that bit set both are M.
      const __m128i cr_or_m =
          _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x40)), _mm_set1_epi8('M'));
      const __m128i star_alone = _mm_xor_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('*')),
                                               _mm_cmpeq_epi8(next, feed));
      odd[i] = _mm_or_si128(_mm_or_si128(cr_or_m, star_alone),
                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('%')));
      others = _mm_or_si128(others, odd[i]);
    } else {
      others = _mm_or_si128(others, _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    }
    feeds |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(feed_here)))
             << (16 * i);
  };
  part(0);
  part(1);
  part(2);
  part(3);
  plain = _mm_movemask_epi8(others) == 0;
  if constexpr (kCommands) {
    if (!plain)
      for (int i = 0; i < 4; ++i)
        trouble |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(odd[i])))
                   << (16 * i);
  }
  return feeds;
#else
  plain = false;
  if constexpr (kCommands) return command_feeds(data, trouble);
  trouble = 0;
  return line_feed_mask(data);
#endif
}

// Passes over all the lines ending in the 64 bytes at `block`, whose
// coordinate_line_feeds are `feeds` and plain, when the first of them (which
// starts at `line`, perhaps in an earlier block) begins with X or Y and does
// not end in a carriage return either: a rule keeping coordinate lines keeps
// them all. Moves `line` past them; false when it does not.
inline bool pass_coordinate_lines(const char* data, size_t block, size_t& line,
                                  std::uint64_t feeds) {
  if (feeds == 0) return false;
  const size_t first = block + static_cast<size_t>(std::countr_zero(feeds));
  if ((data[line] | 1) != 'Y' || data[first - 1] == '\r') return false;
  line = block + static_cast<size_t>(64 - std::countl_zero(feeds));
  return true;
}

// Shows `show(line, feed)` every complete line that read_line would return
// as it is (at most 254 characters, ended by a bare line feed, not starting
// with a blank or a tab, and in a Gerber file exactly one plain command; a
// few other lines, empty ones for example, are left to read_line too),
// straight from the input buffer, by the positions of its first character
// and of its line feed there, from where `in` stands. Stops after a line for
// which `show` returns true, or before a line read_line would change or that
// is not wholly in the buffer, and leaves `in` after the last line shown.
// Every line shown is followed in the buffer by kInputSlack more readable
// bytes. `block_feeds(block, line, clean_before, trouble)` gives the line
// feeds of the 64 bytes at `block` and, in a Gerber file read as commands,
// their trouble (see command_feeds); `clean_before` is false when the line
// that starts at `line` is no plain command before the block. It may first
// move `line` past lines of the block that need not be shown, and then gives
// none and no trouble.
template <typename Show, typename BlockFeeds>
void buffer_lines(InputFile& in, Show&& show, BlockFeeds&& block_feeds) {
  const char* data = in.buffer.data();
  size_t line = in.pos;  // the line looked at starts here
  const size_t end = in.end;
  bool trouble_before = false;  // the line looked at is no plain command before this block
  for (size_t block = in.pos; block + 64 <= end; block += 64) {
    std::uint64_t trouble = 0;
    std::uint64_t feeds = block_feeds(block, line, !(line < block && trouble_before), trouble);
    while (feeds != 0) {
      size_t feed = block + static_cast<size_t>(std::countr_zero(feeds));
      feeds &= feeds - 1;
      // Lines starting with a blank or a tab, which read_line skips, go
      // the slow way, and so (to keep one test) do lines starting with any
      // other character up to the blank: empty lines among them, so that
      // the character before the line feed is this line's own.
      if (static_cast<unsigned char>(data[line]) <= ' ' || data[feed - 1] == '\r') {
        in.pos = line;
        return;
      }
      if (trouble != 0 || trouble_before) {
        // In a Gerber file, a line that is not one plain command is read as
        // its commands by read_line.
        const size_t from = line > block ? line - block : 0;
        const std::uint64_t bits = (std::uint64_t{1} << (feed - block)) - (std::uint64_t{1} << from);
        if ((trouble & bits) != 0 || (line < block && trouble_before)) {
          in.pos = line;
          return;
        }
      }
      trouble_before = false;
      const bool stop = show(line, feed);
      line = feed + 1;
      if (stop) {
        in.pos = line;
        return;
      }
    }
    if (trouble == 0) {
      trouble_before = trouble_before && line < block;
    } else {
      trouble_before = line < block ? true : line - block < 64 && (trouble >> (line - block)) != 0;
    }
    // A line still open this far before the next block could end there
    // with more than 254 characters: read_line cuts such lines up. So every
    // line ended in a block is short enough.
    if (block + 64 - line > kDataPiece - 64) break;
  }
  in.pos = line;
}

template <typename Show>
void buffer_lines(InputFile& in, Show&& show) {
  const char* data = in.buffer.data();
  const bool commands = in.commands;
  buffer_lines(in, show,
               [data, commands](size_t block, size_t&, bool, std::uint64_t& trouble) {
                 return commands ? command_feeds(data + block, trouble)
                                 : line_feed_mask(data + block);
               });
}

// The driver's accelerator. Shows the rule the lines buffer_lines finds,
// writing kept lines in runs, and returns true when the rule ended the part.
// A rule that keeps coordinate lines has blocks of nothing else passed over
// whole.
template <typename Rule>
bool scan_lines(InputFile& in, OutputFile& out, Rule& rule) {
  const char* data = in.buffer.data();
  size_t kept = in.pos;  // the run of kept lines not written yet starts here
  bool ended = false;
  auto show = [&](size_t line, size_t feed) {
    LineAction action = rule.look(std::string_view(data + line, feed - line), true);
    if (action == LineAction::kKeep) return false;
    if (line > kept) put_bulk(out, std::string_view(data + kept, line - kept));
    if (action != LineAction::kDropEnd) rule.replace(out);
    kept = feed + 1;
    ended = action == LineAction::kEnd || action == LineAction::kDropEnd;
    return ended;
  };
  if constexpr (KeepsCoordinateLines<Rule>) {
    const bool commands = in.commands;
    buffer_lines(in, show, [&](size_t block, size_t& line, bool clean_before,
                               std::uint64_t& trouble) {
      if (!rule.keeps_coordinate_lines())
        return commands ? command_feeds(data + block, trouble)
                        : line_feed_mask(data + block);
      bool plain = false;
      const std::uint64_t feeds =
          commands ? coordinate_line_feeds<true>(data + block, plain, trouble)
                   : coordinate_line_feeds<false>(data + block, plain, trouble);
      // A plain block has no trouble: passed over, it leaves none.
      if (plain && clean_before && pass_coordinate_lines(data, block, line, feeds))
        return std::uint64_t{0};
      return feeds;
    });
  } else {
    buffer_lines(in, show);
  }
  if (in.pos > kept) put_bulk(out, std::string_view(data + kept, in.pos - kept));
  return ended;
}

// Feeds the data lines of `in` from where it stands to `rule` until the rule
// ends the part (true) or the file ends first (false).
template <typename Rule>
bool drive_lines(InputFile& in, OutputFile& out, Rule& rule) {
  std::string_view line;
  while (true) {
    if (scan_lines(in, out, rule)) return true;
    if (!read_line(in, line)) return false;
    const LineAction action = rule.look(line, false);
    if (action == LineAction::kKeep) {
      put_line(out, line);
      continue;
    }
    if (action == LineAction::kDropEnd) return true;
    rule.replace(out);
    if (action == LineAction::kEnd) return true;
  }
}

// Shows `look(line, in_buffer)` every data line of `in` from where it stands,
// as read_line returns them, until `look` returns false or the file ends;
// `in_buffer` as for a rule's look. For the passes that only read.
template <typename Look>
void each_line(InputFile& in, Look&& look) {
  std::string_view line;
  bool going = true;
  while (going) {
    const char* data = in.buffer.data();
    buffer_lines(in, [&](size_t start, size_t feed) {
      going = look(std::string_view(data + start, feed - start), true);
      return !going;
    });
    if (!going || !read_line(in, line)) return;
    going = look(line, false);
  }
}
