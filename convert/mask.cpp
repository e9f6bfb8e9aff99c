#include "convert/mask.h"

#include "convert/line_driver.h"
#include "convert/outline.h"

namespace {

// The part of a mask before its drawing: the header, copied with the comment
// before the format line, up to the "G90*" line, which is dropped; then the
// lines up to "%LPD*%", of which only aperture definitions and macros are
// kept. Files without those marks start their drawing at the first select or
// coordinate line, which the head hands over (`pending`). On the way it
// learns the mask's format and arc mode, which the board regions are
// written in.
struct MaskHead {
  const JobSettings& job;
  bool past_header = false;
  bool in_definition = false;  // inside a "%AD" or "%AM" statement that spans lines
  GerberFormat format;
  bool format_given = false;
  bool units_given = false;
  bool single_quadrant = false;
  bool refused = false;
  std::string pending;  // the first drawing line, when the drawing starts at one
  bool has_pending = false;
  std::string_view line;  // what replaces the line; no data for nothing
  bool comment = false;

  LineAction look(std::string_view text, bool) {
    line = std::string_view();
    comment = false;
    if (!note_format_line(text, format, format_given, units_given)) refused = true;
    if (begins_with(text, "G74")) single_quadrant = true;
    if (begins_with(text, "G75")) single_quadrant = false;
    if (refused) return LineAction::kEnd;
    // The "G90*" test comes first, so a format line that also holds it gets
    // no comment.
    if (!past_header && contains(text, "G90*")) {
      past_header = true;
      return LineAction::kReplace;
    }
    if (past_header && !in_definition && contains(text, "%LPD*%")) return LineAction::kEnd;
    if (!in_definition && starts_drawing(text)) {
      pending = std::string(text);
      has_pending = true;
      return LineAction::kEnd;
    }
    if (!past_header) {
      if (!contains(text, "%FSLA")) return LineAction::kKeep;
      comment = true;
      line = text;
      return LineAction::kReplace;
    }
    // Definitions are kept wherever they stand; a macro's lines up to its
    // closing '%' with it.
    if (in_definition || begins_with(text, "%AD") || begins_with(text, "%AM")) {
      size_t percents = 0;
      for (char c : text) percents += c == '%';
      if (percents % 2 == 1) in_definition = !in_definition;
      return LineAction::kKeep;
    }
    return LineAction::kReplace;
  }
  void replace(OutputFile& target) const {
    if (comment) put_converted_comment(job, target);
    if (line.data() != nullptr) put_line(target, line);
  }
};

// The drawing replays the mask's openings under clear polarity; its own
// polarity statements would turn parts of it dark again, so they go. "G01"
// prefixes are removed, and "M00*" ends it, or M02 in files without M00.
// Incremental coordinates, a negative, moved or transformed image, step and
// repeat, and a format or units other than the board was written in cannot
// be replayed over the board.
struct MaskDrawing {
  // The format and units the board regions were written in: a statement in
  // the drawing may not change them.
  GerberFormat format;
  std::string_view kept{};  // what replaces the line: nothing, or the line without "G01"
  bool refused = false;

  // Lines starting with X or Y are kept and change nothing: the driver may
  // pass runs of them over.
  bool keeps_coordinate_lines() const { return true; }

  // Most lines are coordinates and flashes, kept as they are; only M, % and
  // G lines are ever more than kept.
  [[gnu::always_inline]] LineAction look(std::string_view line, bool) {
    if (!line.empty() && line[0] != 'M' && line[0] != '%' && line[0] != 'G')
      return LineAction::kKeep;
    return look_other(line);
  }

  [[gnu::noinline]] LineAction look_other(std::string_view line) {
    kept = std::string_view();
    if (line.empty()) return LineAction::kKeep;
    if (begins_with(line, "M00*") || begins_with(line, "M02")) return LineAction::kEnd;
    if (begins_with(line, "%LP")) return LineAction::kReplace;
    if (begins_with(line, "G91") || line[0] == '%' || begins_with(line, "G70") ||
        begins_with(line, "G71")) {
      GerberFormat stated = format;
      bool given = false;
      if (begins_with(line, "G91") || !note_format_line(line, stated, given, given) ||
          !same_numbers(stated, format)) {
        refused = true;
        return LineAction::kEnd;
      }
    }
    if (!begins_with(line, "G01")) return LineAction::kKeep;
    kept = line.substr(3);
    return LineAction::kReplace;
  }

  void replace(OutputFile& target) const {
    if (kept.data() != nullptr) put_line(target, kept);
  }
};

}  // namespace

ConversionStatus convert_mask(JobSettings& job, const std::string& mask_source,
                              const std::string& new_name) {
  InputFile mask;
  if (!open_source(mask_source, mask)) return kSourceMissing;
  mask.commands = true;
  InputFile outline;
  if (!open_source(job.outline_source, outline)) return kSourceMissing;
  outline.commands = true;
  return write_new_file(job, new_name, [&](OutputFile& target) {
    MaskHead head{job, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    if (!drive_lines(mask, target, head)) return kPrematureEof;
    if (head.refused) return kParseError;
    // A mask that states no format is read in the original exporter's, and
    // the board is written so: the new file says it, as viewers do not all
    // take that format by themselves.
    if (!head.format_given) {
      put_converted_comment(job, target);
      put(target, "%FSLAX24Y24*%\n");
    }

    const ConversionStatus regions =
        emit_board_regions(job, outline, head.format, head.single_quadrant, target);
    if (regions != kDone) return regions;
    put_format(target, "\n%s\n\n", "%LPC*%");
    MaskDrawing drawing{head.format};
    bool ended = false;
    if (head.has_pending) {
      const LineAction action = drawing.look(head.pending, false);
      if (action == LineAction::kKeep)
        put_line(target, head.pending);
      else
        drawing.replace(target);
      ended = action == LineAction::kEnd;
    }
    if (!ended && !drive_lines(mask, target, drawing)) return kPrematureEof;
    if (drawing.refused) return kParseError;
    put(target, "\nM00*\nM02*\n");
    return kDone;
  });
}
