// An Excellon drill file read as a stream of events: tools defined and
// selected, holes, and the strokes of slots and routed paths. The reader
// learns the file's own format (units, zero handling, digits) and gives every
// position in one exact unit, so a writer needs to know only its own format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "convert/files.h"

// A board position in picometres: exact for numbers of up to nine decimals
// in millimetres and up to eight in inches.
struct DrillPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

enum class DrillEventKind { kToolDefined, kToolSelected, kHit, kLine, kArc, kEnd };

struct DrillEvent {
  DrillEventKind kind = DrillEventKind::kEnd;
  unsigned tool = 0;       // kToolDefined, kToolSelected
  double diameter = 0.0;   // kToolDefined: inches
  // kToolDefined: the diameter as it was written, in millimetres when
  // diameter_metric, and the decimals it needs (trailing zeros left out).
  double stated_diameter = 0.0;
  bool diameter_metric = false;
  int diameter_decimals = 0;
  bool defined = false;    // kToolSelected: the tool has a diameter
  DrillPoint from;         // kLine, kArc: where the stroke starts
  DrillPoint to;           // kHit: the hole; kLine, kArc: where the stroke ends
  DrillPoint center;       // kArc
  bool clockwise = false;  // kArc
  // kHit: the texts the file wrote the hole with, for writers that can copy
  // them: each number (empty when the hit kept that coordinate from before),
  // and the whole line when it held exactly an X and a Y number. They stay
  // valid until the next call of next_drill_event.
  std::string_view line;
  std::string_view x_text;
  std::string_view y_text;
};

// How numbers without a decimal point are read.
struct DrillNumberFormat {
  bool metric = false;
  bool leading_zeros = false;  // LZ: leading zeros written, trailing ones left out
  int integer_digits = 2;
  int decimal_digits = 4;
};

// The reader's state; fill it with start_excellon.
struct ExcellonReader {
  InputFile* in = nullptr;
  DrillNumberFormat format;
  bool digits_stated = false;  // digits are kept when the units change
  enum class Part { kPreamble, kHeader, kBody } part = Part::kPreamble;
  enum class Motion { kDrill, kMove, kLinear, kClockwise, kCounterclockwise } motion = Motion::kDrill;
  bool incremental = false;
  bool tool_up = false;  // M16/M17 lifted the router: moves do not cut
  bool units_said = false;  // a line has set the units
  unsigned repeats_left = 0;  // holes of an R line still to give
  DrillPoint repeat_step;
  std::uint64_t repeated = 0;  // holes the file's R lines have asked for so far
  DrillPoint position;
  DrillPoint origin;  // set by G93
  std::vector<unsigned> defined;  // tool numbers with a diameter, sorted
  std::string_view rest;          // what is left of the line read last
  // The piece read last did not end its line: the file's position is inside
  // a line, so the fast ways, which read whole lines, must wait.
  bool mid_line = false;
  std::string joined;  // a line read in several pieces, as far as it is kept
  std::vector<DrillEvent> pending;
  size_t next_pending = 0;
  bool ended = false;
  // Only the tools are wanted: coordinate lines of the body, which define
  // none, are passed over unread.
  bool tools_only = false;
};

// What start_excellon learned of a file's format, kept by a caller that reads
// the same open file again so that the later passes need not learn it anew.
struct ExcellonStart {
  bool known = false;
  int status = 0;  // what start_excellon returns for the file
  DrillNumberFormat format;
  bool digits_stated = false;
  bool has_header = false;
  // The most decimals a coordinate written with a decimal point needs
  // (trailing zeros left out), 0 when none is.
  int point_decimals = 0;
};

// Rewinds the drill file, learns its format from the whole file (or from
// `learned` when that is known, filling it when not) and rewinds it again.
// A header starts at M48 or, without one, at the first line only a header
// holds (INCH or METRIC, M71 or M72, a tool definition T<n>C.., or
// ;FILE_FORMAT); a file without a header must start its body with "%".
// Returns kDone; kPrematureEof when it holds nothing readable as Excellon, or
// has a header but never says its units; kParseError when it is a Gerber
// file.
ConversionStatus start_excellon(InputFile& drill, ExcellonReader& reader,
                                ExcellonStart* learned = nullptr);

// Learns the file's format, as start_excellon does (filling `learned`), and
// in the same pass the tools it defines: into `tools` the kToolDefined events
// a reader after tools only would give, in order. Returns the status of
// start_excellon when that is not kDone (and no tools); otherwise what the
// reading of tools ended with: kDone at M30 or M00, or when the file ends
// after its header; kPrematureEof when it ends before; kParseError for a line
// that cannot be read. `complete` is false when the tools must be read again
// in a pass of their own: the file has no header, defines a tool before it
// says its units, or has positions to read (in G and R lines) before its
// tools end.
ConversionStatus learn_excellon_tools(InputFile& drill, ExcellonStart& learned,
                                      std::vector<DrillEvent>& tools, bool& complete);

// The next event into `event`: kDone (an event, kEnd at M30 or M00),
// kPrematureEof when the file ends first (reader.part tells whether the
// header had ended), or kParseError for a tool line, a number or a mode that
// cannot be read, or a hole in the header (G91 is read). Every other line
// the reader has no use for is passed over, in the header and in the body:
// blank lines, comments, machine settings, unknown codes, and what follows
// the first 255 characters of an over-long line.
ConversionStatus next_drill_event(ExcellonReader& reader, DrillEvent& event);

// The fast way for a writer of ten-thousandths of an inch: copies the holes
// waiting whole in the input buffer that are written "X<n>Y<n>" (digits with
// an optional minus sign) and read as ten-thousandths of an inch exactly as
// written, each followed by `suffix` (at most eight characters), to `out`, or
// passes them over when `out` is null. Stops at the first other line and
// returns how many holes it took, the reader's position at the last; 0 means
// the next event must be read the general way.
size_t copy_plain_hits(ExcellonReader& reader, OutputFile* out, std::string_view suffix);

// The same holes handed to `sink` one by one, with their numbers in
// ten-thousandths of an inch, for a writer that changes them.
using TenthsHitSink = void (*)(void* context, std::int64_t x, std::int64_t y);
size_t take_tenths_hits(ExcellonReader& reader, TenthsHitSink sink, void* context);

// The format a drill writer writes numbers in: Gerber integers in inches or
// millimetres with these decimals, leading zeros left out, or with
// `trailing_zeros` the trailing ones (then a number has at most
// integer_digits + decimal_digits digits).
struct DrillOutputFormat {
  bool metric = false;
  int integer_digits = 2;
  int decimal_digits = 4;
  bool trailing_zeros = false;
  // Diameters of a drill file in these units are written as the file wrote
  // them, with all their decimals (six at least); otherwise, and for files
  // in other units, converted and with six decimals.
  bool stated_diameters = false;
};

// A position coordinate in the output format's units, rounded to the
// nearest with halves away from zero.
std::int64_t drill_output_value(std::int64_t picometres, const DrillOutputFormat& format);

// A diameter in inches in the output format's units of length (inches or mm).
double drill_output_diameter(double inches, const DrillOutputFormat& format);
