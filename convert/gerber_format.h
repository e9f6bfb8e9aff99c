// What a Gerber file says about its own numbers: the coordinate format of
// %FS, the units of %MO or G70/G71, the apertures and macros it defines, and
// whether it uses anything a conversion cannot carry into a new file. Also
// exact conversion of coordinate and length texts between formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/files.h"

enum class ZeroOmission { kLeading, kTrailing };
enum class GerberUnits { kInch, kMillimetre };

// A coordinate format. The defaults are the original exporter's: leading
// zeros left out, absolute, two integer and four decimal digits, inches.
struct GerberFormat {
  ZeroOmission zeros = ZeroOmission::kLeading;
  bool incremental = false;
  unsigned x_integer = 2;
  unsigned x_decimal = 4;
  unsigned y_integer = 2;
  unsigned y_decimal = 4;
  GerberUnits units = GerberUnits::kInch;
};

// Reads the body of a format statement, "FSLAX24Y24" (no '%', no '*'), into
// `format`, leaving its units alone. Old optional N, G, D and M digit counts
// are accepted and ignored. False when it is not a format statement this
// program can read (explicit decimal points, X/Y digit counts missing, more
// than 8 integer or decimal digits); `format` is then unchanged.
bool parse_format_statement(std::string_view body, GerberFormat& format);

// True when a number written in `a` means the same in `b`: zeros left out,
// digit counts and units alike.
bool same_numbers(const GerberFormat& a, const GerberFormat& b);

// One data block or one block of an extended ("%...%") statement, without
// its '*' and with line ends taken out.
struct GerberCommand {
  std::string_view text;
  bool extended = false;        // inside %...%
  bool opens_extended = false;  // the first block after the '%'
  std::string copy;             // holds `text` when line ends had to be taken out
};

// A position in the text of a whole Gerber file, for next_gerber_command.
struct GerberReader {
  std::string_view text;
  size_t pos = 0;
  bool in_extended = false;
  bool unterminated = false;  // the text ended inside a command or a '%' statement
};

// Reads the next command and moves past it. Blanks and line ends between
// commands and empty blocks are skipped. False at the end of the text; a last
// command without its '*' still comes back (and sets `unterminated`).
bool next_gerber_command(GerberReader& reader, GerberCommand& command);

// What a scan of a whole Gerber file found.
struct GerberScan {
  GerberFormat format;
  // The format and units are known: stated, or taken as the original
  // exporter's (%FSLAX24Y24*%, inches) at the first coordinate read before
  // a statement; a later statement must then agree.
  bool format_given = false;
  bool units_given = false;
  bool format_stated = false;  // a %FS statement was read
  bool units_stated = false;   // %MOIN/%MOMM, G70 or G71 was read
  unsigned highest_aperture = 0;  // highest D code defined by %ADD, 0 when none
  std::vector<std::string> macros;  // names defined by %AM, in file order
  std::string refused;  // the command that failed the scan, for diagnostics
};

// True when an extended statement (its first block, without '%' and '*')
// places, moves or transforms the whole image in a way a converted file does
// not carry: a negative image (%IPNEG), an image offset, justification,
// rotation, mirror, scale or axis swap (%IO, %IJ, %OF, %IR, %RO, %MI, %SF,
// %AS, %LS) other than its neutral value, a knockout (%KO with an area), or
// an include file (%IF). Names (%LN, %IN) and the rest are carried.
bool statement_moves_image(std::string_view body);

// True when a step and repeat statement (first block) repeats nothing: "SR"
// or a repeat count of 1 on both axes. It closes the one before it.
bool closes_step_repeat(std::string_view body);

// Scans a whole Gerber file up to its M02. Returns kDone, or kParseError when
// the file holds what cannot be carried into a converted file: incremental
// coordinates (%FS..I.., G91), a statement for which statement_moves_image
// is true, a second format or units statement that differs from the first
// (or from the original exporter's format and inches, assumed for
// coordinates read before any), a format statement it cannot read, an
// aperture number past 32 bits, a step and repeat still open at the end, or
// an extended statement left open.
ConversionStatus scan_gerber(std::string_view text, GerberScan& scan);

// The same scan fed one line at a time, for files too big to hold whole. A
// command may run over several lines; only an unfinished one is kept.
struct GerberLineScan {
  GerberScan scan;
  bool ended = false;  // M02 read: later lines are not looked at
  bool step_repeat_open = false;
  bool am_group = false;
  bool in_extended = false;   // inside "%...%"
  std::string pending;        // the start of a command that has no '*' yet
  // An %ADD without a number, or with one of more than 8 digits that still
  // fits 32 bits, is passed over, not refused.
  bool skip_bad_apertures = false;
  // A step and repeat open at the end is not refused: the caller closes it.
  bool step_repeat_closed_after = false;
};

// Scans one more line. Returns kDone or kParseError as scan_gerber does (a
// command left unfinished over more than 64 KiB is refused too).
ConversionStatus scan_gerber_line(GerberLineScan& scan, std::string_view line);

// The checks at the end of the file: kParseError when a step and repeat
// (unless step_repeat_closed_after) or an extended statement is still open.
ConversionStatus finish_gerber_lines(GerberLineScan& scan);

// True while a statement or command carries on from an earlier line.
inline bool gerber_line_continues(const GerberLineScan& scan) {
  return scan.in_extended || !scan.pending.empty();
}

// Converts the text of a coordinate number written in `from` (an optional
// sign and digits, as after X, Y, I or J) into an integer in `to`, rounding
// half away from zero. `axis` is 'X' or 'Y' (I goes with X and J with Y).
// False when the text is not such a number, when trailing zeros are left out
// and it has more digits than the format holds, or the result does not fit
// 64 bits.
bool convert_coordinate(std::string_view text, const GerberFormat& from, char axis,
                        const GerberFormat& to, std::int64_t& value);

// Converts a length written as a decimal number ("0.0100", "-1.5", "2") in
// `from_units` into integer units of `to` on `axis`, rounding half away from
// zero. False when the text is not a decimal number or the result does not
// fit 64 bits.
bool convert_length(std::string_view text, GerberUnits from_units, const GerberFormat& to,
                    char axis, std::int64_t& value);

// An offset in inches in integer units of `format` on `axis`, rounded half
// away from zero.
std::int64_t offset_in_units(double inches, const GerberFormat& format, char axis);

// Appends `value` written as a coordinate number of `format` on `axis`:
// "-1234" with leading zeros left out, "-001234" with trailing zeros left
// out ("0" for zero either way). False, with nothing appended, when the
// value needs more digits than the format holds.
bool append_coordinate(std::int64_t value, const GerberFormat& format, char axis,
                       std::string& out);
