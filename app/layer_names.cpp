#include "app/layer_names.h"

#include <algorithm>
#include <string_view>

#include "convert/files.h"
#include "convert/line_reader.h"

namespace {

constexpr int kOutline = static_cast<int>(SourceLayer::kOutline);
constexpr int kDrill = static_cast<int>(SourceLayer::kDrill);
constexpr int kTopMask = static_cast<int>(SourceLayer::kTopMask);
constexpr int kBottomMask = static_cast<int>(SourceLayer::kBottomMask);
constexpr int kTopCopper = static_cast<int>(SourceLayer::kTopCopper);
constexpr int kBottomCopper = static_cast<int>(SourceLayer::kBottomCopper);

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_alnum(char c) { return is_lower(c) || is_upper(c) || (c >= '0' && c <= '9'); }

// ---- What a name says --------------------------------------------------

// What a word of a name says: the kind of layer, or a side.
enum Kind { kNoKind, kOutlineKind, kDrillKind, kMaskKind, kCopperKind, kOtherKind };
enum Side { kNoSide, kTop, kBottom };

struct Word {
  std::string_view text;
  Kind kind;
  Side side;
};

// The words layout programs put in layer names. "layer" names copper only
// beside a side ("TopLayer"); "solder" is the bottom side unless a mask word
// follows it ("solder_mask", "SolderStop"); "f" and "b" are sides only right
// before a layer word ("F_Cu", "B.Mask"), and only in a name that has no
// side word (a board may be called "b").
const Word kWords[] = {
    {"outline", kOutlineKind, kNoSide},   {"profile", kOutlineKind, kNoSide},
    {"contour", kOutlineKind, kNoSide},   {"edge", kOutlineKind, kNoSide},
    {"border", kOutlineKind, kNoSide},    {"dimension", kOutlineKind, kNoSide},
    {"mill", kOutlineKind, kNoSide},      {"milling", kOutlineKind, kNoSide},
    {"mask", kMaskKind, kNoSide},         {"soldermask", kMaskKind, kNoSide},
    {"smask", kMaskKind, kNoSide},        {"stop", kMaskKind, kNoSide},
    {"resist", kMaskKind, kNoSide},       {"drill", kDrillKind, kNoSide},
    {"drl", kDrillKind, kNoSide},         {"copper", kCopperKind, kNoSide},
    {"cu", kCopperKind, kNoSide},         {"signal", kCopperKind, kNoSide},
    {"silk", kOtherKind, kNoSide},        {"silks", kOtherKind, kNoSide},
    {"silkscreen", kOtherKind, kNoSide},  {"legend", kOtherKind, kNoSide},
    {"overlay", kOtherKind, kNoSide},     {"paste", kOtherKind, kNoSide},
    {"cream", kOtherKind, kNoSide},       {"fab", kOtherKind, kNoSide},
    {"courtyard", kOtherKind, kNoSide},   {"crtyd", kOtherKind, kNoSide},
    {"assembly", kOtherKind, kNoSide},    {"keepout", kOtherKind, kNoSide},
    {"adhes", kOtherKind, kNoSide},       {"adhesive", kOtherKind, kNoSide},
    {"glue", kOtherKind, kNoSide},        {"map", kOtherKind, kNoSide},
    {"drawing", kOtherKind, kNoSide},     {"drawings", kOtherKind, kNoSide},
    {"top", kNoKind, kTop},               {"front", kNoKind, kTop},
    {"component", kNoKind, kTop},         {"comp", kNoKind, kTop},
    {"bottom", kNoKind, kBottom},         {"bot", kNoKind, kBottom},
    {"back", kNoKind, kBottom},           {"solder", kNoKind, kBottom},
    // Words that say nothing alone but make up compound names
    // ("boardoutline", "plated-drill", "Edge_Cuts", "toplayer").
    {"board", kNoKind, kNoSide},          {"layer", kNoKind, kNoSide},
    {"cuts", kNoKind, kNoSide},           {"plated", kNoKind, kNoSide},
    {"unplated", kNoKind, kNoSide},       {"pth", kNoKind, kNoSide},
    {"npth", kNoKind, kNoSide},
};

const Word* find_word(std::string_view text) {
  for (const Word& word : kWords)
    if (word.text == text) return &word;
  return nullptr;
}

// Extensions that say which layer a file is, as the common layout programs
// (Altium/Protel, Eagle, OrCAD, KiCad with Protel extensions) write them.
struct Extension {
  std::string_view text;
  Kind kind;
  Side side;
};
const Extension kExtensions[] = {
    {"gko", kOutlineKind, kNoSide}, {"gml", kOutlineKind, kNoSide}, {"gm1", kOutlineKind, kNoSide},
    {"dim", kOutlineKind, kNoSide}, {"oln", kOutlineKind, kNoSide}, {"drl", kDrillKind, kNoSide},
    {"drd", kDrillKind, kNoSide},   {"txt", kDrillKind, kNoSide},   {"xln", kDrillKind, kNoSide},
    {"exc", kDrillKind, kNoSide},   {"ncd", kDrillKind, kNoSide},   {"nc", kDrillKind, kNoSide},
    {"tap", kDrillKind, kNoSide},   {"cnc", kDrillKind, kNoSide},   {"gts", kMaskKind, kTop},
    {"stc", kMaskKind, kTop},       {"smt", kMaskKind, kTop},       {"gbs", kMaskKind, kBottom},
    {"sts", kMaskKind, kBottom},    {"smb", kMaskKind, kBottom},    {"gtl", kCopperKind, kTop},
    {"cmp", kCopperKind, kTop},     {"top", kCopperKind, kTop},     {"gbl", kCopperKind, kBottom},
    {"sol", kCopperKind, kBottom},  {"bot", kCopperKind, kBottom},  {"gto", kOtherKind, kTop},
    {"gbo", kOtherKind, kBottom},   {"plc", kOtherKind, kTop},      {"pls", kOtherKind, kBottom},
    {"sst", kOtherKind, kTop},      {"ssb", kOtherKind, kBottom},   {"gtp", kOtherKind, kTop},
    {"gbp", kOtherKind, kBottom},   {"crc", kOtherKind, kTop},      {"crs", kOtherKind, kBottom},
    {"ast", kOtherKind, kTop},      {"asb", kOtherKind, kBottom},
};

// Files that are no layer whatever their name says: pictures, documents,
// job scripts, design files.
const std::string_view kNotLayers[] = {"png", "jpg", "jpeg", "gif", "svg", "pdf", "ps", "html",
                                       "htm", "json", "md", "zip", "csv", "pos", "rpt", "pcs",
                                       "xml", "log", "kicad_pcb", "brd", "sch", "bak"};

// A word made of known words ("topmask", "boardoutline", "bottomsoldermask")
// is read as those words; words of one letter never join.
bool split_compound(std::string_view text, std::vector<std::string_view>& parts) {
  if (text.empty()) return true;
  for (size_t n = text.size(); n >= 2; --n) {
    if (find_word(text.substr(0, n)) == nullptr) continue;
    parts.push_back(text.substr(0, n));
    if (split_compound(text.substr(n), parts)) return true;
    parts.pop_back();
  }
  return false;
}

// The words of a name, lower case: split at every character that is not a
// letter or digit and where a capital follows a small letter ("StopTop").
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : '.';
    bool camel = i > 0 && is_upper(c) && is_lower(name[i - 1]);
    if (!is_alnum(c) || camel) {
      if (!word.empty()) words.push_back(lower(word));
      word.clear();
    }
    if (is_alnum(c)) word += c;
  }
  std::vector<std::string> split;
  for (const std::string& w : words) {
    std::vector<std::string_view> parts;
    if (find_word(w) == nullptr && w.size() > 3 && w.size() <= 40 && split_compound(w, parts)) {
      for (std::string_view part : parts) split.emplace_back(part);
    } else {
      split.push_back(w);
    }
  }
  return split;
}

struct NameSays {
  Kind kind = kNoKind;
  Side side = kNoSide;
};

NameSays read_name(std::string_view name) {
  NameSays says;
  std::string low = lower(name);
  size_t dot = low.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : low.substr(dot + 1);
  for (std::string_view not_layer : kNotLayers)
    if (ext == not_layer) return {kOtherKind, kNoSide};
  const Extension* by_ext = nullptr;
  for (const Extension& e : kExtensions)
    if (e.text == ext) by_ext = &e;

  std::vector<std::string> words = name_words(name);
  bool kinds[kOtherKind + 1] = {};
  bool sides[3] = {};
  bool letter_sides[3] = {};  // "f" or "b", which a side word overrules ("b.StopTop")
  bool layer_word = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const Word* next = i + 1 < words.size() ? find_word(words[i + 1]) : nullptr;
    bool kind_follows = next != nullptr && next->kind != kNoKind;
    if (w == "f" || w == "b") {
      if (kind_follows) letter_sides[w == "f" ? kTop : kBottom] = true;
      continue;
    }
    if (w == "solder" && next != nullptr && next->kind == kMaskKind) continue;
    // The extension speaks through the extension table, not as a word.
    if (by_ext != nullptr && i + 1 == words.size() && w == ext) continue;
    const Word* word = find_word(w);
    if (word == nullptr) continue;
    kinds[word->kind] = true;
    sides[word->side] = true;
    if (w == "layer") layer_word = true;
  }
  if (!sides[kTop] && !sides[kBottom]) {
    sides[kTop] = letter_sides[kTop];
    sides[kBottom] = letter_sides[kBottom];
  }
  int kind_count = 0;
  for (int k = kOutlineKind; k < kOtherKind; ++k)
    if (kinds[k]) says.kind = static_cast<Kind>(k), ++kind_count;
  if (kinds[kOtherKind]) says.kind = kOtherKind;
  else if (kind_count > 1) says.kind = kOtherKind;  // words that disagree decide nothing
  if (sides[kTop] != sides[kBottom]) says.side = sides[kTop] ? kTop : kBottom;
  if (says.kind == kNoKind && by_ext != nullptr) says.kind = by_ext->kind;
  if (says.side == kNoSide && by_ext != nullptr && !(sides[kTop] && sides[kBottom]))
    says.side = by_ext->side;
  if (says.kind == kNoKind && layer_word && says.side != kNoSide) says.kind = kCopperKind;
  return says;
}

// The layer a name says, or -1; `side_only` is set for a name that gives a
// side and no kind ("top.gbr", gEDA's "board.front.gbr").
int named_layer(std::string_view name, bool& side_only) {
  side_only = false;
  NameSays says = read_name(name);
  switch (says.kind) {
    case kOutlineKind: return kOutline;
    case kDrillKind: return kDrill;
    case kMaskKind:
      return says.side == kTop ? kTopMask : says.side == kBottom ? kBottomMask : -1;
    case kCopperKind:
      return says.side == kTop ? kTopCopper : says.side == kBottom ? kBottomCopper : -1;
    case kNoKind:
      side_only = says.side != kNoSide;
      return says.side == kTop ? kTopCopper : says.side == kBottom ? kBottomCopper : -1;
    case kOtherKind: break;
  }
  return -1;
}

// ---- What a file says ----------------------------------------------------

// The default names of the new files, which are never sources.
const std::string_view kDefaultOutputs[] = {"outline_poly.gbr", "holes.gbr", "top_smask_poly.gbr",
                                            "bottom_smask_poly.gbr"};

// A file written by this program: its default names, a drilled copy (which
// keeps the layer's name, "b_drilled.topmask.gbr"), or a named output.
bool program_output_name(const std::string& path, const std::string& name,
                         const std::vector<std::string>& outputs) {
  std::string low = lower(name);
  if (low.find("_drilled") != std::string::npos) return true;
  for (std::string_view output : kDefaultOutputs)
    if (low == output) return true;
  for (const std::string& output : outputs)
    if (host_path(output) == host_path(path + name)) return true;
  return false;
}

// The text after `key` in a line that carries an X2 attribute: as an
// extended command ("%TF.FileFunction,Copper,L1,Top*%") or as the comment
// some exporters write instead ("G04 #@! TF.FileFunction,...*", or in a drill
// file "; #@! TF.FileFunction,...").
bool attribute_value(std::string_view line, std::string_view key, std::string& value) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  std::string_view before = line.substr(0, at);
  if (before != "%") {
    if (begins_with(before, "G04")) before.remove_prefix(3);
    else if (begins_with(before, ";")) before.remove_prefix(1);
    else return false;
    while (!before.empty() && before.front() == ' ') before.remove_prefix(1);
    if (!begins_with(before, "#@!")) return false;
    before.remove_prefix(3);
    for (char c : before)
      if (c != ' ') return false;
  }
  std::string_view rest = line.substr(at + key.size());
  value = lower(rest.substr(0, rest.find('*')));
  return true;
}

std::vector<std::string> fields(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    out.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// The layer a file function names. Where the polarity matters it must fit:
// a mask drawn positive shows the mask itself, not its openings, and copper
// drawn negative shows where copper is not.
int function_layer(const std::string& function, const std::string& polarity, bool& non_plated) {
  std::vector<std::string> f = fields(function);
  non_plated = f[0] == "nonplated";
  if (f[0] == "profile") return kOutline;
  if (f[0] == "plated" || f[0] == "nonplated") return kDrill;
  if (f[0] == "soldermask" && f.size() > 1 && polarity != "positive") {
    if (f[1] == "top") return kTopMask;
    if (f[1] == "bot") return kBottomMask;
  }
  if (f[0] == "copper" && f.size() > 2 && polarity != "negative") {
    if (f[2] == "top") return kTopCopper;
    if (f[2] == "bot") return kBottomCopper;
  }
  return kOtherLayer;
}

// Lines that only an Excellon file begins with: the header start, units,
// a tool, or the commands some exporters open a file without header with.
bool excellon_start(std::string_view line) {
  if (begins_with(line, "M48") || begins_with(line, "INCH") || begins_with(line, "METRIC") ||
      (line.size() > 1 && line[0] == 'T' && line[1] >= '0' && line[1] <= '9'))
    return true;
  if (contains(line, "*")) return false;  // a Gerber data block
  for (std::string_view code : {"G90", "G05", "G81", "M71", "M72", "FMAT"})
    if (begins_with(line, code)) return true;
  return false;
}

// Only the head of a file is read: attributes stand in the header.
constexpr size_t kHeadBytes = 8192;

// Reads the head of a file for what it says about itself. A Gerber file is
// read as its commands, so its attributes are found whatever its line ends
// (one line for the whole file, several commands on a line); an Excellon file
// as its lines, which its commands are.
void read_file_facts(const std::string& path, FileFacts& facts, bool commands) {
  InputFile in;
  if (!open_source(path + facts.name, in)) return;
  in.commands = commands;
  std::string_view line;
  size_t read = 0;
  bool first = true;
  bool star = false;
  std::string function, polarity;
  while (read < kHeadBytes && read_line(in, line)) {
    read += line.size() + 1;
    if (line.find('\0') != std::string_view::npos) return;  // not a text file
    if (contains(line, "by Quorlan Version") && begins_with(line, "G04")) {
      facts.excluded = true;
      return;
    }
    std::string value;
    if (function.empty() && attribute_value(line, "TF.FileFunction,", value)) function = value;
    if (polarity.empty() && attribute_value(line, "TF.FilePolarity,", value)) polarity = value;
    if (contains(line, "*")) star = true;
    if (first && !line.empty() && line[0] != ';' && line != "%") {
      first = false;
      facts.excellon = excellon_start(line);
    }
  }
  facts.gerber = !facts.excellon && star;
  if (!function.empty()) facts.attribute = function_layer(function, polarity, facts.non_plated);
}

void read_file_facts(const std::string& path, FileFacts& facts) {
  read_file_facts(path, facts, false);
  if (facts.gerber && facts.attribute == -1) {
    facts = FileFacts{facts.name};
    read_file_facts(path, facts, true);
  }
}

bool fits_content(int layer, const FileFacts& facts) {
  return layer == kDrill ? facts.excellon : facts.gerber;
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

}  // namespace

// ---- The recogniser ------------------------------------------------------

std::vector<FileFacts> read_folder_facts(const std::string& path,
                                         const std::vector<std::string>& outputs) {
  std::vector<FileFacts> folder;
  for (const std::string& name : list_folder(path)) {
    if (name.empty() || name[0] == '.') continue;
    FileFacts facts;
    facts.name = name;
    facts.excluded = program_output_name(path, name, outputs);
    if (!facts.excluded) read_file_facts(path, facts);
    folder.push_back(facts);
  }
  return folder;
}

LayerFiles recognise_layer(SourceLayer layer, const std::vector<FileFacts>& folder) {
  const int wanted = static_cast<int>(layer);
  LayerFiles found;
  std::vector<const FileFacts*> chosen;
  auto take = [&](Evidence by, auto&& says) {
    if (!chosen.empty()) return;
    for (const FileFacts& facts : folder)
      if (!facts.excluded && fits_content(wanted, facts) && says(facts)) chosen.push_back(&facts);
    if (!chosen.empty()) found.by = by;
  };
  take(Evidence::kAttribute, [&](const FileFacts& f) { return f.attribute == wanted; });
  take(Evidence::kName, [&](const FileFacts& f) {
    bool side_only = false;
    return f.attribute < 0 && named_layer(f.name, side_only) == wanted && !side_only;
  });
  take(Evidence::kName, [&](const FileFacts& f) {
    bool side_only = false;
    return f.attribute < 0 && named_layer(f.name, side_only) == wanted && side_only;
  });
  if (layer == SourceLayer::kDrill) {
    take(Evidence::kContent, [&](const FileFacts& f) {
      bool side_only = false;
      return f.attribute < 0 && named_layer(f.name, side_only) < 0 &&
             read_name(f.name).kind != kOtherKind;
    });
  }
  for (const FileFacts* facts : chosen) found.files.push_back(facts->name);
  if (layer == SourceLayer::kDrill && chosen.size() == 2) {
    std::string plated, unplated;
    if (drill_pair(found.files, plated, unplated)) {
      found.files = {plated, unplated};
      found.pair = true;
    } else if (found.by == Evidence::kAttribute && chosen[0]->non_plated != chosen[1]->non_plated) {
      if (chosen[0]->non_plated) std::swap(found.files[0], found.files[1]);
      found.pair = true;
    }
  }
  return found;
}

std::vector<std::string> layer_candidates(SourceLayer layer, const std::vector<std::string>& names) {
  const int wanted = static_cast<int>(layer);
  std::vector<std::string> sure, side_only_names;
  for (const std::string& name : names) {
    if (name.empty() || name[0] == '.' || program_output_name("", name, {})) continue;
    bool side_only = false;
    if (named_layer(name, side_only) != wanted) continue;
    (side_only ? side_only_names : sure).push_back(name);
  }
  return sure.empty() ? side_only_names : sure;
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

const char* default_layer_name(SourceLayer layer) {
  static const char* const kNames[] = {"board_outline.grb",      "drill_file.drl",
                                       "top_solder_mask.grb",    "bottom_solder_mask.grb",
                                       "top_copper.grb",         "bottom_copper.grb"};
  return kNames[static_cast<int>(layer)];
}

const char* layer_title(SourceLayer layer) {
  static const char* const kTitles[] = {"outline",    "drill",         "top mask",
                                        "bottom mask", "top copper", "bottom copper"};
  return kTitles[static_cast<int>(layer)];
}

const char* evidence_title(Evidence by) {
  switch (by) {
    case Evidence::kDefaultName: return "default name";
    case Evidence::kAttribute: return "attribute";
    case Evidence::kName: return "name";
    case Evidence::kContent: return "content";
    case Evidence::kNone: break;
  }
  return "";
}
