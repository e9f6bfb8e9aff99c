// The shared line reader: pieces of over-long lines, line ends, blanks, rewind;
// and the line driver's looks at whole blocks.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/files.h"
#include "convert/line_driver.h"
#include "convert/line_reader.h"
#include "convert/platform.h"
#include "random_cases.h"
#include "test_support.h"

namespace {

std::string chars(size_t n, char c = 'a') { return std::string(n, c); }

// Every piece `content` reads into, through read_line (data) or read_piece
// with the script piece size.
std::vector<std::string> read_all(const std::string& content, bool data) {
  TempDir dir;
  dir.write("in.txt", content);
  InputFile in;
  EXPECT_TRUE(open_source(dir.file("in.txt"), in));
  std::vector<std::string> lines;
  std::string_view line;
  while (data ? read_line(in, line) : read_piece(in, kScriptPiece, line)) lines.emplace_back(line);
  return lines;
}

struct PieceCase {
  const char* what;
  std::string content;  // written with "\n" line ends, and again with "\r\n"
  bool data;            // read_line (255) or script pieces (511)
  std::vector<std::string> expected;
};

TEST(LineReader, PiecesLineEndsAndBlanks) {
  const PieceCase cases[] = {
      {"empty file", "", true, {}},
      {"lone line feed", "\n", true, {""}},
      {"last line without line feed", "G04 a *\nM02*", true, {"G04 a *", "M02*"}},
      {"254 characters whole", chars(254) + "\nnext\n", true, {chars(254), "next"}},
      {"255 characters: line feed alone", chars(255) + "\nnext\n", true, {chars(255), "", "next"}},
      {"256 characters: two pieces", chars(255) + "b\n", true, {chars(255), "b"}},
      {"510 characters", chars(510) + "\n", true, {chars(255), chars(255), ""}},
      {"leading blanks and tabs skipped", " \t X1Y1D01*\n\t\n", true, {"X1Y1D01*", ""}},
      {"blanks count toward the piece", "  " + chars(253) + "\n", true, {chars(253), ""}},
      {"blanks skipped in every piece", chars(255) + " \tG04 tail *\n", true, {chars(255), "G04 tail *"}},
      {"lone carriage return kept", "X1\rY1\nM02*\r", true, {"X1\rY1", "M02*\r"}},
      {"script line of 510 characters", chars(510) + "\nE\n", false, {chars(510), "E"}},
      {"script line of 511 characters", chars(511) + "\nE\n", false, {chars(511), "", "E"}},
      {"script line of 512 characters", chars(511) + "Q\nE\n", false, {chars(511), "Q", "E"}},
      {"script lines keep leading blanks", "  S1a\n", false, {"  S1a"}},
  };
  for (const PieceCase& c : cases) {
    EXPECT_EQ(read_all(c.content, c.data), c.expected) << c.what << " (LF)";
    EXPECT_EQ(read_all(with_crlf(c.content), c.data), c.expected) << c.what << " (CR LF)";
  }
}

// Lines of every length up to two pieces, long enough to cross the reader's
// internal buffer several times, with both line ends: each line must come back
// as the same pieces it would give alone.
TEST(LineReader, LargeFileAcrossBufferRefills) {
  std::string content;
  std::vector<std::string> expected;
  for (size_t i = 0; i < 6000; ++i) {
    size_t length = (i * 37) % 520;
    std::string line(length, static_cast<char>('A' + i % 26));
    content += line + (i % 3 == 0 ? "\r\n" : "\n");
    do {
      expected.push_back(line.substr(0, 255));
      line.erase(0, 255);
    } while (!line.empty());
    if (length > 0 && length % 255 == 0) expected.push_back("");
  }
  EXPECT_EQ(read_all(content, true), expected);
}

// The commands of a Gerber file, read from disk or from memory (where the
// whole text is in the buffer from the start).
std::vector<std::string> read_commands(const std::string& content, bool from_disk) {
  TempDir dir;
  dir.write("in.gbr", content);
  InputFile in;
  if (from_disk)
    EXPECT_TRUE(open_source(dir.file("in.gbr"), in));
  else
    open_memory_input(in, content);
  in.commands = true;
  std::vector<std::string> commands;
  std::string_view command;
  while (read_line(in, command)) commands.emplace_back(command);
  return commands;
}

TEST(LineReader, GerberFilesComeBackAsCommands) {
  const struct {
    const char* what;
    std::string content;  // written with "\n" line ends, and again with "\r\n"
    std::vector<std::string> expected;
  } cases[] = {
      {"one command to a line: the lines", "G04 a *\n%FSLAX24Y24*%\nX1Y1D01*\n\nM02*",
       {"G04 a *", "%FSLAX24Y24*%", "X1Y1D01*", "", "M02*"}},
      {"three blocks on a line", "G54D10*X1Y1D03*G04 tail*\n", {"G54D10*", "X1Y1D03*", "G04 tail*"}},
      {"statements side by side", "%FSLAX24Y24*%%MOIN*%\n", {"%FSLAX24Y24*%", "%MOIN*%"}},
      {"a statement over lines keeps them", "%AMBOX*\n  21,1,1,1,0,0,0*\n%\n",
       {"%AMBOX*\n21,1,1,1,0,0,0*\n%"}},
      {"a block over lines loses them", "X1\n  Y2D01*\n", {"X1Y2D01*"}},
      {"a comment without its * runs on", "G04 note\nX1Y1D01*\n", {"G04 noteX1Y1D01*"}},
      {"a % ends a block, not a comment", "G01%LPD*%\nG04 100% *\n", {"G01", "%LPD*%", "G04 100% *"}},
      {"M00 and M02 begin a command", "D02M02*\nX1Y1D01M00*\nG04 M02*\nM02X1*\nX1M01*\n",
       {"D02*", "M02*", "X1Y1D01*", "M00*", "G04 M02*", "M02X1*", "X1M01*"}},
      {"blanks after a command stay with it when the line ends", "X1Y1D01*  \nX2* Y2*\n",
       {"X1Y1D01*  ", "X2*", "Y2*"}},
      {"a 300-character comment is one command", "G04 " + chars(295) + "*\n",
       {"G04 " + chars(295) + "*"}},
      {"a last command without its end", "X1Y1D01*\n  X2", {"X1Y1D01*", "X2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_commands(c.content, true), c.expected) << c.what << " (LF)";
    EXPECT_EQ(read_commands(with_crlf(c.content), true), c.expected) << c.what << " (CR LF)";
  }
  // A carriage return alone ends a line too.
  EXPECT_EQ(read_commands("%AMX*\r1,1,1,0,0*%\rX1\rY1D01*\r\rM02*\r", true),
            (std::vector<std::string>{"%AMX*\n1,1,1,0,0*%", "X1Y1D01*", "", "M02*"}));
}

// Commands ending at every position around the end of the first buffer fill,
// with every kind of line end and trailing blanks: read from disk, in fills,
// they come back as from memory, whole.
TEST(LineReader, GerberCommandsAcrossBufferRefills) {
  const std::vector<std::string> tails = {"X1Y1D01*\n", "X1Y1D01*\r\n", "X1Y1D01* \r\n",
                                          "X1Y1D01*\r",  "X1*Y1D01*\n",  "%AMA*\r\n1,1*%\n",
                                          "X1D02M02*\n", "G04 a\r\nX1*\n"};
  for (const std::string& tail : tails) {
    for (size_t shift = 0; shift < 24; ++shift) {
      std::string content;
      while (content.size() < (size_t{1} << 16) - 12 - shift) content += "X12Y34D01*\n";
      for (int i = 0; i < 3; ++i) content += tail;
      content += "M02*\n";
      ASSERT_EQ(read_commands(content, true), read_commands(content, false))
          << "shift " << shift << " " << tail;
    }
  }
}

TEST(LineReader, RewindStartsAgainFromTheTop) {
  TempDir dir;
  dir.write("in.txt", "INCH\r\nT1C0.035\n%\n");
  InputFile in;
  ASSERT_TRUE(open_source(dir.file("in.txt"), in));
  std::string_view line;
  ASSERT_TRUE(read_line(in, line));
  ASSERT_TRUE(read_line(in, line));
  EXPECT_EQ(line, "T1C0.035");
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(rewind_input(in));
    std::vector<std::string> lines;
    while (read_line(in, line)) lines.emplace_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"INCH", "T1C0.035", "%"}));
  }
}

// Fails the second read of a file, as a disk might.
int reads_seen = 0;
int fail_second_read(HostCall call, int, const char*) {
  return call == HostCall::kRead && ++reads_seen == 2 ? EIO : 0;
}

// A read error ends the file where it happened, and every pass after a rewind
// ends there too: a file longer than the first buffer is read as its first
// 64 KiB, twice alike, and not as 64 KiB once and whole the next time.
TEST(LineReader, ReadErrorEndsTheFileThereForGood) {
  TempDir dir;
  std::string content;
  for (int i = 0; content.size() < 200000; ++i) content += "X" + std::to_string(i) + "Y0D03*\n";
  dir.write("in.txt", content);
  InputFile in;
  ASSERT_TRUE(open_source(dir.file("in.txt"), in));
  reads_seen = 0;
  set_host_call_hook(fail_second_read);
  std::vector<std::string> passes;
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(rewind_input(in));
    std::string text;
    std::string_view line;
    while (read_line(in, line)) text.append(line).append("\n");
    passes.push_back(text);
  }
  set_host_call_hook(nullptr);
  EXPECT_TRUE(in.failed);
  // The last line is cut where the read failed; it comes back with a line feed added.
  const std::string first_fill = content.substr(0, size_t{1} << 16);
  EXPECT_EQ(passes[0].substr(0, first_fill.size()), first_fill);
  EXPECT_LE(passes[0].size(), first_fill.size() + 1);
  EXPECT_EQ(passes[1], passes[0]);
}

}  // namespace

// The line driver's looks at whole blocks, at every vector width the
// processor has, against a byte-by-byte model, on random coordinate lines
// with a byte of trouble here and there.
TEST(LineReader, BlockLooksMatchAByteByByteModel) {
  Random r;
  auto random_text = [&r] {
    std::string text;
    while (text.size() < 64 * 40) {
      text += r.pick({"X", "Y"}) + r.digits(1 + r.below(6)) + r.pick({"", "Y" + r.digits(3)}) +
              "D0" + r.pick({"1", "2", "3"}) + "*\n";
      if (r.chance(3)) text += r.pick({"G54D11*\n", "%LPC*%\n", "M02*\n", "G04 x\n", "\n"});
      if (r.chance(2)) text[r.below(text.size())] = r.pick({"%", "M", "\r", "*", "\n", "G"})[0];
    }
    return text;
  };
  auto model_feeds = [](const char* at, std::uint64_t& trouble) {
    std::uint64_t feeds = 0;
    trouble = 0;
    for (int i = 0; i < 64; ++i) {
      if (at[i] == '\n') feeds |= std::uint64_t{1} << i;
      if ((at[i] == '*') != (at[i + 1] == '\n') || at[i] == '%' || at[i] == 'M' || at[i] == '\r')
        trouble |= std::uint64_t{1} << i;
    }
    return feeds;
  };
  Mismatches wrong;
  for (int round = 0; round < 300; ++round) {
    std::string text = random_text();
    const size_t end = text.size();
    text += std::string(kInputSlack, '\0');
    const char* data = text.data();
    for (BlockScan scan : {BlockScan::kWidest, BlockScan::kBaseline}) {
      const size_t start = r.below(64);
      const size_t count = (end - start) / 64;
      std::vector<std::uint64_t> masks(2 * count);
      command_feeds(data + start, count, masks.data(), scan);
      for (size_t k = 0; k < count; ++k) {
        std::uint64_t trouble = 0;
        const std::uint64_t feeds = model_feeds(data + start + 64 * k, trouble);
        if (masks[2 * k] != feeds || masks[2 * k + 1] != trouble)
          wrong.add("command_feeds of block " + std::to_string(k) + " in round " +
                    std::to_string(round));
      }
#if defined(__SSE2__)
      // The model of the pass: whole blocks whose lines all begin with X or
      // Y, with no carriage return (in a Gerber file, no trouble at all).
      for (bool commands : {false, true}) {
        size_t line = start;
        while (line < end && (data[line] | 1) != 'Y') line = text.find('\n', line) + 1;
        size_t expected_line = line;
        size_t block = line;
        for (; block + 64 <= end; block += 64) {
          std::uint64_t trouble = 0;
          const std::uint64_t feeds = model_feeds(data + block, trouble);
          bool plain = feeds != 0 && (commands ? trouble == 0 : true);
          for (size_t i = block; i < block + 64; ++i) {
            if (!commands && data[i] == '\r') plain = false;
            if (data[i] == '\n' && (data[i + 1] | 1) != 'Y') plain = false;
          }
          if (data[block + std::countr_zero(feeds | std::uint64_t{1} << 63) - 1] == '\r')
            plain = false;
          if (!plain) break;
          expected_line = block + 64 - static_cast<size_t>(std::countl_zero(feeds));
        }
        std::uint64_t feeds = 0, trouble = 0;
        const size_t stop = pass_coordinate_blocks(data, line, end, line, feeds, trouble, commands, scan);
        std::uint64_t model_trouble = 0;
        const std::uint64_t model = stop + 64 <= end ? model_feeds(data + stop, model_trouble) : 0;
        if (stop != block || line != expected_line ||
            (stop + 64 <= end && (feeds != model || trouble != (commands ? model_trouble : 0))))
          wrong.add("pass_coordinate_blocks in round " + std::to_string(round) +
                    (commands ? ", commands" : ", lines"));
      }
#endif
    }
  }
  wrong.report("block looks");
}
