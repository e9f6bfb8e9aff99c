#include "commands/interpreter.h"

#include <cmath>
#include <cstdio>

#include "app/exit.h"
#include "commands/scripts.h"
#include "convert/coords.h"

namespace {

constexpr unsigned kMaxDrilledCopies = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void trim_blanks(std::string& text) {
  size_t first = 0;
  while (first < text.size() && is_blank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && is_blank(text[last - 1])) --last;
  text = text.substr(first, last - first);
}

// Two numbers as "%lf%*c%lf" reads them: a number, any one character, a
// number. Both must be finite: an infinite or undefined offset cannot move a
// coordinate and would never compare equal to another.
bool parse_pair(const std::string& argument, Offset& pair) {
  double x = 0.0;
  double y = 0.0;
  if (std::sscanf(argument.c_str(), "%lf%*c%lf", &x, &y) != 2 || !std::isfinite(x) ||
      !std::isfinite(y))
    return false;
  pair = {x, y};
  return true;
}

void print_offset_suffix(const Offset& offset) {
  if (!is_zero_offset(offset)) std::printf(" with offset (%1.3lf,%1.3lf)", offset.x, offset.y);
}

// The value of an S or N command: everything after the selector. Names are
// held whole at any length rather than cut at 255 characters, so a long path
// still names the file the user meant.
std::string selector_value(const std::string& text) {
  return text.size() > 2 ? text.substr(2) : std::string();
}

// Upper case in the C locale, whatever locale the host would use.
char upper_case(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_case(a[i]) != upper_case(b[i])) return false;
  return true;
}

// S1 to S4 and SP (also Sp): the value follows the selector unchanged.
int set_source(JobSettings& job, const std::string& text) {
  struct Source {
    char select;
    std::string JobSettings::*field;
    const char* changed;
  };
  static const Source kSources[] = {
      {'1', &JobSettings::outline_source, "\n  Outline source changed to \"%s\""},
      {'2', &JobSettings::drill_source, "\n  Drill source changed to \"%s\""},
      {'3', &JobSettings::top_mask_source, "\n  Top mask source changed to \"%s\""},
      {'4', &JobSettings::bottom_mask_source, "\n  Bottom mask source changed to \"%s\""},
      {'P', &JobSettings::source_path, "\n  Source path changed to \"%s\""},
  };
  char select = upper_case(text[1]);  // '\0' for a bare S
  for (const Source& source : kSources) {
    if (source.select != select) continue;
    std::string value = selector_value(text);
    // The path ends in a separator so a name can follow it directly. A slash
    // ends it as well as a backslash does, since this host opens both alike;
    // otherwise the backslash is added, as jobs written for Windows expect.
    if (select == 'P' && !value.empty() && value.back() != '\\' && value.back() != '/')
      value += '\\';
    job.*source.field = value;
    if (select != 'P') job.sources_named |= 1u << (select - '1');
    std::printf(source.changed, value.c_str());
    return kCommandDone;
  }
  std::printf("\n\n Invalid source name select \"%s\", ignored\n", text.c_str());
  return kCommandIgnored;
}

int set_target(JobSettings& job, const std::string& text) {
  struct Target {
    std::string JobSettings::*field;
    const char* changed;
    const char* skipped;
  };
  static const Target kTargets[] = {
      {&JobSettings::new_outline, "\n  New outline changed to \"%s\"",
       "\n  -- Outline creation skipped --"},
      {&JobSettings::new_drills, "\n  New drills changed to \"%s\"",
       "\n  -- Drill file creation skipped --"},
      {&JobSettings::new_top_mask, "\n  New top mask changed to \"%s\"",
       "\n  -- Top mask file creation skipped --"},
      {&JobSettings::new_bottom_mask, "\n  New bottom mask changed to \"%s\"",
       "\n  -- Bottom mask file creation skipped --"},
  };
  char select = text[1];  // '\0' for a bare N
  if (select < '1' || select > '4') {
    std::printf("\n\n Invalid target name select \"%s\", ignored\n", text.c_str());
    return kCommandIgnored;
  }
  const Target& target = kTargets[select - '1'];
  std::string value = selector_value(text);
  job.*target.field = value;
  if (value.empty())
    std::printf("%s", target.skipped);
  else
    std::printf(target.changed, value.c_str());
  return kCommandDone;
}

int set_offset(JobSettings& job, const std::string& argument, const std::string& text) {
  Offset offset;
  if (!parse_pair(argument, offset)) {
    std::printf("\n\n  Bad offset \"%s\" ignored\n", text.c_str());
    return kCommandIgnored;
  }
  job.offset = offset;
  std::printf("\n  Data Offset (%1.3lf, %1.3lf)", offset.x, offset.y);
  return kCommandDone;
}

// A move that would leave the offset infinite is refused like a bad number.
int move_offset(JobSettings& job, const std::string& argument, const std::string& text) {
  Offset delta;
  if (!parse_pair(argument, delta) || !std::isfinite(job.offset.x + delta.x) ||
      !std::isfinite(job.offset.y + delta.y)) {
    std::printf("\n\n  Bad relative offset \"%s\" ignored\n", text.c_str());
    return kCommandIgnored;
  }
  job.offset.x += delta.x;
  job.offset.y += delta.y;
  std::printf("\n  Offset moved by (%1.3lf, %1.3lf) to (%1.3lf, %1.3lf),  ", delta.x, delta.y,
              job.offset.x, job.offset.y);
  return kCommandDone;
}

// In a script an unknown command is reported and skipped; on the command line
// it shows the usage text and ends the job with status 1.
int refuse_command(const std::string& text, const std::string& script) {
  if (!script.empty()) {
    std::printf("\n\n-- Invalid command in %s: \"%s\" ignored --\n\n", script.c_str(),
                text.c_str());
    return kCommandIgnored;
  }
  std::printf("\n\nInvalid switch: \"%s\"\n\n", text.c_str());
  print_usage_and_exit(1);
}

}  // namespace

void normalise_command(std::string& text) {
  // A script line may hold a NUL byte. The text ends there for every command,
  // as the messages show it, so a name is never stored with more than it says.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  size_t comment = text.find(';');
  if (comment != std::string::npos) text.resize(comment);
  trim_blanks(text);
  while (!text.empty() && text.front() == '"' && text.back() == '"') {
    text = text.size() == 1 ? std::string() : text.substr(1, text.size() - 2);
    trim_blanks(text);
  }
}

int add_drilled_request(JobSettings& job, const std::string& name, const std::string& text) {
  if (job.drilled_total >= kMaxDrilledCopies) {
    std::printf("\n\nA maximum of 32 files can be drilled; \"%s\" ignored\n", text.c_str());
    return kCommandIgnored;
  }
  DrilledRequest* found = nullptr;
  for (DrilledRequest& request : job.requests)
    if (equal_ignoring_case(request.name, name)) {
      found = &request;
      break;
    }
  if (found == nullptr) {
    DrilledRequest request;
    request.name = name;
    request.offsets.push_back(job.offset);
    job.requests.push_back(request);
    found = &job.requests.back();
  } else {
    for (const Offset& offset : found->offsets)
      if (offset.x == job.offset.x && offset.y == job.offset.y) {
        std::printf("\n  -- Dup ignored: \"%s\" with offset (%1.3lf,%1.3lf) --", name.c_str(),
                    job.offset.x, job.offset.y);
        return kCommandIgnored;
      }
    found->offsets.push_back(job.offset);
  }
  ++job.drilled_total;
  std::printf("\n  \"%s\" gets drilled (%u)", name.c_str(),
              static_cast<unsigned>(found->offsets.size()));
  print_offset_suffix(job.offset);
  return kCommandDone;
}

int add_suppressed_diameter(JobSettings& job, const std::string& argument,
                            const std::string& text) {
  double diameter = 0.0;
  if (std::sscanf(argument.c_str(), "%lf", &diameter) != 1 || !(diameter > 0.0)) {
    std::printf("\n\n  -- Invalid drill diameter \"%s\" ignored --\n", text.c_str());
    return kCommandIgnored;
  }
  double rounded = round_diameter(diameter);
  for (const SuppressedDiameter& row : job.suppressed)
    if (row.diameter == rounded) {
      std::printf("\n  -- %1.4lf dia already suppressed, ignored --", rounded);
      return kCommandIgnored;
    }
  // The table grows as needed instead of stopping at 256 rows: a job that
  // names more diameters still has every one of them left out.
  SuppressedDiameter row;
  row.diameter = rounded;
  job.suppressed.push_back(row);
  std::printf("\n  %u  %1.4lf dia drills suppressed", static_cast<unsigned>(job.suppressed.size()),
              rounded);
  return kCommandDone;
}

int run_command(JobSettings& job, std::string& text, const std::string& script, unsigned level) {
  normalise_command(text);
  if (text.empty()) return kCommandIgnored;

  // Only the first letter counts: Help and Hxyz are both H, End and Exit both E.
  std::string argument = text.substr(1);
  switch (upper_case(text[0])) {
    case 'S': return set_source(job, text);
    case 'N': return set_target(job, text);
    case 'H': case '?': print_usage_and_exit(0);
    case 'C': return run_script(job, text, argument, level);
    case 'D': return add_drilled_request(job, argument, text);
    case 'E': return kCommandEnd;
    case 'O': return set_offset(job, argument, text);
    case 'R': return move_offset(job, argument, text);
    case 'X': return add_suppressed_diameter(job, argument, text);
    default: return refuse_command(text, script);
  }
}
