/*
 * Holds the usage screen and the single path by which the program ends early. print_usage_and_exit
 * prints the usage text and hands its exit code to end_process. end_process flushes standard
 * output, then calls the hook set through set_end_process_hook if there is one, and otherwise
 * calls std::exit.
 */
#include "app/exit.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kUsage =
    "\n\n"
    "  usage: Quorlan [switches/commands]\n"
    "  valid switches:\n"
    "\n"
    "      SPspath    Change the source path to spath              {default = NULL}\n"
    "      S1fname    Change outline source file name to fname     {default = board_outline.grb}\n"
    "      S2fname    Change drill source file name to fname       {default = drill_file.drl}\n"
    "      S3fname    Change top mask source file name to fname    {default = top_solder_mask.grb}\n"
    "      S4fname    Change bottom mask source file name to fname {default = bottom_solder_mask.grb}\n"
    "\n"
    "      N1fname    Change new outline file name to fname        {default = outline_poly.gbr}\n"
    "      N2fname    Change new drills file name to fname         {default = holes.gbr}\n"
    "      N3fname    Change new top mask file name to fname       {default = top_smask_poly.gbr}\n"
    "      N4fname    Change new bottom mask file name to fname    {default = bottom_smask_poly.gbr}\n"
    "                   -- Note: an empty fname will skip file creation --\n"
    "\n"
    "      Csname     Run command script sname {default extension = \".PCS\"\n"
    "\n"
    "      Dfnam.ext  Create \"fnam_drilled.ext\" using the drill data to make cutouts (32 files max}\n"
    "                 If the current offsets are not both zero, \"fnam_driledOfn.ext\" is created\n"
    "\n"
    "      End        End the current command script {NoOp in command line}\n"
    "\n"
    "      Ox.xx,y.yy Offset the following drilled files by x.xx, y.yy {default = (0,0)}\n"
    "\n"
    "      Rx.xx,y,yy Relative Offset, Add x.xx, y.yy to the current offset\n"
    "\n"
    "      Xd.ddd     Exclude d.ddd dia holes from all outputs (multiple entries allowed)\n"
    "\n"
    "      H | ?      Help - this screen\n"
    "\n";

// Null until set_end_process_hook stores one; while null, end_process goes straight to std::exit.
EndProcessHook end_process_hook = nullptr;

}  // namespace

void print_usage_and_exit(int exit_code) {
  std::printf("%s", kUsage);
  // Ends through end_process rather than std::exit, so an installed hook also sees the help exit.
  end_process(exit_code);
}

void set_end_process_hook(EndProcessHook hook) { end_process_hook = hook; }

void end_process(int exit_code) {
  // Flushed before the hook runs, because a hook that takes over never reaches std::exit.
  std::fflush(stdout);
  if (end_process_hook != nullptr) end_process_hook(exit_code);
  // Reached directly when no hook is installed.
  std::exit(exit_code);
}
