// host_options.cpp — the command-line table, value checks and combination
// rules of rillora-host.

#include "host_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace rillora_host {
namespace {

bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool ParseSize(const std::string& text, int* w, int* h) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  long long a = 0, b = 0;
  if (!ParseInt(text.substr(0, x), 1, kMaxViewportSide, &a)) return false;
  if (!ParseInt(text.substr(x + 1), 1, kMaxViewportSide, &b)) return false;
  *w = static_cast<int>(a);
  *h = static_cast<int>(b);
  return true;
}

bool ParseRatio(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 100.0) return false;
  *out = static_cast<float>(v);
  return true;
}

using Handler = std::function<std::string(HostOptions&, const std::string&)>;

struct OptionInfo {
  std::vector<std::string> names;
  bool takesValue;
  Handler apply;  // returns an error text, or empty
};

// Stores a text value; an empty one is refused with `error`.
std::string NeedsText(const std::string& v, std::string* field, const char* error) {
  *field = v;
  return v.empty() ? std::string(error) : std::string();
}

const std::vector<OptionInfo>& OptionTable() {
  static const std::vector<OptionInfo> table = {
      {{"--addon"}, true, [](HostOptions& o, const std::string& v) {
         return NeedsText(v, &o.addonDir, "--addon needs a folder");
       }},
      {{"--preset"}, true, [](HostOptions& o, const std::string& v) {
         return NeedsText(v, &o.preset, "--preset needs a name (--list-presets shows them)");
       }},
      {{"--list-presets"}, false, [](HostOptions& o, const std::string&) {
         o.listPresets = true;
         return std::string();
       }},
      {{"--seed"}, true, [](HostOptions& o, const std::string& v) {
         long long n = 0;
         if (!ParseInt(v, 0, 4294967295LL, &n)) return "--seed needs a whole number from 0 to 4294967295, not \"" + v + "\"";
         o.seed = static_cast<uint32_t>(n);
         return std::string();
       }},
      {{"--frames"}, true, [](HostOptions& o, const std::string& v) {
         long long n = 0;
         if (!ParseInt(v, 1, kMaxFrames, &n)) {
           return "--frames needs a whole number from 1 to " + std::to_string(kMaxFrames) + ", not \"" + v + "\"";
         }
         o.frames = static_cast<int>(n);
         return std::string();
       }},
      {{"--size"}, true, [](HostOptions& o, const std::string& v) {
         int w = 0, h = 0;
         if (!ParseSize(v, &w, &h)) {
           return "--size needs WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxViewportSide) + ", not \"" + v +
                  "\"";
         }
         o.width = w;
         o.height = h;
         return std::string();
       }},
      {{"--pixel-ratio"}, true, [](HostOptions& o, const std::string& v) {
         if (!ParseRatio(v, &o.pixelRatio)) {
           return "--pixel-ratio needs a number above 0 and at most 100, not \"" + v + "\"";
         }
         return std::string();
       }},
      {{"--out"}, true, [](HostOptions& o, const std::string& v) {
         return NeedsText(v, &o.outDir, "--out needs a folder");
       }},
      {{"--every"}, true, [](HostOptions& o, const std::string& v) {
         long long n = 0;
         if (!ParseInt(v, 1, kMaxFrames, &n)) return "--every needs a whole number from 1 up, not \"" + v + "\"";
         o.every = static_cast<int>(n);
         return std::string();
       }},
      {{"--window", "-window"}, false, [](HostOptions& o, const std::string&) {
         o.window = true;
         return std::string();
       }},
      {{"--fps", "--frame-rate"}, true, [](HostOptions& o, const std::string& v) {
         long long n = 0;
         if (!ParseInt(v, 1, kMaxFps, &n)) {
           return "--fps needs a whole number from 1 to " + std::to_string(kMaxFps) + ", not \"" + v + "\"";
         }
         o.fps = static_cast<int>(n);
         return std::string();
       }},
      {{"--help", "-h", "-help", "/?"}, false, [](HostOptions& o, const std::string&) {
         o.help = true;
         return std::string();
       }},
      {{"--version"}, false, [](HostOptions& o, const std::string&) {
         o.version = true;
         return std::string();
       }},
  };
  return table;
}

const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& option : OptionTable()) {
    if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) return &option;
  }
  return nullptr;
}

std::string CheckCombinations(const HostOptions& o) {
  if (o.window && !o.outDir.empty()) return "--out is for headless runs, not with a window";
  if (o.every && o.outDir.empty()) return "--every chooses frames for --out; give it too";
  return "";
}

}  // namespace

HostParseResult ParseHostOptions(const std::vector<std::string>& args) {
  HostParseResult result;
  HostOptions& o = result.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (name.rfind("--", 0) == 0) {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inlineValue = true;
      }
    }
    const OptionInfo* option = FindOption(name);
    if (option == nullptr) {
      if (name.empty() || name[0] != '-') {
        result.error = "unexpected argument \"" + args[i] + "\" (see --help)";
      } else {
        result.error = "unknown option " + name + " (see --help)";
      }
      return result;
    }
    if (option->takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        result.error = name + " needs a value (see --help)";
        return result;
      }
      value = args[++i];
    } else if (!option->takesValue && inlineValue) {
      result.error = name + " takes no value";
      return result;
    }
    std::string error = option->apply(o, value);
    if (!error.empty()) {
      result.error = error;
      return result;
    }
  }
  if (o.help || o.version) return result;
  result.error = CheckCombinations(o);
  return result;
}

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
  const int digits = std::max(4, static_cast<int>(std::to_string(totalFrames).size()));
  std::string number = std::to_string(frame);
  if (static_cast<int>(number.size()) < digits) number.insert(0, digits - number.size(), '0');
  return "frame-" + number + ".png";
}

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
  for (const std::string& p : presets) choices += (choices.empty() ? "" : ", ") + p;
  *error = "no preset \"" + name + "\"; choose one of: " + choices;
  return false;
}

}  // namespace rillora_host
