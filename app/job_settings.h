// The one record a run shares between its commands and its conversions.
#pragma once

#include <memory>
#include <string>
#include <vector>

constexpr double kVersion = 1.13;
constexpr char kRevision = 'R';

struct Offset {
  double x = 0.0;
  double y = 0.0;
};

inline bool is_zero_offset(const Offset& o) { return o.x == 0.0 && o.y == 0.0; }

struct SuppressedDiameter {
  double diameter = 0.0;  // inches, already rounded to four decimals
  unsigned tool = 0;      // last Excellon tool read with this diameter, 0 until one is
  // Every tool of the drill file that rounds to this diameter. All of them are
  // left out of the outputs, not only the last one recorded in `tool`.
  std::vector<unsigned> tools;
};

struct DrilledRequest {
  std::string name;              // as the first D command that named the file gave it
  std::vector<Offset> offsets;   // distinct, in the order they were accepted
  unsigned copy_sequence = 0;    // numbers the copies written at a non-zero offset
};

// Names and the suppressed-diameter table grow as needed: a name longer than
// 255 characters is held whole and a 257th diameter is still suppressed,
// rather than either being cut short or refused.
// What the outline conversion works out about the outline source: its parts
// and cut-outs. Made once per run, since the masks read the same outline.
struct OutlinePlan;

struct JobSettings {
  std::string outline_source = "board_outline.grb";
  std::string drill_source = "drill_file.drl";
  std::string top_mask_source = "top_solder_mask.grb";
  std::string bottom_mask_source = "bottom_solder_mask.grb";
  std::string new_outline = "outline_poly.gbr";
  std::string new_drills = "holes.gbr";
  std::string new_top_mask = "top_smask_poly.gbr";
  std::string new_bottom_mask = "bottom_smask_poly.gbr";
  std::string source_path;
  // Bit n-1 is set once an Sn command (n of 1 to 4) named that source; the
  // run then uses that name and never looks for another.
  unsigned sources_named = 0;
  // A board's non-plated drill file, found beside its plated one (the drill
  // source): both are read as one drill source. Empty otherwise.
  std::string unplated_drill_source;
  std::shared_ptr<const OutlinePlan> outline_plan;
  // The outline's repairs and its lack of area have been reported: the
  // outline file and both masks read it, and the user hears of it once.
  bool outline_reported = false;

  Offset offset;
  bool offset_active = false;

  std::vector<SuppressedDiameter> suppressed;
  std::vector<DrilledRequest> requests;
  unsigned drilled_total = 0;
  unsigned files_created = 0;
  unsigned scripts_run = 0;  // command scripts started in this job, at any level

  std::string run_stamp;  // "Tue Jan 06 08:04:09 2009", no line feed

  // A conversion that reads more than one source and finds one ending too
  // early names it here, for the run's message.
  std::string source_ended_early;
};

// Formats the run stamp for a broken-down time: asctime's layout with the day
// of the month zero-padded and no trailing line feed.
std::string format_run_stamp(int year, int month0, int mday, int wday, int hour, int min, int sec);

// The run stamp for now: SOURCE_DATE_EPOCH (in UTC) when that variable holds a
// decimal integer that has a calendar date, so builds and tests can fix it;
// the local time otherwise.
std::string current_run_stamp();
