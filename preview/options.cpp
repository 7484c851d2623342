// options.cpp — the command-line table, value checks and combination rules.

#include "options.h"

#include "command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace preview {
namespace {

using command_line::ParseInt;
using command_line::Takes;
using OptionInfo = command_line::Option<Options>;

// The window options follow the display modes' rule: the last one named
// wins, so a command line with "-window-id ID" appended to "-root" (as the
// settings program's preview does) draws into that window.
std::string SetDisplay(Options& o, DisplayMode mode) {
  // Only the mode is replaced, never checked against an earlier one: "-root -window-id 0x2a00007"
  // ends as kWindowId. The empty string is the table's sign for success.
  o.display = mode;
  return "";
}

// Shared by --frame-rate and by --fps with a number; name is the spelling the user typed, so that
// the message speaks of the right option. A refused value leaves the options as they were.
std::string SetFrameRate(Options& o, const std::string& name, const std::string& v) {
  long long n = 0;
  if (!ParseInt(v, 1, kMaxFps, &n)) {
    return name + " needs a whole number of frames a second from 1 to " + std::to_string(kMaxFps) + ", not \"" +
           v + "\"";
  }
  o.fps = static_cast<int>(n);
  // FramePeriodMicroseconds prefers a delay over the rate, so an earlier --delay has to be cleared
  // for the later option to win. The other way round needs nothing: --delay after --frame-rate
  // simply takes precedence.
  o.delayMicroseconds.reset();
  return "";
}

// Each entry names its spellings, what may follow them, and a setter that returns an empty string
// or the message to show. The table is built on the first call and shared afterwards; the setters
// capture nothing and write only to the Options passed in. Rules that involve several options
// belong in CheckCombinations, since a setter runs before the later words are known.
const std::vector<OptionInfo>& OptionTable() {
  static const std::vector<OptionInfo> options = {
      {{"--addon"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetText(v, &o.addonDir, "--addon needs a folder");
       }},
      {{"--frames"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetFrames(v, kMaxFrames, &o.frames);
       }},
      {{"--size"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetSize(v, kMaxViewportSide, &o.width, &o.height);
       }},
      {{"--pixel-ratio"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetPixelRatio(v, &o.pixelRatio);
       }},
      {{"--seed"}, Takes::kValue, [](Options& o, const std::string& v) { return command_line::SetSeed(v, &o.seed); }},
      {{"--device"}, Takes::kValue, [](Options& o, const std::string& v) {
         // Only the name is checked here. Whether this build has the device is asked later, by
         // HasDevice in main.cpp.
         if (v == "soft") {
           o.device = DeviceKind::kSoft;
         } else if (v == "gl") {
           o.device = DeviceKind::kGl;
         } else if (v == "trace") {
           o.device = DeviceKind::kTrace;
         } else {
           return "--device is soft, gl or trace, not \"" + v + "\"";
         }
         // The setters are lambdas without a declared return type, so all their returns must have
         // the same type. A plain "" here would not match the std::string built for the message
         // above and would not compile.
         return std::string();
       }},
      {{"--trace"}, Takes::kValue, [](Options& o, const std::string& v) {
         // Naming a file is enough to pick the trace device; CheckCombinations sets it once all
         // the words are read.
         return command_line::SetText(v, &o.traceFile, "--trace needs a file (or - for standard output)");
       }},
      {{"--out"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetText(v, &o.outDir, "--out needs a folder");
       }},
      {{"--every"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetEvery(v, kMaxFrames, &o.every);
       }},
      {{"--contact-sheet"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetText(v, &o.contactSheet, "--contact-sheet needs a file");
       }},
      {{"--gallery"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetText(v, &o.galleryDir, "--gallery needs a folder");
       }},
      {{"--video"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetText(v, &o.videoFile, "--video needs a file");
       }},
      {{"--window", "-window"}, Takes::kNothing, [](Options& o, const std::string&) {
         return SetDisplay(o, DisplayMode::kWindow);
       }},
      {{"--fullscreen"}, Takes::kNothing, [](Options& o, const std::string&) {
         return SetDisplay(o, DisplayMode::kFullscreen);
       }},
      {{"--root", "-root"}, Takes::kNothing, [](Options& o, const std::string&) {
         return SetDisplay(o, DisplayMode::kRoot);
       }},
      {{"--window-id", "-window-id"}, Takes::kValue, [](Options& o, const std::string& v) {
         // The id is parsed before the mode is set, so a bad id returns its message without
         // changing the display mode.
         if (!ParseWindowId(v, &o.windowId)) {
           return "--window-id needs a window id such as 0x2a00007, not \"" + v + "\"";
         }
         return SetDisplay(o, DisplayMode::kWindowId);
       }},
      {{"--frame-rate"}, Takes::kValue, [](Options& o, const std::string& v) {
         return SetFrameRate(o, "--frame-rate", v);
       }},
      {{"--delay", "-delay"}, Takes::kValue, [](Options& o, const std::string& v) {
         long long n = 0;
         // Zero is allowed, unlike for a frame rate: it means as fast as permitted, and
         // FramePeriodMicroseconds raises it to the shortest period. The range check comes before
         // the cast to int below.
         if (!ParseInt(v, 0, kMaxDelayMicroseconds, &n)) {
           return "--delay needs microseconds between frames from 0 to " + std::to_string(kMaxDelayMicroseconds) +
                  ", not \"" + v + "\"";
         }
         o.delayMicroseconds = static_cast<int>(n);
         return std::string();
       }},
      // The overlay switch, as every display mode takes it. "--fps N" with a
      // number after it is the older spelling of --frame-rate N: a switch is
      // never followed by a bare number, so the two cannot be confused.
      {{"--fps", "-fps"}, Takes::kNumberIfNext, [](Options& o, const std::string& v) {
         // An empty value means that no number followed, so this is the overlay switch. With a
         // number only the rate changes: "--fps 30" does not turn the overlay on.
         if (!v.empty()) return SetFrameRate(o, "--fps", v);
         o.showFps = true;
         return std::string();
       }},
      {{"--show-fps"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.showFps = true;
         return std::string();
       }},
      {{"--no-fps", "-no-fps"}, Takes::kNothing, [](Options& o, const std::string&) {
         // Undoes an earlier --fps or --show-fps, so the last one named decides. A headless
         // command line with both is then accepted, because CheckCombinations sees only the final
         // value.
         o.showFps = false;
         return std::string();
       }},
      // Shared memory for the window's frames, as the display modes switch it.
      {{"--shm", "-shm"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.shm = true;
         return std::string();
       }},
      {{"--no-shm", "-no-shm"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.shm = false;
         return std::string();
       }},
      {{"--display", "-display"}, Takes::kValue, [](Options& o, const std::string& v) {
         o.xDisplay = v;
         return std::string();
       }},
      {{"--paced"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.paced = true;
         return std::string();
       }},
      {{"--stats"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.stats = true;
         return std::string();
       }},
      {{"--threads"}, Takes::kValue, [](Options& o, const std::string& v) {
         long long n = 0;
         if (!ParseInt(v, 1, kMaxThreads, &n)) {
           return "--threads needs a whole number from 1 to " + std::to_string(kMaxThreads) + ", not \"" + v + "\"";
         }
         // Without this option threads stays unset, which is different from 1: the run then picks
         // the number itself, as the help text describes.
         o.threads = static_cast<int>(n);
         return std::string();
       }},
      {{"--list-presets"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.listPresets = true;
         return std::string();
       }},
      {{"--preset"}, Takes::kValue, [](Options& o, const std::string& v) {
         return command_line::SetText(v, &o.preset, "--preset needs a name (--list-presets shows them)");
       }},
      {{"--help", "-h", "-help"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.help = true;
         return std::string();
       }},
      {{"--version"}, Takes::kNothing, [](Options& o, const std::string&) {
         o.version = true;
         return std::string();
       }},
  };
  return options;
}

// The combinations that make no sense, each refused with the reason.
std::string CheckCombinations(Options& o) {
  // The checks run from top to bottom and the first that fails gives the message, so the user sees
  // one reason at a time. The gallery is kept out of pictures because it excludes these three
  // outputs and has its own check below.
  const bool pictures = !o.outDir.empty() || !o.contactSheet.empty() || !o.videoFile.empty();
  if (!o.traceFile.empty()) {
    // Has to come before the checks on the device, so that they also hold for a command line with
    // --trace but no --device. It replaces a device chosen with --device as well.
    o.device = DeviceKind::kTrace;  // --trace alone chooses the trace device
  }
  if (o.device == DeviceKind::kTrace) {
    // Stands ahead of the window check below, so "--device trace --window --out frames" is
    // answered with the device as the reason, not the window.
    if (pictures || !o.galleryDir.empty() || o.OnScreen()) {
      return "the trace device draws no pixels: --out, --contact-sheet, --video, --gallery and the window "
             "modes need --device soft or gl";
    }
  }
  if (o.threads && o.device == DeviceKind::kTrace) {
    return "--threads chooses how many threads draw; the trace device draws nothing";
  }
  if (o.OnScreen() && (pictures || !o.galleryDir.empty())) {
    return "--out, --contact-sheet, --video and --gallery are for headless runs, not with a window";
  }
  // A preset is refused too, since the gallery goes through all of them and would have no use for
  // the choice.
  if (!o.galleryDir.empty() && (pictures || !o.preset.empty())) {
    return "--gallery renders every preset on its own; leave out --preset, --out, --contact-sheet and --video";
  }
  // --video does not count as a reason for --every: a command line with only those two is refused
  // here.
  if (o.every && o.outDir.empty() && o.contactSheet.empty() && o.galleryDir.empty()) {
    return "--every chooses frames for --out, --contact-sheet or --gallery; give one of them";
  }
  if (o.every && (!o.contactSheet.empty() || !o.galleryDir.empty())) {
    // Integer division counts the multiples of K within the run: 100 frames with --every 30 choose
    // 3 of them (30, 60 and 90), while --every 200 chooses 0 and is refused. Without --every this
    // check is not needed, as the help text's default of 12 thumbnails applies.
    int chosen = o.HeadlessFrames() / *o.every;
    if (chosen < 1) return "--every " + std::to_string(*o.every) + " chooses no frame of a run of " +
                           std::to_string(o.HeadlessFrames());
    if (chosen > kMaxSheetThumbnails) {
      return "--contact-sheet takes at most " + std::to_string(kMaxSheetThumbnails) +
             " frames; --every " + std::to_string(*o.every) + " chooses " + std::to_string(chosen);
    }
  }
  // The gallery is refused here as well as the window modes, since RunGallery draws its frames
  // without waiting between them.
  if (o.paced && (o.OnScreen() || !o.galleryDir.empty())) {
    return "--paced is for a headless run; on screen the frames are always paced";
  }
  if (o.showFps && !o.OnScreen()) return "--fps overlays the frame rate on a window; use it with a window mode";
  // Only a delay that is still set counts. "--delay 5000 --frame-rate 30 --video a.mp4" passes,
  // because SetFrameRate cleared the delay; with the first two swapped it is refused.
  if (o.delayMicroseconds && !o.videoFile.empty()) {
    return "--delay paces the frames on screen; a video's rate is --frame-rate N";
  }
  // The width stands for the whole size, as --size is the one option here that sets width and
  // height, and it sets them through a single call.
  if (o.width && (o.display == DisplayMode::kRoot || o.display == DisplayMode::kWindowId)) {
    return "--size is taken from the window with -root and -window-id";
  }
  if (o.width && o.display == DisplayMode::kFullscreen) return "--size is taken from the screen with --fullscreen";
  return "";
}

}  // namespace

// The time from one frame to the next; an explicit delay goes before the rate.
long long Options::FramePeriodMicroseconds() const {
  // The shortest period allowed, that of kMaxFps. Both results are held to it, so a delay of 0
  // gives this value rather than a loop without any wait.
  const long long shortest = 1'000'000 / kMaxFps;
  if (delayMicroseconds) return std::max<long long>(*delayMicroseconds, shortest);
  // Adding half of the divisor rounds to the nearest microsecond instead of down: at 60 frames a
  // second (1000000 + 30) / 60 gives 16667, where plain division would give 16666. The option's
  // lower limit of 1 keeps fps from being a zero divisor.
  return std::max<long long>((1'000'000 + fps / 2) / fps, shortest);
}

// Accepts an id such as 0x2a00007 or its decimal form 44040199. On failure it returns false and
// leaves *id untouched.
bool ParseWindowId(const std::string& text, unsigned long* id) {
  // strtoull would take a sign or leading space without complaint, and would turn "-1" into a huge
  // positive number, so these are refused before it is called.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0: "0x..." is hexadecimal, anything else decimal (a leading 0 would
  // be octal, which the daemon never writes; refuse it rather than misread).
  if (text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X') return false;
  // errno was cleared above because strtoull sets it on overflow but does not reset it on success.
  // The whole text must be used up, so "12ab" and a bare "0x" fail. Zero is no window in X, and X
  // ids have 32 bits, so larger values are refused even where unsigned long is wider.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v == 0 || v > 0xFFFFFFFFull) return false;
  *id = static_cast<unsigned long>(v);
  return true;
}

// Applies the words first and checks combinations only on the finished options, so the order of
// the words does not matter to those rules. The caller has to look at error before using options,
// which may be partly filled when a word was refused.
ParseResult ParseOptions(const std::vector<std::string>& args) {
  ParseResult result;
  Options& o = result.options;
  result.error = command_line::ApplyWords(OptionTable(), args, o);
  // With --help or --version nothing is run, so a clash between the other options is not worth an
  // error. A word that was refused still is, because its message is returned along with the flag
  // and Run in main.cpp tests the error first.
  if (!result.error.empty() || o.help || o.version) return result;
  result.error = CheckCombinations(o);
  return result;
}

// Limits and defaults that exist as constants are streamed in and follow them when they change.
// The rest is written by hand and does not come from OptionTable, so a new or renamed option has
// to be entered here as well. The program name is a parameter, used in the usage line and the
// examples.
std::string HelpText(const std::string& program) {
  std::ostringstream s;
  s << "Usage: " << program << " [options]\n"
    << "\n"
    << "Loads the Rillora screensaver add-on as a host does and shows or saves what it draws.\n"
    << "\n"
    << "What to run:\n"
    << "  --addon DIR          the add-on folder (holds screensaver.rillora.so and resources/);\n"
    << "                       default: the one installed or built next to this program\n"
    << "  --preset NAME        the preset to run (default: the first, as a host starts)\n"
    << "  --list-presets       print the presets in the order the host gets them, then exit\n"
    << "  --seed N             seed the random numbers (srand before Create); default: random, printed\n"
    << "  --frames N           frames to render (default " << kDefaultFrames
    << " headless; on screen: until closed)\n"
    << "  --size WxH           viewport size (default " << kDefaultWidth << "x" << kDefaultHeight << " headless, "
    << kDefaultWindowWidth << "x" << kDefaultWindowHeight << " in a window)\n"
    << "  --pixel-ratio R      pixel aspect ratio handed to the add-on (default 1)\n"
    << "  --device soft|gl|trace\n"
    << "                       draw with the software device (default) or the OpenGL device (a GPU, or\n"
    << "                       Mesa's llvmpipe without one), or record calls with the trace device\n"
    << "  --trace FILE         write the trace device's JSON Lines record to FILE (- for standard output)\n"
    << "  --threads N          draw on N threads (software device; the OpenGL device's llvmpipe too).\n"
    << "                       Default: one per core headless and for --gallery; on screen and with\n"
    << "                       --paced, one, and more only while frames come late\n"
    << "\n"
    << "Pictures (headless, software or OpenGL device):\n"
    << "  --out DIR            write PNG frames frame-NNNN.png into DIR\n"
    << "  --every K            only every K-th frame (for --out and --contact-sheet)\n"
    << "  --contact-sheet FILE one PNG of thumbnails: every K-th frame, or 12 spread over the run\n"
    << "  --gallery DIR        render every preset: a contact sheet and a frame each, plus index.html\n"
    << "                       and index.md\n"
    << "  --video FILE         encode the frames with ffmpeg (must be on the PATH)\n"
    << "\n"
    << "On screen (X11):\n"
    << "  --window             show the frames in a window; Esc or q closes it\n"
    << "  --fullscreen         the same, covering the screen\n"
    << "  --root               draw on the root window, or into $XSCREENSAVER_WINDOW when set\n"
    << "  --window-id ID       draw into an existing window (hexadecimal 0x... or decimal)\n"
    << "                       (of --window, --fullscreen, --root and --window-id the last one wins)\n"
    << "  --frame-rate N       frames a second to keep on screen and in a video (default " << kDefaultFps << ")\n"
    << "  --delay MICROSECONDS the time from one frame to the next on screen instead (0: as fast as\n"
    << "                       it goes, up to " << kMaxFps << " a second)\n"
    << "  --fps, --no-fps      overlay the frame rate and the load at the bottom left, or not (default\n"
    << "                       not); \"--fps N\" with a number is the older spelling of --frame-rate N\n"
    << "  --shm, --no-shm      show frames through X shared memory where the server has it (the\n"
    << "                       default), or always send them over the connection\n"
    << "  --display NAME       the X display (default $DISPLAY)\n"
    << "\n"
    << "Cost:\n"
    << "  --stats              at the end, one line on stderr: frames, wall and CPU milliseconds per\n"
    << "                       frame (CPU: every thread, user and system), the share of one core and\n"
    << "                       the threads drawing at the end\n"
    << "  --paced              a headless run waits between frames as on screen (--frame-rate or\n"
    << "                       --delay) instead of drawing as fast as it can\n"
    << "  The display modes' one-dash spellings (-root, -window-id, -fps, ...) work as well.\n"
    << "\n"
    << "  --help               this text\n"
    << "  --version            the program's version\n"
    << "\n"
    << "Examples:\n"
    << "  " << program << " --out frames --contact-sheet sheet.png\n"
    << "  " << program << " --window --preset Storm\n"
    << "  " << program << " --gallery gallery --frames 150\n"
    << "  " << program << " --root --fps             (as XScreenSaver's programs line)\n";
  return s.str();
}

}  // namespace preview
