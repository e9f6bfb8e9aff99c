// Recognising layers by the names layout programs give their files.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/layer_names.h"
#include "fixtures.h"
#include "test_support.h"

namespace {

using Names = std::vector<std::string>;

struct NameCase {
  const char* exporter;
  Names folder;
  Names outline, drill, top_mask, bottom_mask;
};

// Each exporter's folder is checked against all four source layers, so a name also fails the test
// when it turns up under a layer other than its own, as the copper, silk, paste and drill-map
// files that most listings carry would if they matched. An empty expected list means the layer
// must find nothing at all, and two expected names mean both are to be reported rather than one
// picked.
TEST(LayerNames, EachExporterFolder) {
  const NameCase cases[] = {
      {"KiCad",
       {"b-F_Cu.gbr", "b-B_Cu.gbr", "b-Edge_Cuts.gbr", "b-F_Mask.gbr", "b-B_Mask.gbr",
        "b-F_Paste.gbr", "b.drl", "b-PTH-drl_map.gbr"},
       {"b-Edge_Cuts.gbr"}, {"b.drl"}, {"b-F_Mask.gbr"}, {"b-B_Mask.gbr"}},
      {"KiCad, Protel extensions",
       {"b-F_Cu.gtl", "b-Edge_Cuts.gm1", "b-F_Mask.gts", "b-B_Mask.gbs", "b-PTH.drl"},
       {"b-Edge_Cuts.gm1"}, {"b-PTH.drl"}, {"b-F_Mask.gts"}, {"b-B_Mask.gbs"}},
      {"Eagle",
       {"b.cmp", "b.sol", "b.plc", "b.stc", "b.sts", "b.dim", "b.drd"},
       {"b.dim"}, {"b.drd"}, {"b.stc"}, {"b.sts"}},
      {"Altium, upper case",
       {"B.GTL", "B.GBL", "B.GKO", "B.GTS", "B.GBS", "B.TXT", "B.GTO"},
       {"B.GKO"}, {"B.TXT"}, {"B.GTS"}, {"B.GBS"}},
      {"gEDA",
       {"b.front.gbr", "b.outline.gbr", "b.topmask.gbr", "b.bottommask.gbr",
        "b.plated-drill.cnc"},
       {"b.outline.gbr"}, {"b.plated-drill.cnc"}, {"b.topmask.gbr"}, {"b.bottommask.gbr"}},
      {"OrCAD", {"b.top", "b.bot", "b.smt", "b.smb", "thruhole.tap"},
       {}, {"thruhole.tap"}, {"b.smt"}, {"b.smb"}},
      {"ambiguous: two outlines and two unrelated drill files",
       {"a.gko", "a.gm1", "a.drl", "b.txt"},
       {"a.gko", "a.gm1"}, {"a.drl", "b.txt"}, {}, {}},
      {"names that only end like a layer, or are the ending alone",
       {".gko", "gko", "board.gbr", "mask.gtsx"},
       {}, {}, {}, {}},
      {"drilled copies this program wrote are not sources",
       {"b.topmask.gbr", "b_drilled.topmask.gbr", "b_drilledOf1.topmask.gbr"},
       {}, {}, {"b.topmask.gbr"}, {}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.exporter);
    // Whole vectors are compared, so both the order and the set of names must match, and an extra
    // candidate fails just as a missing one does.
    EXPECT_EQ(layer_candidates(SourceLayer::kOutline, c.folder), c.outline);
    EXPECT_EQ(layer_candidates(SourceLayer::kDrill, c.folder), c.drill);
    EXPECT_EQ(layer_candidates(SourceLayer::kTopMask, c.folder), c.top_mask);
    EXPECT_EQ(layer_candidates(SourceLayer::kBottomMask, c.folder), c.bottom_mask);
  }
}

// drill_pair must report through its two out parameters which candidate holds the plated holes and
// which the non-plated ones, whatever order the two come in and whatever the case of the mark
// ("B-npth.DRL" still counts as non-plated).
TEST(LayerNames, PlatedAndNonPlatedDrillPairs) {
  struct PairCase {
    Names candidates;
    bool pair;
    const char* plated;
    const char* unplated;
  };
  // A pair is refused when the two names belong to different boards ("a-PTH" against "b-NPTH"),
  // when neither is marked non-plated, or when a third candidate is present.
  const PairCase cases[] = {
      {{"b-PTH.drl", "b-NPTH.drl"}, true, "b-PTH.drl", "b-NPTH.drl"},
      {{"b-NPTH.drl", "b.drl"}, true, "b.drl", "b-NPTH.drl"},
      {{"B-npth.DRL", "b.drl"}, true, "b.drl", "B-npth.DRL"},
      {{"b.unplated-drill.cnc", "b.plated-drill.cnc"}, true, "b.plated-drill.cnc",
       "b.unplated-drill.cnc"},
      {{"a-PTH.drl", "b-NPTH.drl"}, false, "", ""},  // two boards
      {{"a.drl", "a.txt"}, false, "", ""},           // both plated
      {{"a-PTH.drl", "a-NPTH.drl", "a.txt"}, false, "", ""},
  };
  for (const PairCase& c : cases) {
    std::string plated, unplated;
    // The first candidate names the failing case, since the expected values alone do not say which
    // row it was.
    EXPECT_EQ(drill_pair(c.candidates, plated, unplated), c.pair) << c.candidates[0];
    // The out parameters are checked only when a pair is expected, so a refused pair may leave
    // them in any state.
    if (c.pair) {
      EXPECT_EQ(plated, c.plated);
      EXPECT_EQ(unplated, c.unplated);
    }
  }
}

// What a folder of exports holds, recognised from the files themselves: the
// file function an exporter writes decides first, then the name, then the
// content; a drill file must read as Excellon and any other layer as Gerber.
const std::string kGerber = "%FSLAX24Y24*%\n%MOIN*%\n%ADD10C,0.010*%\nD10*\nX0Y0D03*\nM02*\n";
// An Excellon header from M48 to % with one tool, then one hit with that tool, so the file reads
// as a drill file by its content.
const std::string kExcellon = "M48\nINCH,TZ\nT1C0.035\n%\nT1\nX010000Y010000\nM30\n";
// Drill files without a header, whose first line is G90.
const std::string kHeaderless = "G90\nM72\nT1C0.035\nX010000Y010000\nM30\n";

// The X2 file function line comes first and the polarity line, only when one is given, second,
// both ahead of the plain Gerber body; with nullptr no polarity is stated at all.
std::string with_function(const std::string& function, const char* polarity = nullptr) {
  std::string head = "%TF.FileFunction," + function + "*%\n";
  if (polarity != nullptr) head += std::string("%TF.FilePolarity,") + polarity + "*%\n";
  return head + kGerber;
}

struct FolderFile {
  const char* name;
  std::string text;
};

// Writes each file into a fresh temporary folder and reads the facts of the whole folder, passing
// the folder with a trailing slash and an empty second argument.
std::vector<FileFacts> folder_of(const std::vector<FolderFile>& files) {
  TempDir dir;
  for (const FolderFile& file : files) dir.write(file.name, file.text);
  return read_folder_facts(dir.path() + "/", {});
}

// The result's by field tells which kind of evidence decided the layer, and its files field lists
// the chosen names in order.
LayerFiles recognise_in(const std::vector<FolderFile>& files, SourceLayer layer) {
  return recognise_layer(layer, folder_of(files));
}

TEST(LayerNames, RecognisedByWhatTheFilesSay) {
  struct Case {
    const char* what;
    std::vector<FolderFile> files;
    SourceLayer layer;
    Evidence by;
    Names found;
  };
  using L = SourceLayer;
  using E = Evidence;
  // The attribute counts wherever it sits: in a % block, in a file without line ends, in a G04
  // "#@!" comment, or after ";" in a drill file. A mask must be drawn negative or state no
  // polarity, and copper must not be negative. In the paired drill case "z.drl" is expected before
  // "a.drl", because the plated file comes first whatever the names' order.
  const Case cases[] = {
      {"X2 attribute over a name", {{"a.gbr", with_function("Profile,NP")}, {"b.gko", kGerber}},
       L::kOutline, E::kAttribute, {"a.gbr"}},
      {"X2 attribute in a file without line ends",
       {{"a.gbr", std::string("G04 x*%FSLAX24Y24*%%TF.FileFunction,Soldermask,Bot*%") +
                      "%TF.FilePolarity,Negative*%%MOIN*%%ADD10C,0.01*%D10*X0Y0D03*M02*"}},
       L::kBottomMask, E::kAttribute, {"a.gbr"}},
      {"X2 attribute as a G04 comment",
       {{"a.gbr", "G04 #@! TF.FileFunction,Soldermask,Top*\n" + kGerber}, {"b.gts", kGerber}},
       L::kTopMask, E::kAttribute, {"a.gbr"}},
      {"bottom mask drawn negative", {{"l3.gbr", with_function("Soldermask,Bot", "Negative")}},
       L::kBottomMask, E::kAttribute, {"l3.gbr"}},
      {"a mask drawn positive shows no openings",
       {{"l3.gbr", with_function("Soldermask,Bot", "Positive")}}, L::kBottomMask, E::kNone, {}},
      {"top copper, not an inner layer",
       {{"l1.gbr", with_function("Copper,L1,Top", "Positive")},
        {"l2.gbr", with_function("Copper,L2,Inr")}},
       L::kTopCopper, E::kAttribute, {"l1.gbr"}},
      {"bottom copper", {{"l4.gbr", with_function("Copper,L4,Bot")}}, L::kBottomCopper,
       E::kAttribute, {"l4.gbr"}},
      {"copper drawn negative is a plane's clearances",
       {{"l4.gbr", with_function("Copper,L4,Bot", "Negative")}}, L::kBottomCopper, E::kNone, {}},
      {"a file function overrules the name", {{"b-F_Mask.gbr", with_function("Paste,Top")}},
       L::kTopMask, E::kNone, {}},
      {"drill attributes pair the plated and the non-plated file, plated first",
       {{"a.drl", "; #@! TF.FileFunction,NonPlated,1,2,NPTH\n" + kExcellon},
        {"z.drl", "; #@! TF.FileFunction,Plated,1,2,PTH\n" + kExcellon}},
       L::kDrill, E::kAttribute, {"z.drl", "a.drl"}},
      {"a Gerber drill drawing is no drill file", {{"b.drd", kGerber}}, L::kDrill, E::kNone, {}},
      {"an Excellon file under any other name", {{"b.pho", kHeaderless}, {"b.gbr", kGerber}},
       L::kDrill, E::kContent, {"b.pho"}},
      {"a Gerber file named like a drill file is no drill", {{"b.txt", kGerber}}, L::kDrill,
       E::kNone, {}},
      {"an Excellon file named like a mask is no mask", {{"b.gts", kExcellon}}, L::kTopMask,
       E::kNone, {}},
      {"several by name: all named", {{"a.gko", kGerber}, {"b_outline.gbr", kGerber}},
       L::kOutline, E::kName, {"a.gko", "b_outline.gbr"}},
      {"a name giving only the side is copper when no name says copper",
       {{"b.front.gbr", kGerber}}, L::kTopCopper, E::kName, {"b.front.gbr"}},
      {"... and loses to one that does", {{"top.gbr", kGerber}, {"b.gtl", kGerber}},
       L::kTopCopper, E::kName, {"b.gtl"}},
      {"what this program wrote is never a source",
       {{"outline_poly.gbr", kGerber}, {"b_drilled.gko", kGerber},
        {"b.gko", "G04 Converted by Quorlan Version 1.13R on Mon Mar 02 14:07:45 2009 *\n" +
                      kGerber}},
       L::kOutline, E::kNone, {}},
  };
  // Both the deciding evidence and the file list are compared, so the right files found by the
  // wrong kind of evidence still fail the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayerFiles found = recognise_in(c.files, c.layer);
    EXPECT_EQ(found.by, c.by);
    EXPECT_EQ(found.files, c.found);
  }
}

// Each name form of the common exporters, alone in a folder: it is that
// layer and no other.
TEST(LayerNames, EachNameForm) {
  using L = SourceLayer;
  // Each name is paired with the one layer it must be recognised as; drill names get headerless
  // Excellon text and all the others plain Gerber, so the content check agrees with the name.
  const std::pair<const char*, L> names[] = {
      {"b_BoardOutline.gbr", L::kOutline}, {"b.Outline", L::kOutline},
      {"profile.gbr", L::kOutline},        {"b-contour.gbr", L::kOutline},
      {"b.border.ger", L::kOutline},       {"b_dimension.gbr", L::kOutline},
      {"b-Mill.gbr", L::kOutline},         {"b.boardoutline.ger", L::kOutline},
      {"soldermask_top.gbr", L::kTopMask}, {"b.StopTop", L::kTopMask},
      {"b.StopBot", L::kBottomMask},       {"b.topmask.gbr", L::kTopMask},
      {"b-B.Mask.gbr", L::kBottomMask},    {"b_solder_mask_back.gbr", L::kBottomMask},
      {"b.mask.component.gbr", L::kTopMask}, {"b-F_Mask.gbr", L::kTopMask},
      {"b.gtl", L::kTopCopper},            {"B.GBL", L::kBottomCopper},
      {"b.cmp", L::kTopCopper},            {"b.sol", L::kBottomCopper},
      {"b_TopLayer.gbr", L::kTopCopper},   {"b_bottom_layer.gbr", L::kBottomCopper},
      {"copper_bottom.gbr", L::kBottomCopper}, {"b-F.Cu.gbr", L::kTopCopper},
      {"b.Drill", L::kDrill},              {"b.xln", L::kDrill},
      {"b.ncd", L::kDrill},                {"b.exc", L::kDrill},
      {"b.nc", L::kDrill},                 {"b.cnc", L::kDrill},
      {"b.tap", L::kDrill},                {"b.txt", L::kDrill},
  };
  // Each name sits alone in its own folder, and every layer from 0 to kLayerCount - 1 is asked
  // about it. Only its own layer may return it, and only on name evidence; every other layer must
  // return an empty list.
  for (const auto& [name, layer] : names) {
    SCOPED_TRACE(name);
    const std::vector<FileFacts> folder =
        folder_of({{name, layer == L::kDrill ? kHeaderless : kGerber}});
    for (int i = 0; i < kLayerCount; ++i) {
      const L other = static_cast<L>(i);
      LayerFiles found = recognise_layer(other, folder);
      // layer_title names the layer being asked in the failure message, since the loop index alone
      // would not say which one failed.
      EXPECT_EQ(found.files, other == layer ? Names{name} : Names{}) << layer_title(other);
      if (other == layer) {
        EXPECT_EQ(found.by, Evidence::kName);
      }
    }
  }
  // Other layers' names are none of these.
  for (const char* name : {"b-F_SilkS.gbr", "b.gto", "b-B_Paste.gbp", "b-PTH-drl_map.gbr",
                           "b_top_silk_layer.gbr", "b.plc", "preview.png"}) {
    SCOPED_TRACE(name);
    // Written with Gerber content, these names of silk, paste, a drill map and an image must be
    // claimed by no layer at all.
    const std::vector<FileFacts> folder = folder_of({{name, kGerber}});
    for (int i = 0; i < kLayerCount; ++i)
      EXPECT_EQ(recognise_layer(static_cast<L>(i), folder).files, Names{});
  }
}

// quorlan --layers: one line per layer, what decided, nothing converted.
TEST(LayerNames, LayersOption) {
  TempDir dir;
  dir.write("b-Edge_Cuts.gbr", kGerber);
  dir.write("b-PTH.drl", kExcellon);
  dir.write("b-NPTH.drl", kExcellon);
  dir.write("b.gts", kGerber);
  dir.write("old.gts", kGerber);
  dir.write("l1.gbr", with_function("Copper,L1,Top"));
  dir.write("b.pho", kHeaderless);
  dir.write("outline_poly.gbr", kGerber);  // an earlier run's, never a source
  // The two ".drl" files are reported as one pair, PTH first, and the two top mask names as
  // "several, none used". "l1.gbr" wins top copper by its attribute although no name says copper.
  // "b.pho" reads as Excellon but is not listed, because names already decided the drill layer.
  RunResult run = run_quorlan(dir.path(), {"--layers"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.output,
            "outline        \"b-Edge_Cuts.gbr\" (name)\n"
            "drill          \"b-PTH.drl\" and \"b-NPTH.drl\" (name)\n"
            "top mask       several, none used: \"b.gts\", \"old.gts\" (name)\n"
            "bottom mask    none found\n"
            "top copper     \"l1.gbr\" (attribute)\n"
            "bottom copper  none found\n");
  // The report alone is produced: the drill conversion's output file must not be written.
  EXPECT_FALSE(dir.exists("holes.gbr"));

  // The original exporter's names decide where they are there; a drill file
  // known only by its content is named so.
  TempDir job;
  for (const char* name : {"board_outline.grb", "top_solder_mask.grb", "top_copper.grb"})
    job.write(name, kGerber);
  job.write("b.gko", kGerber);
  job.write("b.pho", kHeaderless);
  // With "-h" ahead of "--layers" the first option decides, so the check only asks that no
  // "(default name)" line appears.
  run = run_quorlan(job.path(), {"-h", "--layers"});  // the first option counts
  EXPECT_EQ(run.output.find("(default name)"), std::string::npos);
  run = run_quorlan(job.path(), {"--layers"});
  // The default-named files beat "b.gko" for the outline. No default drill file is present, so
  // "b.pho" is chosen on its content.
  EXPECT_EQ(run.output,
            "outline        \"board_outline.grb\" (default name)\n"
            "drill          \"b.pho\" (content)\n"
            "top mask       \"top_solder_mask.grb\" (default name)\n"
            "bottom mask    none found\n"
            "top copper     \"top_copper.grb\" (default name)\n"
            "bottom copper  none found\n");
}

// The boards from other layout programs carry a manifest that says which file
// is which layer: recognition must find exactly those.
std::string foreign_dir() {
  // An empty string means the folder could not be opened, and the test that calls this skips in
  // that case.
  std::string dir = QUORLAN_FOREIGN;
  if (DIR* d = opendir(dir.c_str())) {
    closedir(d);
    return dir;
  }
  return "";
}

// Names that start with a dot are left out, so ".", ".." and hidden files are dropped. The list is
// sorted, and a folder that cannot be opened gives an empty list.
Names folder_names(const std::string& dir) {
  Names names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Only board folders that hold a manifest.json count as cases; any other folder is passed over and
// not counted.
TEST(LayerNames, ForeignBoardsMatchTheirManifests) {
  const std::string root = foreign_dir();
  if (root.empty()) GTEST_SKIP() << "the boards of other layout programs (../shared/foreign) are not on this machine";
  int boards = 0;
  for (const std::string& board : folder_names(root)) {
    std::ifstream manifest(root + "/" + board + "/manifest.json");
    if (!manifest) continue;
    ++boards;
    SCOPED_TRACE(board);
    std::stringstream text;
    text << manifest.rdbuf();
    // Nested objects (a layer's "options") are dropped first, so that each
    // layer is one flat object.
    const std::string json =
        std::regex_replace(text.str(), std::regex("\"options\"\\s*:\\s*\\{[^{}]*\\}"), "\"options\": 0");
    // Each layer object names its file, side and type; the order of the keys varies.
    Names outline, drill, top_mask, bottom_mask;
    // A layer object is taken to be any brace pair that contains a "name" key and holds no nested
    // braces. This only matches whole layers because the options objects were flattened just
    // before.
    std::regex object("\\{[^{}]*\"name\"[^{}]*\\}");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), object);
         it != std::sregex_iterator(); ++it) {
      std::string layer = it->str();
      std::smatch m;
      // The key's string value is captured from the current layer object, or an empty string when
      // the key is absent or its value is not a string. The match m is shared, so each value is
      // copied out as it is returned.
      auto field = [&](const char* key) {
        std::regex r(std::string("\"") + key + "\"\\s*:\\s*\"([^\"]*)\"");
        return std::regex_search(layer, m, r) ? m[1].str() : std::string();
      };
      std::string name = field("name"), type = field("type"), side = field("side");
      // Any type other than these four is ignored, and so is a soldermask whose side is neither
      // "top" nor "bottom".
      if (type == "outline") outline.push_back(name);
      if (type == "drill") drill.push_back(name);
      if (type == "soldermask" && side == "top") top_mask.push_back(name);
      if (type == "soldermask" && side == "bottom") bottom_mask.push_back(name);
    }
    // The manifest lists are sorted, and folder_names hands layer_candidates a sorted listing too,
    // so the two orders can be compared directly.
    for (Names* names : {&outline, &drill, &top_mask, &bottom_mask}) std::sort(names->begin(), names->end());
    const Names folder = folder_names(root + "/" + board);
    EXPECT_EQ(layer_candidates(SourceLayer::kOutline, folder), outline);
    EXPECT_EQ(layer_candidates(SourceLayer::kDrill, folder), drill);
    EXPECT_EQ(layer_candidates(SourceLayer::kTopMask, folder), top_mask);
    EXPECT_EQ(layer_candidates(SourceLayer::kBottomMask, folder), bottom_mask);
  }
  // At least three boards with manifests must have been checked, so a folder emptied of boards
  // cannot pass.
  EXPECT_GE(boards, 3);
}

// A bare run in a folder of exports finds each source that no S command
// named and whose default file is absent; the files convert as they would
// under the default names.
TEST(LayerNames, BareRunFindsTheLayers) {
  // These are the four "created" lines printed when every stage of a run converts.
  const std::string created =
      "\n\n     outline_poly.gbr created\n     holes.gbr created"
      "\n     top_smask_poly.gbr created\n     bottom_smask_poly.gbr created";
  {
    TempDir dir;
    dir.write("b-Edge_Cuts.gbr", kOutlineSource);
    dir.write("b.drl", kDrillSource);
    dir.write("b-F_Mask.gbr", kMaskSource);
    dir.write("b-B_Mask.gbr", kMaskSource);
    dir.write("b-F_Cu.gbr", kCopperSource);
    // Every default file is absent here, so each of the four sources is announced as found before
    // the conversions start. The copper file "b-F_Cu.gbr" gets no line of its own.
    RunResult run = run_quorlan(dir.path(), {});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + "\n  Outline source found: \"b-Edge_Cuts.gbr\"" +
                  "\n  Drill source found: \"b.drl\"" +
                  "\n  Top mask source found: \"b-F_Mask.gbr\"" +
                  "\n  Bottom mask source found: \"b-B_Mask.gbr\"" + created + summary(4));
    // The found files must convert to exactly the output the default-named sources give.
    EXPECT_EQ(dir.read("outline_poly.gbr"), kOutlineExpected);
    EXPECT_EQ(dir.read("holes.gbr"), kDrillExpected);
    EXPECT_EQ(dir.read("top_smask_poly.gbr"), kMaskExpected);
  }
  {
    // Under a source path, in upper case; an S command keeps its own name,
    // found or not, and a default file that is there is used as ever.
    TempDir dir;
    dir.write("board_outline.grb", kOutlineSource);
    ASSERT_EQ(::mkdir(dir.file("cam").c_str(), 0777), 0);
    dir.write("cam/B.GKO", kOutlineSource);
    dir.write("cam/B.TXT", kDrillSource);
    dir.write("cam/B.GTS", kMaskSource);
    dir.write("cam/B.GBS", kMaskSource);
    // "SPcam/" sets the source path, "S3" names the top mask and "S1" names the outline, leaving
    // only the drill and the bottom mask to be looked for under "cam/". Since "none.gts" is
    // missing, the top mask stage warns and does not fall back to "cam/B.GTS".
    RunResult run = run_quorlan(dir.path(), {"SPcam/", "S3none.gts", "S1../board_outline.grb"});
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + "\n  Source path changed to \"cam/\"" +
                  "\n  Top mask source changed to \"none.gts\"" +
                  "\n  Outline source changed to \"../board_outline.grb\"" +
                  "\n  Drill source found: \"cam/B.TXT\"" +
                  "\n  Bottom mask source found: \"cam/B.GBS\"" +
                  "\n\n     outline_poly.gbr created\n     holes.gbr created" +
                  "\n\nWarning: mask file \"cam/none.gts\" not found, \"top_smask_poly.gbr\" not "
                  "created.\n" +
                  "\n     bottom_smask_poly.gbr created" + summary(3));
  }
  {
    // A job script beside an Altium drill file: only the file that reads
    // like a drill file is a drill source.
    TempDir dir;
    dir.write("b.txt", std::string(";comment\n") + kDrillSource);
    dir.write("job.txt", "N1\nN3\nN4\n");
    // The script's N lines skip the outline and both masks. The drill source is announced only
    // after the script is done, and "job.txt" is not taken for it despite its ".txt" name.
    RunResult run = run_quorlan(dir.path(), {"Cjob.txt"});
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + running("job.txt", 1) + kSkipOutline + kSkipTop + kSkipBottom +
                  done("job.txt") + "\n  Drill source found: \"b.txt\"" +
                  "\n     holes.gbr created" + summary(1));
  }
  {
    // OrCAD's ".drd" is a Gerber drawing of the holes, its ".tap" the drill
    // file: the content decides.
    TempDir dir;
    // "b.drd" holds only Gerber comments, so it is no drill source despite its name, while
    // "thruhole.tap", opening with "%" before the Excellon text, is taken as one.
    dir.write("b.drd", "*\nG04 Mass Parameters ***\n*\n");
    dir.write("thruhole.tap", std::string("%\n") + kDrillSource);
    RunResult run = run_quorlan(dir.path(), {"N1", "N3", "N4"});
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + kSkipOutline + kSkipTop + kSkipBottom +
                  "\n  Drill source found: \"thruhole.tap\"" + "\n     holes.gbr created" +
                  summary(1));
  }
  {
    // Two outlines: both are named, neither is used, and the outline's own
    // warning follows.
    TempDir dir;
    // Both outlines are named and neither is used, so the outline stage then warns about the
    // default "board_outline.grb" as if nothing had been found.
    dir.write("a.gko", kOutlineSource);
    dir.write("a.gm1", kOutlineSource);
    RunResult run = run_quorlan(dir.path(), {"N2", "N3", "N4"});
    EXPECT_EQ(mask_elapsed(run.output),
              banner() + kSkipDrill + kSkipTop + kSkipBottom +
                  "\n  Several outline sources found: \"a.gko\", \"a.gm1\", none used" +
                  "\n\nWarning: outline file \"board_outline.grb\" not found, \"outline_poly.gbr\" "
                  "not created.\n" +
                  summary(0));
  }
}

// KiCad writes the plated and the non-plated holes to two files: found
// together, they are one drill source, the second file's tools numbered
// after the first's, for the holes file and the drilled copies alike.
TEST(LayerNames, PlatedAndNonPlatedDrillFilesAreOneSource) {
  // Two tools, 0.125 and 0.035, in a file separate from the plated one. Merged after the plated
  // file's apertures, which end at D11, they become D12 and D13 in the holes file.
  const std::string unplated =
      "M48\nINCH,LZ\nT1C0.125\nT2C0.035\n%\nG90\nT1\nX030000Y030000\nT2\nX040000Y040000\nM30\n";
  // The insert goes right after the first occurrence of the anchor. A missing anchor is reported
  // and leaves the text unchanged, so the later comparison still shows where the two differ.
  auto with = [](std::string text, const std::string& after, const std::string& insert) {
    size_t at = text.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    return at == std::string::npos ? text : text.insert(at + after.size(), insert);
  };
  std::string holes = with(kDrillExpected, "%ADD11C,0.040000*%\n",
                           "%ADD12C,0.125000*%\n%ADD13C,0.035000*%\n");
  holes = with(holes, "X020000Y010000D03*\n",
               "\nG54D12*\nX030000Y030000D03*\n\nG54D13*\nX040000Y040000D03*\n");
  TempDir dir;
  dir.write("b-PTH.drl", kDrillSource);
  dir.write("b-NPTH.drl", unplated);
  RunResult run = run_quorlan(dir.path(), {"N1", "N3", "N4"});
  EXPECT_EQ(mask_elapsed(run.output),
            banner() + kSkipOutline + kSkipTop + kSkipBottom +
                "\n  Drill sources found: \"b-PTH.drl\" and \"b-NPTH.drl\"" +
                "\n     holes.gbr created" + summary(1));
  EXPECT_EQ(dir.read("holes.gbr"), holes);

  // A suppressed diameter leaves out the tools of both files that have it.
  run = run_quorlan(dir.path(), {"N1", "N3", "N4", "X0.035"});
  std::string suppressed = holes;
  for (const char* gone : {"%ADD10C,0.035000*%\n", "%ADD13C,0.035000*%\n",
                           "\nG54D10*\nX012345Y023456D03*\nX013345Y023456D03*\n",
                           "\nG54D13*\nX040000Y040000D03*\n"}) {
    size_t at = suppressed.find(gone);
    // The assertion stops the test before erase could be given npos for a piece that was not
    // found.
    ASSERT_NE(at, std::string::npos) << gone;
    suppressed.erase(at, std::string(gone).size());
  }
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(dir.read("holes.gbr"), suppressed);
}

}  // namespace
