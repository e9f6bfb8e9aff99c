// The line driver of the conversions (private to convert/): it hands every
// line of a part of a file (of a Gerber file, every command) to the
// conversion's rule for that part, and writes what the rule says. Most lines
// of a layer are found straight in the input buffer, 64 bytes at a time, and
// the ones the rule keeps are copied in runs; the rest come through
// read_line. Only a line that is one whole command is taken from the buffer
// in a Gerber file. Either way the rule sees the line read_line would return
// and decides alone, so each rule is written once. The looks at whole blocks
// of a Gerber file are in line_driver.cpp.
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

// Which vector instructions command_feeds and pass_coordinate_blocks use:
// the widest the processor has (kWidest), or those of every x86-64
// processor (kBaseline), which a test compares with them.
enum class BlockScan { kWidest, kBaseline };

// For a Gerber file read as commands, the line feeds of a block of 64 bytes
// (as line_feed_mask gives them) and its trouble: a bit for each byte that
// keeps a line holding it from being one plain command as read_line returns
// it, that is a '%', a carriage return or an 'M', a '*' not followed by a
// line feed, or a byte other than '*' followed by one. (An M may begin a
// plain command, but such lines are few: they go the slow way too.) A line
// [start, feed) is one plain command when none of its bytes is set.
// command_feeds finds them for the `count` blocks from `data` on, the byte
// after the last too: block k's in masks[2 * k] and masks[2 * k + 1].
void command_feeds(const char* data, size_t count, std::uint64_t* masks,
                   BlockScan scan = BlockScan::kWidest);

// The most blocks command_feeds is asked for at once.
constexpr size_t kMaskBatch = 16;

// The command_feeds of the blocks ahead in a Gerber file's buffer, found
// several at a time: one block at first, then twice as many each time, up
// to kMaskBatch. (Where every line goes the slow way, as with CR LF line
// ends, it comes back for one block each time.)
struct CommandMasks {
  std::uint64_t* masks;  // in the input's block_masks
  size_t first = 0;      // the block of masks[0]
  size_t count = 0;
  size_t batch = 1;

  explicit CommandMasks(InputFile& in) {
    if (in.block_masks.size() < 2 * kMaskBatch) in.block_masks.resize(2 * kMaskBatch);
    masks = in.block_masks.data();
  }

  // The line feeds and (in `trouble`) the trouble of the block at `block`,
  // which lies wholly before `end`.
  std::uint64_t at(const char* data, size_t block, size_t end, std::uint64_t& trouble) {
    size_t k = (block - first) / 64;
    if (block < first || k >= count) {
      count = batch < (end - block) / 64 ? batch : (end - block) / 64;
      command_feeds(data + block, count, masks);
      first = block;
      k = 0;
      if (batch < kMaskBatch) batch *= 2;
    }
    trouble = masks[2 * k + 1];
    return masks[2 * k];
  }
};

// For a rule that keeps coordinate lines, which it keeps as they are: passes
// over the blocks of 64 bytes at `data` from `block` on, up to `end`, in
// which every line ending there is a coordinate line (it begins with X or
// Y, and ends with a bare line feed; in a Gerber file read as commands,
// `commands`, it is one plain command, see command_feeds), as long as the
// line that starts at `line`, perhaps in an earlier block, begins with X or
// Y too; moves `line` past their lines. Returns the first block not passed
// over; when it lies wholly before `end`, its line feeds (as line_feed_mask
// gives them) and, with `commands`, its trouble (as command_feeds gives it)
// are in `feeds` and `trouble`. Reads the byte after each block too.
size_t pass_coordinate_blocks(const char* data, size_t block, size_t end, size_t& line,
                              std::uint64_t& feeds, std::uint64_t& trouble, bool commands,
                              BlockScan scan = BlockScan::kWidest);

// Shows `show(line, feed)` every complete line that read_line would return
// as it is (at most 254 characters, ended by a bare line feed, not starting
// with a blank or a tab, and in a Gerber file exactly one plain command or
// one extended command; a
// few other lines, empty ones for example, are left to read_line too),
// straight from the input buffer, by the positions of its first character
// and of its line feed there, from where `in` stands. Stops after a line for
// which `show` returns true, or before a line read_line would change or that
// is not wholly in the buffer, and leaves `in` after the last line shown.
// Every line shown is followed in the buffer by kInputSlack more readable
// bytes. Before each block of 64 bytes in which the line that starts at
// `line` is a plain command so far, `pass(block, line, feeds, trouble)` may
// move `line` past lines that need not be shown, and `block` past whole
// blocks of them (perhaps to the end): it then returns true, with the line
// feeds and trouble (see command_feeds) of the block it stopped at. It
// returns false when it passes nothing.
template <typename Show, typename Pass>
void buffer_lines(InputFile& in, Show&& show, Pass&& pass) {
  const char* data = in.buffer.data();
  size_t line = in.pos;  // the line looked at starts here
  const size_t end = in.end;
  const bool commands = in.commands;
  CommandMasks masks(in);
  // The line looked at, begun before this block, is no plain command.
  bool trouble_before = false;
  for (size_t block = in.pos; block + 64 <= end; block += 64) {
    std::uint64_t trouble = 0;
    std::uint64_t feeds = 0;
    if (trouble_before || !pass(block, line, feeds, trouble)) {
      feeds = commands ? masks.at(data, block, end, trouble) : line_feed_mask(data + block);
    } else if (block + 64 > end) {
      break;
    }
    // Most blocks of most files are free of trouble: their lines need no
    // more than the first look.
    const bool checked = trouble != 0 || trouble_before;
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
      if (checked) {
        // In a Gerber file, a line that is not one plain command, nor one
        // extended command such as "%LPC*%", is read as its commands by
        // read_line.
        const size_t from = line > block ? line - block : 0;
        const std::uint64_t bits = (std::uint64_t{1} << (feed - block)) - (std::uint64_t{1} << from);
        if (((trouble & bits) != 0 || trouble_before) &&
            !one_extended_line(data + line, feed - line)) {
          in.pos = line;
          return;
        }
        trouble_before = false;
      }
      const bool stop = show(line, feed);
      line = feed + 1;
      if (stop) {
        in.pos = line;
        return;
      }
    }
    if (checked) {
      trouble_before = line < block
                           ? trouble_before || trouble != 0
                           : line - block < 64 && (trouble >> (line - block)) != 0;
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
  buffer_lines(in, show, [](size_t&, size_t&, std::uint64_t&, std::uint64_t&) { return false; });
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
    const size_t end = in.end;
    buffer_lines(in, show, [&](size_t& block, size_t& line, std::uint64_t& feeds,
                               std::uint64_t& trouble) {
      if (!rule.keeps_coordinate_lines()) return false;
      block = pass_coordinate_blocks(data, block, end, line, feeds, trouble, commands);
      return true;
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
