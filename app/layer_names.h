// Recognising a board's layers by the file names that common layout programs
// give them, for sources the job did not name and whose default file is absent.
#pragma once

#include <string>
#include <vector>

enum class SourceLayer { kOutline, kDrill, kTopMask, kBottomMask };

// The names among `names` (plain file names of one folder) that a layout
// program writes for `layer`, in the order given. Letter case is ignored.
std::vector<std::string> layer_candidates(SourceLayer layer, const std::vector<std::string>& names);

// For two drill candidates: true when one holds the plated and the other the
// non-plated holes of the same board (KiCad's "-PTH"/"-NPTH" pair, or its
// older plain name beside "-NPTH"; gEDA's plated/unplated pair). `plated` and
// `unplated` are then set from the two.
bool drill_pair(const std::vector<std::string>& candidates, std::string& plated,
                std::string& unplated);

// Drops from drill candidates (names in the folder `path`, which ends in a
// separator or is empty) the files whose first lines do not read like an
// Excellon drill file: the endings are shared with other files (".txt" with
// any text, a job script for one; OrCAD's ".drd" is a Gerber drill drawing).
void keep_drill_files(std::vector<std::string>& candidates, const std::string& path);
