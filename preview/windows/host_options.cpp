// host_options.cpp — the command-line table, value checks and combination
// rules of rillora-host.

#include "host_options.h"

#include "../command_line.h"

#include <algorithm>
#include <sstream>

namespace rillora_host {
namespace {

using command_line::ParseInt;
using command_line::SetText;
using command_line::Takes;
using OptionInfo = command_line::Option<HostOptions>;

// Turns the words of a command line into a HostOptions in two stages, and holds the small text
// helpers a run needs around that. Each table entry joins the spellings of one option to a handler
// that stores its value and answers with an empty string, or with a one-line error.
// ParseHostOptions hands the table to ApplyWords and only then applies the rules that span several
// options. The table is built on the first call and lives until the program ends, so the returned
// reference stays valid. The help text, frame names and preset lookup share no state with the
// parsing.
const std::vector<OptionInfo>& OptionTable() {
  static const std::vector<OptionInfo> table = {
      {{"--addon"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return SetText(v, &o.addonDir, "--addon needs a folder");
       }},
      {{"--preset"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return SetText(v, &o.preset, "--preset needs a name (--list-presets shows them)");
       }},
      {{"--list-presets"}, Takes::kNothing, [](HostOptions& o, const std::string&) {
         o.listPresets = true;
         return std::string();
       }},
      {{"--seed"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return command_line::SetSeed(v, &o.seed);
       }},
      {{"--frames"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return command_line::SetFrames(v, kMaxFrames, &o.frames);
       }},
      {{"--size"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return command_line::SetSize(v, kMaxViewportSide, &o.width, &o.height);
       }},
      {{"--pixel-ratio"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return command_line::SetPixelRatio(v, &o.pixelRatio);
       }},
      {{"--out"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return SetText(v, &o.outDir, "--out needs a folder");
       }},
      {{"--every"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         return command_line::SetEvery(v, kMaxFrames, &o.every);
       }},
      {{"--window", "-window"}, Takes::kNothing, [](HostOptions& o, const std::string&) {
         o.window = true;
         return std::string();
       }},
      {{"--fps", "--frame-rate"}, Takes::kValue, [](HostOptions& o, const std::string& v) {
         long long n = 0;
         // The range is checked while the number is still a long long, so the cast below cannot
         // lose digits, and o.fps keeps its old value on an error. The lower bound matters beyond
         // this file: RunWindow divides the timer frequency by fps, so zero must not get through.
         if (!ParseInt(v, 1, kMaxFps, &n)) {
           return "--fps needs a whole number from 1 to " + std::to_string(kMaxFps) + ", not \"" + v + "\"";
         }
         o.fps = static_cast<int>(n);
         return std::string();
       }},
      {{"--help", "-h", "-help", "/?"}, Takes::kNothing, [](HostOptions& o, const std::string&) {
         o.help = true;
         return std::string();
       }},
      {{"--version"}, Takes::kNothing, [](HostOptions& o, const std::string&) {
         o.version = true;
         return std::string();
       }},
  };
  return table;
}

// Runs after all words are applied, so the order in which options were typed makes no difference.
std::string CheckCombinations(const HostOptions& o) {
  if (o.window && !o.outDir.empty()) return "--out is for headless runs, not with a window";
  // every is an optional, so this tests whether it was given, not its value: --every 1 needs --out
  // as well. Together with the rule above, --every can never pass with --window.
  if (o.every && o.outDir.empty()) return "--every chooses frames for --out; give it too";
  return "";
}

}  // namespace

HostParseResult ParseHostOptions(const std::vector<std::string>& args) {
  HostParseResult result;
  // A reference into the result, so what the handlers store is what the caller gets back.
  HostOptions& o = result.options;
  result.error = command_line::ApplyWords(OptionTable(), args, o);
  // Help and version skip the combination rules, so "--help --every 5" still shows the help. An
  // error from the words themselves comes first, though, and Run checks error before it looks at
  // help.
  if (!result.error.empty() || o.help || o.version) return result;
  result.error = CheckCombinations(o);
  return result;
}

// The defaults for frames, sizes and fps are streamed from the header's constants and follow them.
// The pixel ratio's default and the exit statuses are plain text here and must be changed by hand
// along with the code.
std::string HostHelpText(const std::string& program) {
  std::ostringstream s;
  s << "Usage: " << program << " [options]\n"
    << "\n"
    << "Loads the Rillora screensaver add-on as a host does, hands it a Direct3D 9 device and\n"
    << "shows or saves what it draws.\n"
    << "\n"
    << "  --addon DIR          the add-on folder (holds screensaver.rillora.dll and resources\\);\n"
    << "                       default: screensaver.rillora next to this program\n"
    << "  --preset NAME        the preset to run (default: the first, as a host starts)\n"
    << "  --list-presets       print the presets in the order the host gets them, then exit\n"
    << "  --seed N             seed the C run-time's random numbers (srand before Create);\n"
    << "                       default: random, printed\n"
    << "  --frames N           frames to render (default " << kDefaultFrames
    << " headless; in a window: until closed)\n"
    << "  --size WxH           viewport size (default " << kDefaultWidth << "x" << kDefaultHeight << " headless, "
    << kDefaultWindowWidth << "x" << kDefaultWindowHeight << " in a window)\n"
    << "  --pixel-ratio R      pixel aspect ratio handed to the add-on (default 1)\n"
    << "  --out DIR            write PNG frames frame-NNNN.png into DIR\n"
    << "  --every K            only every K-th frame (for --out)\n"
    << "  --window             show the frames in a window; Esc or the close button ends the run\n"
    << "  --fps N              frames a second in the window (default " << kDefaultFps << "); also\n"
    << "                       --frame-rate N\n"
    << "  --help               this text\n"
    << "  --version            the program's version\n"
    << "\n"
    << "Exit status: 0 done, 1 the add-on, the device, a file or the window failed,\n"
    << "2 a bad command line or an unknown preset, 130 after Ctrl-C.\n"
    << "\n"
    << "Examples:\n"
    << "  " << program << " --out frames --frames 120\n"
    << "  " << program << " --window --preset Storm\n";
  return s.str();
}

std::string FrameFileName(int frame, int totalFrames) {
  // The width comes from the total, not from the frame, so all names of one run have equal length
  // and sort in frame order. With 120 frames, frame 7 becomes frame-0007.png; with 10000000 frames
  // the width is 8 and it becomes frame-00000007.png.
  const int digits = std::max(4, static_cast<int>(std::to_string(totalFrames).size()));
  std::string number = std::to_string(frame);
  // The test also guards the subtraction, which is unsigned and would wrap to a huge count if the
  // number were longer than digits.
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return "frame-" + number + ".png";
}

// The match is exact, including case, and the first of two equal names wins. *index is written
// only on success and *error only on failure.
bool FindPresetIndex(const std::vector<std::string>& presets, const std::string& name, int* index,
                     std::string* error) {
  for (size_t i = 0; i < presets.size(); ++i) {
    if (presets[i] == name) {
      *index = static_cast<int>(i);
      return true;
    }
  }
  if (presets.empty()) {
    *error = "no preset \"" + name + "\": the add-on folder has no presets";
    return false;
  }
  std::string choices;
  // The separator goes in front of each name once choices has text, so "A" and "B" give "A, B"
  // with nothing trailing.
  for (const std::string& p : presets) choices += (choices.empty() ? "" : ", ") + p;
  *error = "no preset \"" + name + "\"; choose one of: " + choices;
  return false;
}

}  // namespace rillora_host
