#include "app/layer_names.h"

#include <algorithm>
#include <string_view>

#include "convert/files.h"
#include "convert/line_reader.h"

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Name endings, lower case, by layer. KiCad names a layer after the board
// ("board-Edge_Cuts.gbr", or with Protel extensions "board-Edge_Cuts.gm1";
// older versions "board-Edge.Cuts.gbr"); Eagle, Altium/Protel and OrCAD use
// extensions alone; gEDA a second extension.
const std::vector<std::string_view> kOutlineEndings = {
    "-edge_cuts.gbr", "-edge_cuts.gm1", "-edge_cuts.gko", "-edge.cuts.gbr", ".gko", ".gml",
    ".gm1",           ".dim",           ".outline.gbr",   ".boardoutline.ger", ".oln"};
const std::vector<std::string_view> kDrillEndings = {".drl", ".drd", ".txt", ".xln", ".exc",
                                                     ".tap", ".plated-drill.cnc",
                                                     ".unplated-drill.cnc"};
const std::vector<std::string_view> kTopMaskEndings = {
    "-f_mask.gbr", "-f_mask.gts", "-f.mask.gbr", ".gts", ".stc", ".smt", ".topmask.gbr",
    ".topsoldermask.ger"};
const std::vector<std::string_view> kBottomMaskEndings = {
    "-b_mask.gbr", "-b_mask.gbs", "-b.mask.gbr", ".gbs", ".sts", ".smb", ".bottommask.gbr",
    ".bottomsoldermask.ger"};

const std::vector<std::string_view>& endings(SourceLayer layer) {
  switch (layer) {
    case SourceLayer::kOutline:
      return kOutlineEndings;
    case SourceLayer::kDrill:
      return kDrillEndings;
    case SourceLayer::kTopMask:
      return kTopMaskEndings;
    case SourceLayer::kBottomMask:
      break;
  }
  return kBottomMaskEndings;
}

// The board part of a drill name and whether it names the non-plated holes:
// "board-NPTH.drl" is ("board", true), "board-PTH.drl" and "board.drl" are
// ("board", false); gEDA's "board.unplated-drill.cnc" is ("board", true).
void split_drill_name(const std::string& name, std::string& board, bool& unplated) {
  std::string low = lower(name);
  unplated = false;
  if (ends_with(low, ".plated-drill.cnc") || ends_with(low, ".unplated-drill.cnc")) {
    unplated = ends_with(low, ".unplated-drill.cnc");
    board = low.substr(0, low.rfind(unplated ? ".unplated-drill.cnc" : ".plated-drill.cnc"));
    return;
  }
  size_t dot = low.rfind('.');
  board = low.substr(0, dot);
  if (ends_with(board, "-npth")) {
    unplated = true;
    board.resize(board.size() - 5);
  } else if (ends_with(board, "-pth")) {
    board.resize(board.size() - 4);
  }
}

// The header start "M48", a units line or a tool line as the first line
// that is not empty, a comment or a lone "%".
bool looks_like_drill_file(const std::string& path) {
  InputFile in;
  if (!open_source(path, in)) return false;
  std::string_view line;
  for (int n = 0; n < 20 && read_line(in, line); ++n) {
    if (line.empty() || line[0] == ';' || line == "%") continue;
    return begins_with(line, "M48") || begins_with(line, "INCH") || begins_with(line, "METRIC") ||
           (line.size() > 1 && line[0] == 'T' && line[1] >= '0' && line[1] <= '9');
  }
  return false;
}

}  // namespace

std::vector<std::string> layer_candidates(SourceLayer layer, const std::vector<std::string>& names) {
  std::vector<std::string> found;
  for (const std::string& name : names) {
    std::string low = lower(name);
    // Drilled copies this program wrote keep the layer's ending
    // ("b_drilled.topmask.gbr"): they are outputs, never sources.
    if (low.find("_drilled") != std::string::npos) continue;
    for (std::string_view end : endings(layer)) {
      // The ending alone is no name ("" + ".gko" is a hidden file at most).
      if (low.size() > end.size() && ends_with(low, end)) {
        found.push_back(name);
        break;
      }
    }
  }
  return found;
}

bool drill_pair(const std::vector<std::string>& candidates, std::string& plated,
                std::string& unplated) {
  if (candidates.size() != 2) return false;
  std::string board[2];
  bool non_plated[2];
  for (int i = 0; i < 2; ++i) split_drill_name(candidates[i], board[i], non_plated[i]);
  if (board[0] != board[1] || non_plated[0] == non_plated[1]) return false;
  plated = candidates[non_plated[0] ? 1 : 0];
  unplated = candidates[non_plated[0] ? 0 : 1];
  return true;
}

void keep_drill_files(std::vector<std::string>& candidates, const std::string& path) {
  std::erase_if(candidates, [&](const std::string& name) {
    return !looks_like_drill_file(path + name);
  });
}
