// The Excellon drill file as Gerber flashes, and the drill emitters shared
// with the drilled copies.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/job_settings.h"
#include "convert/excellon.h"
#include "convert/files.h"

// Writes the new drills file. Returns kDone, kSourceMissing, kCreateFailed,
// kPrematureEof or kParseError (a tool line that does not parse). When every
// hole and diameter is exact in ten-thousandths of an inch (every inch file
// of four decimals or fewer) the file is written in that format, as the
// original exporter's files always were; otherwise in the drill file's own
// units with the decimals its numbers need. When a drill file ends too early
// its name is left in job.source_ended_early.
ConversionStatus convert_drill(JobSettings& job);

// What the first pass over a drill file learned: its format and, when that
// pass could read them all, its tools.
struct DrillFileFacts {
  ExcellonStart format;
  bool tools_known = false;
  ConversionStatus tools_status = kDone;  // what reading the tools ended with
  std::vector<DrillEvent> tools;
};

// A job's drill source, open: its Excellon file or, when the run found a
// board's plated and non-plated drill files, both, read as one. The second
// file's tools are numbered after the first's highest tool.
struct DrillSource {
  InputFile first;
  InputFile second;               // read only for a pair
  bool pair = false;
  unsigned second_tool_base = 0;  // added to the second file's tool numbers
  DrillFileFacts first_facts;
  DrillFileFacts second_facts;
  // Which file an emitter found ending too early: 1 the first, 2 the second.
  int ended_early = 0;
};

// The name of the drill file that ended too early (the drill source when
// neither is known to have).
const std::string& drill_file_ended_early(const JobSettings& job, const DrillSource& drill);

// Opens the drill source (and its non-plated file). False when a file cannot
// be opened.
bool open_drill_source(const JobSettings& job, DrillSource& drill);

// Rewinds the drill files and writes one round aperture per tool they define
// (in the tool table or at first use), numbered `aperture_base` plus the tool
// number, its diameter in the units of `format`; tools of a suppressed
// diameter get none and are recorded in the suppressed-diameter table.
// Returns kDone, kPrematureEof (a file, or its header, ends too early) or
// kParseError (a tool line that does not parse, an aperture number beyond 32
// bits, a file that is not Excellon).
ConversionStatus emit_tool_apertures(JobSettings& job, DrillSource& drill, OutputFile& target,
                                     unsigned aperture_base,
                                     const DrillOutputFormat& format = DrillOutputFormat{});

// Rewinds the drill files and writes a select per tool, a flash per hole and
// a draw per slot or routed stroke, in `format`, leaving out suppressed tools
// and shifting everything while `offset_active` is set. Returns kDone,
// kPrematureEof (no M30 or M00) or kParseError (a select without a number, a
// hole for a tool without a diameter, anything else that cannot be read).
ConversionStatus emit_drill_hits(const JobSettings& job, DrillSource& drill, OutputFile& target,
                                 unsigned aperture_base,
                                 const DrillOutputFormat& format = DrillOutputFormat{});

bool is_tool_suppressed(const JobSettings& job, unsigned tool);

// The hit line moved by the current offset ("X%dY%d"), or the line itself
// when it does not hold both coordinates or a moved value does not fit.
std::string shift_hit(const JobSettings& job, std::string_view line);
