// Recognising a board's layers in a folder of exports: by what a file says it
// is (its Gerber X2 file function), then by the name layout programs give it,
// then by its content (an Excellon drill file reads as one from its first
// lines). Used for the sources a job did not name and whose default file is
// absent, and to list what a folder holds (quorlan --layers).
#pragma once

#include <array>
#include <string>
#include <vector>

enum class SourceLayer { kOutline, kDrill, kTopMask, kBottomMask, kTopCopper, kBottomCopper };
constexpr int kLayerCount = 6;

// What decided that a file is a layer.
enum class Evidence { kNone, kDefaultName, kAttribute, kName, kContent };

// The files recognised as one layer. One file is the layer; two that hold the
// plated and the non-plated holes of one board (`pair`) are the drill layer
// together, plated first; any other count is several candidates, none used.
struct LayerFiles {
  Evidence by = Evidence::kNone;
  std::vector<std::string> files;
  bool pair = false;
};

// What the first few KiB of each file of a folder say about it.
struct FileFacts {
  std::string name;
  bool excluded = false;  // written by this program, or one of the run's new files
  bool excellon = false;  // reads as an Excellon drill file
  bool gerber = false;    // reads as a Gerber file (and not as a drill file)
  int attribute = -1;     // the layer its X2 file function says, kOtherLayer, or -1
  bool non_plated = false;
};
constexpr int kOtherLayer = kLayerCount;

// Reads the facts of every regular file in the folder `path` (empty: the
// working directory; otherwise it ends in a separator). `outputs` names files
// never taken as a layer (the run's new files) besides those this program
// writes by default and any file whose head says this program wrote it.
std::vector<FileFacts> read_folder_facts(const std::string& path,
                                         const std::vector<std::string>& outputs);

// The files of `folder` recognised as `layer`: those whose file function says
// so; when none does, those whose name says so (among files that carry no file
// function); for the drill, when still none, the files that read as Excellon.
// A drill file must read as Excellon and any other layer as Gerber.
LayerFiles recognise_layer(SourceLayer layer, const std::vector<FileFacts>& folder);

// The names among `names` (plain file names of one folder) that say they are
// `layer`, in the order given, content aside. Letter case is ignored. For
// copper, names that give only the side ("top.gbr") count when none says
// copper.
std::vector<std::string> layer_candidates(SourceLayer layer, const std::vector<std::string>& names);

// For two drill candidates: true when one holds the plated and the other the
// non-plated holes of the same board (KiCad's "-PTH"/"-NPTH" pair, or its
// older plain name beside "-NPTH"; gEDA's plated/unplated pair). `plated` and
// `unplated` are then set from the two.
bool drill_pair(const std::vector<std::string>& candidates, std::string& plated,
                std::string& unplated);

// The name the original exporter gives the layer, which a job reads without
// being told: the four sources' defaults, "top_copper.grb", "bottom_copper.grb".
const char* default_layer_name(SourceLayer layer);

// "outline", "drill", "top mask", ... and "attribute", "name", ... for messages.
const char* layer_title(SourceLayer layer);
const char* evidence_title(Evidence by);
