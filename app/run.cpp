#include "app/run.h"

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/layer_names.h"
#include "commands/interpreter.h"
#include "convert/drill.h"
#include "convert/drilled.h"
#include "convert/files.h"
#include "convert/mask.h"
#include "convert/outline.h"

namespace {

// ---- What each stage says about each status ----------------------------

// In the order they run; also the rows of kStageMessages.
enum Stage { kOutlineStage, kDrillStage, kTopMaskStage, kBottomMaskStage, kDrilledStage };

// The names a stage's messages quote.
enum Quote {
  kNothing,
  kSource,
  kTarget,
  kOutlineSource,
  kDrillSource,
  kCopiesSuffix,
  kEndedSource  // the source the conversion found ending early, or else kSource
};

struct StatusMessage {
  const char* format;  // nullptr: nothing to say (done) or a status the stage never returns
  Quote first;
  Quote second;
};

constexpr int kStatusCount = 5;  // done, source missing, create failed, premature EOF, parse error

constexpr const char* kCreationFailed = "\n\nError: \"%s\" file creation failed.\n";
constexpr const char* kPrematureEofOne = "\n\nError: premature EOF while reading \"%s\".\n";
constexpr const char* kPrematureEofTwo =
    "\n\nError: premature EOF while reading \"%s\" or \"%s\".\n";

// The messages several stages share.
constexpr StatusMessage kSaysNothing = {nullptr, kNothing, kNothing};
constexpr StatusMessage kTargetFailed = {kCreationFailed, kTarget, kNothing};
constexpr StatusMessage kSourceEndedEarly = {kPrematureEofOne, kSource, kNothing};
// The drill stage reads a pair of drill files, a drilled copy its layer and
// the drill file: the message names the one that ended.
constexpr StatusMessage kOneOfSourcesEndedEarly = {kPrematureEofOne, kEndedSource, kNothing};
constexpr StatusMessage kMaskEndedEarly = {kPrematureEofTwo, kOutlineSource, kSource};
constexpr StatusMessage kSourceUnreadable = {"\n\nError: parsing data in \"%s\".\n", kSource,
                                             kNothing};
constexpr StatusMessage kMaskUnreadable = {"\n\nError: parsing data in \"%s\" or \"%s\".\n",
                                           kOutlineSource, kSource};

// One row per stage, one column per status. Done and a missing source let the
// run go on; every other status ends it. Only the outline's success message
// has two leading line feeds, and the two mask stages word their missing
// source differently. The drilled-copy conversion reports each copy itself.
constexpr StatusMessage kStageMessages[][kStatusCount] = {
    {{"\n\n     %s created", kTarget, kNothing},
     {"\n\nWarning: outline file \"%s\" not found, \"%s\" not created.\n", kSource, kTarget},
     kTargetFailed, kSourceEndedEarly, kSourceUnreadable},
    {{"\n     %s created", kTarget, kNothing},
     {"\n\nWarning: drill file \"%s\" not found, \"%s\" not created.\n", kSource, kTarget},
     kTargetFailed, kOneOfSourcesEndedEarly,
     {"\n\nError: parsing data in \"%s\".\n", kSource, kNothing}},
    {{"\n     %s created", kTarget, kNothing},
     {"\n\nWarning: mask file \"%s\" not found, \"%s\" not created.\n", kSource, kTarget},
     kTargetFailed, kMaskEndedEarly, kMaskUnreadable},
    {{"\n     %s created", kTarget, kNothing},
     {"\n\nWarning: drill or mask file not found, \"%s\" not created.\n", kTarget, kNothing},
     kTargetFailed, kMaskEndedEarly, kMaskUnreadable},
    {kSaysNothing,
     {"\n\nWarning: \"%s\" not found, no drilled file%s created.\n", kSource, kCopiesSuffix},
     {"\n\nError: drilled file creation failed.\n", kNothing, kNothing}, kOneOfSourcesEndedEarly,
     {"\n\nError: parsing data in \"%s\" or \"%s\".\n", kDrillSource, kSource}},
};

// The files of one stage as its messages name them. For a drilled-copy
// request the source is the request's gerber and there is no single target.
struct StageFiles {
  const char* source;
  const char* target;
  const char* copies_suffix;
};

const char* quoted(const JobSettings& job, const StageFiles& files, Quote quote) {
  switch (quote) {
    case kSource: return files.source;
    case kTarget: return files.target;
    case kOutlineSource: return job.outline_source.c_str();
    case kDrillSource: return job.drill_source.c_str();
    case kCopiesSuffix: return files.copies_suffix;
    case kEndedSource:
      return job.source_ended_early.empty() ? files.source : job.source_ended_early.c_str();
    case kNothing: break;
  }
  return "";
}

// Prints the message for a stage's status. True when the run goes on.
bool report_status(const JobSettings& job, Stage stage, const StageFiles& files, int status) {
  const StatusMessage* message =
      status >= 0 && status < kStatusCount ? &kStageMessages[stage][status] : nullptr;
  bool goes_on = status == kDone || status == kSourceMissing;
  if (message != nullptr && message->format != nullptr) {
    std::printf(message->format, quoted(job, files, message->first),
                quoted(job, files, message->second));
  } else if (!goes_on) {
    // A status the stage does not expect still ends the run with a message.
    std::printf("\n\nUnknown error (code %02u) encountered.\n", static_cast<unsigned>(status));
  }
  return goes_on;
}

// ---- The steps of a run ------------------------------------------------

void print_banner() {
  std::printf("\n\n    Quorlan - a RS-274X File Converter for Rendering\n            Vers %1.2lf%c",
              kVersion, kRevision);
  std::printf("  (free software, made for board rendering)\n\n");
}

// Every argument is one command at level 1; End does nothing here, so the
// result is not looked at.
void run_arguments(JobSettings& job, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string text = argv[i];
    run_command(job, text, std::string(), 1);
  }
}

// The source path applies to every source name, whatever the order of the
// commands, so it is put in front only once all of them have run.
void complete_source_names(JobSettings& job) {
  if (job.source_path.empty()) return;
  job.outline_source = job.source_path + job.outline_source;
  job.drill_source = job.source_path + job.drill_source;
  job.top_mask_source = job.source_path + job.top_mask_source;
  job.bottom_mask_source = job.source_path + job.bottom_mask_source;
}

// A source that no S command named and whose default file is not there is
// looked for among the files of the source folder: by what the file says it
// is, then by its name, then by its content (see app/layer_names.h). One
// candidate is used; several are named and none is used, so the stage's own
// not-found warning follows and the user picks one with an S command. The
// run's own new files are never sources.
void find_unnamed_sources(JobSettings& job) {
  struct Layer {
    SourceLayer layer;
    std::string JobSettings::*source;
    const char* found;
    const char* several;
  };
  static const Layer kLayers[] = {
      {SourceLayer::kOutline, &JobSettings::outline_source, "\n  Outline source found: \"%s\"",
       "\n  Several outline sources found:"},
      {SourceLayer::kDrill, &JobSettings::drill_source, "\n  Drill source found: \"%s\"",
       "\n  Several drill sources found:"},
      {SourceLayer::kTopMask, &JobSettings::top_mask_source, "\n  Top mask source found: \"%s\"",
       "\n  Several top mask sources found:"},
      {SourceLayer::kBottomMask, &JobSettings::bottom_mask_source,
       "\n  Bottom mask source found: \"%s\"", "\n  Several bottom mask sources found:"},
  };
  // Only the sources some stage will read are looked for.
  const bool needed[] = {
      !job.new_outline.empty() || !job.new_top_mask.empty() || !job.new_bottom_mask.empty(),
      !job.new_drills.empty() || !job.requests.empty(), !job.new_top_mask.empty(),
      !job.new_bottom_mask.empty()};
  std::vector<FileFacts> folder;
  bool listed = false;
  for (size_t i = 0; i < std::size(kLayers); ++i) {
    const Layer& layer = kLayers[i];
    std::string& source = job.*layer.source;
    if (!needed[i] || (job.sources_named & (1u << i)) != 0 || source_exists(source)) continue;
    if (!listed) {
      folder = read_folder_facts(job.source_path, {job.new_outline, job.new_drills,
                                                   job.new_top_mask, job.new_bottom_mask});
      listed = true;
    }
    LayerFiles found = recognise_layer(layer.layer, folder);
    if (found.pair) {
      source = job.source_path + found.files[0];
      job.unplated_drill_source = job.source_path + found.files[1];
      std::printf("\n  Drill sources found: \"%s\" and \"%s\"", source.c_str(),
                  job.unplated_drill_source.c_str());
      continue;
    }
    if (found.files.empty()) continue;
    if (found.files.size() == 1) {
      source = job.source_path + found.files[0];
      std::printf(layer.found, source.c_str());
      continue;
    }
    std::printf("%s", layer.several);
    for (size_t n = 0; n < found.files.size(); ++n)
      std::printf("%s \"%s%s\"", n == 0 ? "" : ",", job.source_path.c_str(),
                  found.files[n].c_str());
    std::printf(", none used");
  }
}

// Sources the later stages need but whose own stage does not confirm them.
struct Missing {
  bool outline = false;  // the masks have no board shape
  bool drill = false;    // the drilled copies have no holes
};

// When the outline or drills file is not made, its source is only checked
// for being there, since the masks and drilled copies still read it.
Missing check_availability(const JobSettings& job) {
  Missing missing;
  missing.outline = job.new_outline.empty() && !source_exists(job.outline_source);
  missing.drill = job.new_drills.empty() && !source_exists(job.drill_source);
  return missing;
}

struct FileStage {
  Stage stage;
  std::string JobSettings::*source;
  std::string JobSettings::*target;
};

// The stages that make one named file each, in the order they run.
const FileStage kFileStages[] = {
    {kOutlineStage, &JobSettings::outline_source, &JobSettings::new_outline},
    {kDrillStage, &JobSettings::drill_source, &JobSettings::new_drills},
    {kTopMaskStage, &JobSettings::top_mask_source, &JobSettings::new_top_mask},
    {kBottomMaskStage, &JobSettings::bottom_mask_source, &JobSettings::new_bottom_mask},
};

int convert_file(JobSettings& job, const FileStage& row) {
  switch (row.stage) {
    case kOutlineStage: return convert_outline(job);
    case kDrillStage: return convert_drill(job);
    default: return convert_mask(job, job.*row.source, job.*row.target);
  }
}

// Returns kDone when the run goes on, or the status that ends it.
int run_file_stages(JobSettings& job, Missing& missing) {
  for (const FileStage& row : kFileStages) {
    const std::string& target = job.*row.target;
    if (target.empty()) continue;
    bool is_mask = row.stage == kTopMaskStage || row.stage == kBottomMaskStage;
    if (is_mask && missing.outline) {
      std::printf("\n\nWarning: no outline, \"%s\" not created", target.c_str());
      continue;
    }
    int status = convert_file(job, row);
    StageFiles files = {(job.*row.source).c_str(), target.c_str(), ""};
    if (!report_status(job, row.stage, files, status)) return status;
    if (status == kSourceMissing && row.stage == kOutlineStage) missing.outline = true;
    if (status == kSourceMissing && row.stage == kDrillStage) missing.drill = true;
  }
  return kDone;
}

// Returns kDone when the run goes on, or the status that ends it.
int run_drilled_stage(JobSettings& job, const Missing& missing) {
  if (missing.drill) {
    if (job.drilled_total > 0)
      std::printf("\n\nWarning: drill file \"%s\" not found, no drilled files created.\n\n",
                  job.drill_source.c_str());
    return kDone;
  }
  for (DrilledRequest& request : job.requests) {
    int status = create_drilled_copies(job, request);
    StageFiles files = {request.name.c_str(), "", request.offsets.size() == 1 ? "" : "s"};
    if (!report_status(job, kDrilledStage, files, status)) return status;
  }
  return kDone;
}

void print_summary(const JobSettings& job, std::chrono::steady_clock::time_point started) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("\n\n  Done, %u file%s created in %1.3lf Sec.\n\n", job.files_created,
              job.files_created == 1 ? "" : "s", static_cast<double>(elapsed.count()) / 1000.0);
}

}  // namespace

int print_layers() {
  const std::vector<FileFacts> folder = read_folder_facts("", {});
  for (int i = 0; i < kLayerCount; ++i) {
    const SourceLayer layer = static_cast<SourceLayer>(i);
    LayerFiles found;
    if (source_exists(default_layer_name(layer))) {
      found.by = Evidence::kDefaultName;
      found.files = {default_layer_name(layer)};
    } else {
      found = recognise_layer(layer, folder);
    }
    std::printf("%-15s", layer_title(layer));
    if (found.files.empty()) {
      std::printf("none found\n");
      continue;
    }
    const bool several = found.files.size() > 1 && !found.pair;
    if (several) std::printf("several, none used: ");
    for (size_t n = 0; n < found.files.size(); ++n)
      std::printf("%s\"%s\"", n == 0 ? "" : found.pair ? " and " : ", ", found.files[n].c_str());
    std::printf(" (%s)\n", evidence_title(found.by));
  }
  return 0;
}

int run_job(JobSettings& job, int argc, char** argv,
            std::chrono::steady_clock::time_point started) {
  print_banner();
  job.run_stamp = current_run_stamp();
  run_arguments(job, argc, argv);
  complete_source_names(job);
  find_unnamed_sources(job);
  Missing missing = check_availability(job);
  job.offset = Offset{};
  job.offset_active = false;

  int status = run_file_stages(job, missing);
  if (status == kDone) status = run_drilled_stage(job, missing);
  if (status != kDone) return status;
  print_summary(job, started);
  return 0;
}
