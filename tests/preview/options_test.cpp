// The command line: values, the one-dash daemon options and the rules on
// combinations. Each refused line must say which option is wrong.

#include <gtest/gtest.h>

#include <utility>

#include "options.h"

namespace preview {
namespace {

ParseResult Parse(std::vector<std::string> args) { return ParseOptions(args); }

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
  EXPECT_EQ(r.options.display, DisplayMode::kHeadless);
  EXPECT_EQ(r.options.device, DeviceKind::kSoft);
}

TEST(PreviewOptions, DaemonOptionsKeepTheirOneDashForms) {
  ParseResult r = Parse({"-root", "-fps", "--fps", "20"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.display, DisplayMode::kRoot);
  EXPECT_TRUE(r.options.showFps);  // -fps: the overlay
  EXPECT_EQ(r.options.fps, 20);    // --fps N: the rate

  r = Parse({"-window-id", "0x2a00007"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.display, DisplayMode::kWindowId);
  EXPECT_EQ(r.options.windowId, 0x2a00007ul);
  r = Parse({"-window-id", "44040199"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.windowId, 44040199ul);
}

TEST(PreviewOptions, DeviceNamesChooseTheDevice) {
  const std::pair<const char*, DeviceKind> cases[] = {
      {"soft", DeviceKind::kSoft}, {"gl", DeviceKind::kGl}, {"trace", DeviceKind::kTrace}};
  for (const auto& [name, kind] : cases) {
    ParseResult r = Parse({"--device", name, "--window"});
    if (kind == DeviceKind::kTrace) {
      EXPECT_NE(r.error.find("the trace device draws no pixels"), std::string::npos) << r.error;
      continue;
    }
    ASSERT_EQ(r.error, "") << name;
    EXPECT_EQ(r.options.device, kind) << name;
  }
  ParseResult r = Parse({"--device=gl", "--out", "d"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.device, DeviceKind::kGl);
}

TEST(PreviewOptions, TraceFileChoosesTheTraceDevice) {
  ParseResult r = Parse({"--trace", "t.jsonl"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.device, DeviceKind::kTrace);
}

TEST(PreviewOptions, RefusedLinesNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // a part of the error
  };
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
      {{"--fps", "0"}, "--fps needs"},
      {{"--every", "0", "--out", "d"}, "--every needs"},
      {{"-window-id", "zz"}, "-window-id needs a window id"},
      {{"-window-id", "0"}, "-window-id needs a window id"},
      {{"--window", "-root"}, "choose one of --window"},
      {{"--list-presets=yes"}, "--list-presets takes no value"},
      {{"--device", "trace", "--out", "d"}, "the trace device draws no pixels"},
      {{"--trace", "t", "--window"}, "the trace device draws no pixels"},
      {{"--window", "--out", "d"}, "are for headless runs"},
      {{"--gallery", "g", "--preset", "calm"}, "--gallery renders every preset"},
      {{"--every", "3"}, "--every chooses frames for --out"},
      {{"--every", "1", "--frames", "500", "--contact-sheet", "s.png"}, "--contact-sheet takes at most 100"},
      {{"--every", "50", "--frames", "10", "--contact-sheet", "s.png"}, "chooses no frame"},
      {{"-fps"}, "-fps overlays the frame rate on a window"},
      {{"-root", "--size", "10x10"}, "--size is taken from the window"},
  };
  for (const Case& c : cases) {
    ParseResult r = Parse(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << joined << "-> \"" << r.error << "\"";
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << joined;
  }
}

TEST(PreviewOptions, HelpNamesEveryOptionAndAnExample) {
  std::string help = HelpText("rillora-preview");
  for (const char* option :
       {"--addon", "--frames", "--size", "--pixel-ratio", "--seed", "--device", "--trace", "--out", "--every",
        "--contact-sheet", "--gallery", "--video", "--window", "--fullscreen", "--fps", "-root", "-window-id", "-fps",
        "--list-presets", "--preset", "--help", "--version", "--device soft|gl|trace", "Examples:"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace preview
