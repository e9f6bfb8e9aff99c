// The board outline as filled region blocks, one per contour.
#pragma once

#include <string_view>

#include "app/job_settings.h"
#include "convert/files.h"
#include "convert/gerber_format.h"

// Rewrites the outline source into the new outline file. Returns kDone,
// kSourceMissing, kCreateFailed (also when the file could not be written
// completely), kPrematureEof (no Draw Parts marker and no M02) or kParseError
// (the outline uses what cannot be carried, such as incremental coordinates).
ConversionStatus convert_outline(JobSettings& job);

// Writes the board regions of the open outline source (read from its start)
// in `target_format`: the drawing as the original exporter's files draw it,
// one region per move, when its pieces need no joining and nothing lies
// inside anything else and the formats agree; otherwise one region per
// closed contour, cut-outs in clear polarity after the board, and a region
// for each piece that closes nothing. Arcs are written under G75, and G74 is
// restored after them when `single_quadrant_after`. Returns kDone,
// kPrematureEof (the drawing has no end, or no start) or kParseError.
ConversionStatus emit_board_regions(JobSettings& job, InputFile& outline,
                                    const GerberFormat& target_format, bool single_quadrant_after,
                                    OutputFile& target);

// The comment written before a header's format line, for the outline and mask
// files.
void put_converted_comment(const JobSettings& job, OutputFile& target);

// True when the line selects an aperture (D10 and above, with or without
// G54) or gives a coordinate: where the drawing of a standard Gerber file
// begins.
bool starts_drawing(std::string_view line);

// What a header line says about the file's numbers: %FS, %MO, G70/G71.
// False when it asks for what cannot be carried (incremental coordinates, a
// format that does not read, a statement that places or moves the image, a
// step and repeat).
bool note_format_line(std::string_view line, GerberFormat& format, bool& format_given,
                      bool& units_given);
