// The command line: values, the display modes' options in their one- and
// two-dash forms, and the rules on combinations. Each refused line must say
// which option is wrong.

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "options.h"

namespace preview {
namespace {

// Checks ParseOptions directly: a test passes a list of arguments through Parse and examines the
// error and the options that come back. An empty error means the line was accepted, so it is
// usually asserted before the options are read. The larger tests walk a table whose rows pair
// arguments with the expected outcome, and a trace or message names the row that failed. Together
// they cover values, precedence between options, results derived from several options, refusals
// and the help text. No program is started and no state passes between tests.
ParseResult Parse(std::vector<std::string> args) { return ParseOptions(args); }

// The seed is the largest unsigned 32-bit value; the table of refused lines holds the next one,
// 4294967296. The ratio 1.5 has an exact float form, so plain equality is enough.
TEST(PreviewOptions, ValuesAreReadInBothForms) {
  ParseResult r = Parse({"--frames", "12", "--size=320x200", "--pixel-ratio", "1.5", "--seed", "4294967295",
                         "--preset", "storm", "--addon=/x/y"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.frames, 12);
  EXPECT_EQ(r.options.width, 320);
  EXPECT_EQ(r.options.height, 200);
  EXPECT_EQ(r.options.pixelRatio, 1.5f);
  EXPECT_EQ(r.options.seed, 4294967295u);
  EXPECT_EQ(r.options.preset, "storm");
  EXPECT_EQ(r.options.addonDir, "/x/y");
  // The line names neither a display mode nor a device, so these two are the defaults.
  EXPECT_EQ(r.options.display, DisplayMode::kHeadless);
  EXPECT_EQ(r.options.device, DeviceKind::kSoft);
}

TEST(PreviewOptions, DaemonOptionsTakeOneDashOrTwo) {
  for (const char* root : {"-root", "--root"}) {
    for (const char* fps : {"-fps", "--fps"}) {
      // The two loops try all four mixes of one and two dashes, so one line may use both forms.
      ParseResult r = Parse({root, fps});
      ASSERT_EQ(r.error, "") << root << " " << fps;
      EXPECT_EQ(r.options.display, DisplayMode::kRoot);
      EXPECT_TRUE(r.options.showFps);
      // No number follows the switch, so it turns on the overlay and leaves the rate at its
      // default.
      EXPECT_EQ(r.options.fps, kDefaultFps);
    }
  }
  // Shared memory: on unless switched off; the last switch wins.
  EXPECT_TRUE(Parse({"--root"}).options.shm);
  // Each spelling of the off switch is tried alone, then with each spelling of the on switch after
  // it, which must undo it.
  for (const char* off : {"-no-shm", "--no-shm"}) {
    EXPECT_FALSE(Parse({"--root", off}).options.shm) << off;
    EXPECT_TRUE(Parse({"--root", off, "-shm"}).options.shm) << off;
    EXPECT_TRUE(Parse({"--root", off, "--shm"}).options.shm) << off;
  }
  // Hexadecimal and decimal must give the same window: 0x2a00007 is 2 * 16^6 + 10 * 16^5 + 7 =
  // 44040199.
  for (const char* option : {"-window-id", "--window-id"}) {
    ParseResult r = Parse({option, "0x2a00007"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.display, DisplayMode::kWindowId);
    EXPECT_EQ(r.options.windowId, 0x2a00007ul);
    r = Parse({option, "44040199"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.windowId, 44040199ul);
  }
}

// The settings program's preview appends "--window-id ID" to the programs
// line, which already names --root: as in the stock display modes, the last
// window option wins.
TEST(PreviewOptions, TheLastWindowOptionWins) {
  struct Case {
    std::vector<std::string> args;
    DisplayMode display;
    unsigned long windowId;
  };
  // Pairs appear in both orders to show that position decides, not the kind of option: --root then
  // --window-id ends on window 0x400E43, the reverse ends on the root. Repeating one option
  // follows the same rule, so 0x10 then 0x20 gives 0x20.
  const Case cases[] = {
      {{"--root", "--window-id", "0x400E43"}, DisplayMode::kWindowId, 0x400E43},
      {{"-root", "-window-id", "0x400E43"}, DisplayMode::kWindowId, 0x400E43},
      {{"--window-id", "0x400E43", "--root"}, DisplayMode::kRoot, 0x400E43},
      {{"--window-id", "0x10", "--window-id", "0x20"}, DisplayMode::kWindowId, 0x20},
      {{"--window", "--root"}, DisplayMode::kRoot, 0},
      {{"--root", "--window"}, DisplayMode::kWindow, 0},
      {{"--window-id", "0x10", "--fullscreen"}, DisplayMode::kFullscreen, 0x10},
      {{"--fullscreen", "-window"}, DisplayMode::kWindow, 0},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.args);
    SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.display, c.display);
    // The id matters only when the run draws into that window. In the other rows windowId is not
    // compared, so a leftover id from an earlier option is neither required nor forbidden.
    if (c.display == DisplayMode::kWindowId) {
      EXPECT_EQ(r.options.windowId, c.windowId);
    }
  }
}

// --fps is the overlay switch as in every display mode; followed by a whole
// number it is still the older spelling of the frame rate. Neither reading
// may swallow the next option.
TEST(PreviewOptions, FpsIsTheSwitchUnlessANumberFollows) {
  // delay is optional because 0 is a real value: "-delay 0" must come back as 0, while an empty
  // optional means no delay is in force.
  struct Case {
    std::vector<std::string> args;
    bool overlay;
    int fps;
    std::optional<int> delay;
  };
  // "-fps 20 --fps" uses both readings in one line: the first takes 20 as the rate, the second has
  // no number after it and turns on the overlay, leaving the rate at 20. In "--fps --window-id
  // 0x10" the next argument is not a number, so it remains an option. A later --frame-rate must
  // also clear an earlier --delay, hence the empty delay in that row.
  const Case cases[] = {
      {{"--root", "--fps"}, true, kDefaultFps, {}},
      {{"--root", "--fps", "--window-id", "0x10"}, true, kDefaultFps, {}},
      {{"--root", "--fps", "20"}, false, 20, {}},
      {{"--root", "--fps=20"}, false, 20, {}},
      {{"--root", "-fps", "20", "--fps"}, true, 20, {}},
      {{"--root", "--fps", "--no-fps"}, false, kDefaultFps, {}},
      {{"--root", "--no-fps", "-fps"}, true, kDefaultFps, {}},
      {{"--root", "--frame-rate", "12"}, false, 12, {}},
      {{"--root", "--frame-rate=12", "--fps"}, true, 12, {}},
      {{"--root", "--delay", "50000"}, false, kDefaultFps, 50000},
      {{"--root", "-delay", "0"}, false, kDefaultFps, 0},
      {{"--root", "--delay", "50000", "--frame-rate", "10"}, false, 10, {}},  // the last one wins
      {{"--no-fps"}, false, kDefaultFps, {}},  // off is fine headless
      {{"--video", "v.mp4", "--fps", "24"}, false, 24, {}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ParseResult r = Parse(c.args);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.showFps, c.overlay);
    EXPECT_EQ(r.options.fps, c.fps);
    EXPECT_EQ(r.options.delayMicroseconds, c.delay);
  }
}

TEST(PreviewOptions, FramePeriodComesFromTheDelayOrTheRate) {
  struct Case {
    std::vector<std::string> args;
    long long micros;
  };
  // The rate rows fix rounding to the nearest microsecond: 1000000 / 60 = 16666.67 gives 16667,
  // and 1000000 / 7 = 142857.14 gives 142857. Dropping the fraction would fail the first. A delay
  // of 50000 is used as it stands, while 10 and 0 are both raised to the floor of 1000.
  const Case cases[] = {
      {{"--window"}, 33333},  // 30 a second
      {{"--window", "--frame-rate", "60"}, 16667},
      {{"--window", "--frame-rate", "7"}, 142857},
      {{"--window", "--frame-rate", "1000"}, 1000},
      {{"--window", "--delay", "50000"}, 50000},
      {{"--window", "--delay", "10"}, 1000},  // no faster than 1000 a second
      {{"--window", "--delay", "0"}, 1000},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.args);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.FramePeriodMicroseconds(), c.micros) << c.args.back();
  }
}

TEST(PreviewOptions, DeviceNamesChooseTheDevice) {
  const std::pair<const char*, DeviceKind> cases[] = {
      {"soft", DeviceKind::kSoft}, {"gl", DeviceKind::kGl}, {"trace", DeviceKind::kTrace}};
  for (const auto& [name, kind] : cases) {
    ParseResult r = Parse({"--device", name, "--window"});
    // Every device is requested together with a window, which the trace device cannot serve. Its
    // row therefore expects a refusal and skips the checks for an accepted line.
    if (kind == DeviceKind::kTrace) {
      EXPECT_NE(r.error.find("the trace device draws no pixels"), std::string::npos) << r.error;
      continue;
    }
    ASSERT_EQ(r.error, "") << name;
    EXPECT_EQ(r.options.device, kind) << name;
  }
  // The gl device is not tied to a window: writing frames with --out in a headless run accepts it
  // too.
  ParseResult r = Parse({"--device=gl", "--out", "d"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.device, DeviceKind::kGl);
}

TEST(PreviewOptions, TraceFileChoosesTheTraceDevice) {
  // Without --device the default would be the software device; naming a trace file alone must
  // replace it.
  ParseResult r = Parse({"--trace", "t.jsonl"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.device, DeviceKind::kTrace);
}

TEST(PreviewOptions, RefusedLinesNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a part of the error
  };
  // Some rows test more than a bad value. In "--window --fps -5" and "--window --fps 20x" the next
  // argument is not a whole number, so --fps is the switch and the argument is judged by itself,
  // as an option or a stray word. In "--fps=x" the value is attached, so --fps is blamed. The
  // contact sheet rows count pictures: every frame of 500 makes 500, above the limit of 100, and
  // every 50th of 10 makes none. "-window-id" is reported in its two-dash form.
  const Case cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"stray"}, "unexpected argument \"stray\""},
      {{"--frames", "0"}, "--frames needs a whole number from 1"},
      {{"--frames", "-3"}, "--frames needs"},
      {{"--frames", "12x"}, "--frames needs"},
      {{"--frames"}, "--frames needs a value"},
      {{"--size", "640"}, "--size needs WIDTHxHEIGHT"},
      {{"--size", "0x10"}, "--size needs"},
      {{"--size", "9000x10"}, "--size needs"},
      {{"--pixel-ratio", "0"}, "--pixel-ratio needs"},
      {{"--pixel-ratio", "nan"}, "--pixel-ratio needs"},
      {{"--seed", "4294967296"}, "--seed needs"},
      {{"--device", "vulkan"}, "--device is soft, gl or trace"},
      {{"--device", "gl", "--trace", "t", "--out", "d"}, "the trace device draws no pixels"},
      {{"--fps", "0"}, "--fps needs a whole number of frames a second from 1"},
      {{"--fps", "1001"}, "--fps needs"},
      {{"--fps=x", "--window"}, "--fps needs"},
      {{"--fps=", "--window"}, "--fps= needs a number"},
      {{"--window", "--fps", "-5"}, "unknown option -5"},
      {{"--window", "--fps", "20x"}, "unexpected argument \"20x\""},
      {{"--frame-rate", "0"}, "--frame-rate needs a whole number of frames a second from 1"},
      {{"--frame-rate"}, "--frame-rate needs a value"},
      {{"--delay", "-1"}, "--delay needs microseconds between frames"},
      {{"--delay", "10000001"}, "--delay needs microseconds"},
      {{"--video", "v.mp4", "--delay", "100"}, "--delay paces the frames on screen"},
      {{"--no-fps=1"}, "--no-fps takes no value"},
      {{"--every", "0", "--out", "d"}, "--every needs"},
      {{"-window-id", "zz"}, "--window-id needs a window id"},
      {{"--window-id", "0"}, "--window-id needs a window id"},
      {{"--root", "--window-id"}, "--window-id needs a value"},
      {{"--list-presets=yes"}, "--list-presets takes no value"},
      {{"--device", "trace", "--out", "d"}, "the trace device draws no pixels"},
      {{"--trace", "t", "--window"}, "the trace device draws no pixels"},
      {{"--window", "--out", "d"}, "are for headless runs"},
      {{"--gallery", "g", "--preset", "calm"}, "--gallery renders every preset"},
      {{"--every", "3"}, "--every chooses frames for --out"},
      {{"--every", "1", "--frames", "500", "--contact-sheet", "s.png"}, "--contact-sheet takes at most 100"},
      {{"--every", "50", "--frames", "10", "--contact-sheet", "s.png"}, "chooses no frame"},
      {{"-fps"}, "--fps overlays the frame rate on a window"},
      {{"--fps", "--out", "d"}, "--fps overlays the frame rate on a window"},
      {{"-root", "--size", "10x10"}, "--size is taken from the window"},
      {{"--window", "--paced"}, "--paced is for a headless run"},
      {{"--gallery", "g", "--paced"}, "--paced is for a headless run"},
      {{"--stats=yes"}, "--stats takes no value"},
      {{"--threads", "0"}, "--threads needs a whole number from 1 to 256"},
      {{"--threads", "257"}, "--threads needs"},
      {{"--threads", "auto"}, "--threads needs"},
      {{"--trace", "t", "--threads", "2"}, "the trace device draws nothing"},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // A line that was wrongly accepted fails here as well: its error is empty, so the search finds
    // nothing.
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << joined << "-> \"" << r.error << "\"";
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << joined;
  }
}

// --threads fixes the count in every mode; without it only paced runs on
// the software device choose it as they go.
TEST(PreviewOptions, ThreadsAreFixedByTheOptionElseAdaptiveOnlyWhenPaced) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> threads;
    bool adaptive;
  };
  // On-screen modes count as paced without --paced, which --window even refuses, so "--window"
  // alone is adaptive. Adding "--device gl" ends that because the device is no longer the software
  // one. A given count, even 1, turns adapting off and is returned in threads; otherwise threads
  // stays empty.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{"--gallery", "g"}, std::nullopt, false},
      {{"--paced"}, std::nullopt, true},
      {{"--window"}, std::nullopt, true},
      {{"-root"}, std::nullopt, true},
      {{"--window-id", "0x2a"}, std::nullopt, true},
      {{"--window", "--device", "gl"}, std::nullopt, false},
      {{"--window", "--threads", "3"}, 3, false},
      {{"--threads=1", "-root"}, 1, false},
      {{"--threads", "256", "--gallery", "g"}, 256, false},
      {{"--paced", "--threads", "2"}, 2, false},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.args);
    // The first row has no arguments, so the messages print the whole list; calling back() on an
    // empty vector would be undefined behaviour.
    ASSERT_EQ(r.error, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.options.threads, c.threads) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.options.AdaptiveThreads(), c.adaptive) << ::testing::PrintToString(c.args);
  }
}

TEST(PreviewOptions, HelpNamesEveryOptionAndAnExample) {
  std::string help = HelpText("rillora-preview");
  // The list is kept by hand, so a new option needs an entry here to be checked. The search is for
  // plain substrings: entries such as "--window-id ID" and "--device soft|gl|trace" also hold the
  // help to that exact wording.
  for (const char* option :
       {"--addon", "--frames", "--size", "--pixel-ratio", "--seed", "--device", "--trace", "--out", "--every",
        "--contact-sheet", "--gallery", "--video", "--window", "--fullscreen", "--fps", "--no-fps", "--frame-rate",
        "--delay MICROSECONDS", "--no-shm", "--root", "--window-id ID", "--display NAME", "the last one wins",
        "--list-presets", "--preset", "--stats", "--paced", "--threads N", "--help", "--version", "--device soft|gl|trace",
        "Examples:"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace preview
