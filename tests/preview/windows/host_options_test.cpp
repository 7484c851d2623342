// rillora-host's command line: values, ranges and combinations are checked
// with one-line reasons, as the preview's are.

#include "host_options.h"

#include <gtest/gtest.h>

namespace {

using rillora_host::HostOptions;
using rillora_host::ParseHostOptions;

TEST(HostOptions, DefaultsAreAHeadlessRunOfTheFirstPreset) {
  // The assert stops the test on a parse error, so the options below are read only after a command
  // line that was accepted.
  const auto parsed = ParseHostOptions({});
  ASSERT_EQ(parsed.error, "");
  const HostOptions& o = parsed.options;
  EXPECT_EQ(o.Width(), 640);
  EXPECT_EQ(o.Height(), 360);
  EXPECT_EQ(o.HeadlessFrames(), 90);
  // 0 is a seed the parser accepts, so a seed left out has to stay an empty optional and not
  // become a number.
  EXPECT_FALSE(o.seed.has_value());
  EXPECT_TRUE(o.preset.empty());
  EXPECT_EQ(o.pixelRatio, 1.0f);
  EXPECT_EQ(o.fps, 30);
}

TEST(HostOptions, AWindowDefaultsToTheLargerViewport) {
  // No size is given here, so the window option alone moves the viewport from 640 x 360 to 960 x
  // 540.
  const auto parsed = ParseHostOptions({"--window"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.Width(), 960);
  EXPECT_EQ(parsed.options.Height(), 540);
}

TEST(HostOptions, ValuesAreTakenAsTheNextWordOrAfterAnEqualsSign) {
  // The two spellings are mixed in one command line, and the folder's space and backslashes must
  // come through unchanged as a single argument.
  const auto parsed = ParseHostOptions({"--addon", "C:\\Program Files\\Pelu\\addons\\screensaver.rillora",
                                        "--preset=Storm", "--seed", "4294967295", "--frames=240", "--size",
                                        "1280x720", "--pixel-ratio", "1.5", "--out", "frames", "--every", "60"});
  ASSERT_EQ(parsed.error, "");
  const HostOptions& o = parsed.options;
  EXPECT_EQ(o.addonDir, "C:\\Program Files\\Pelu\\addons\\screensaver.rillora");
  EXPECT_EQ(o.preset, "Storm");
  // This is 2^32 - 1, the top of the seed's range; it would not fit a signed 32-bit number, and
  // one more is refused in the table of bad command lines.
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_EQ(o.frames, 240);
  EXPECT_EQ(o.Width(), 1280);
  EXPECT_EQ(o.Height(), 720);
  // 1.5 is exact in binary, so comparing floats for equality holds here.
  EXPECT_EQ(o.pixelRatio, 1.5f);
  EXPECT_EQ(o.outDir, "frames");
  EXPECT_EQ(o.every, 60);
}

TEST(HostOptions, TheFrameRateHasThePreviewsTwoSpellings) {
  EXPECT_EQ(ParseHostOptions({"--window", "--fps", "12"}).options.fps, 12);
  EXPECT_EQ(ParseHostOptions({"--window", "--frame-rate=24"}).options.fps, 24);
}

TEST(HostOptions, BadCommandLinesSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Several rows sit just outside a range: 4294967296, 8193 and 1001 are each one past the limit.
  // "+5" and "12x" would pass a plain strtol, which takes a sign and stops at the first letter.
  // "nan" compares false with everything, so a check for values that are too small or too large
  // would miss it. The row with "--every 0" also gives --out, so that its range is the only thing
  // wrong.
  const Case cases[] = {
      {{"--frames", "0"}, "--frames needs a whole number from 1 to 10000000, not \"0\""},
      {{"--frames", "+5"}, "--frames needs a whole number from 1 to 10000000, not \"+5\""},
      {{"--frames", "12x"}, "--frames needs a whole number from 1 to 10000000, not \"12x\""},
      {{"--seed", "-1"}, "--seed needs a whole number from 0 to 4294967295, not \"-1\""},
      {{"--seed", "4294967296"}, "--seed needs a whole number from 0 to 4294967295, not \"4294967296\""},
      {{"--size", "640"}, "--size needs WIDTHxHEIGHT, each from 1 to 8192, not \"640\""},
      {{"--size", "0x360"}, "--size needs WIDTHxHEIGHT, each from 1 to 8192, not \"0x360\""},
      {{"--size", "8193x10"}, "--size needs WIDTHxHEIGHT, each from 1 to 8192, not \"8193x10\""},
      {{"--pixel-ratio", "0"}, "--pixel-ratio needs a number above 0 and at most 100, not \"0\""},
      {{"--pixel-ratio", "nan"}, "--pixel-ratio needs a number above 0 and at most 100, not \"nan\""},
      {{"--fps", "1001"}, "--fps needs a whole number from 1 to 1000, not \"1001\""},
      {{"--every", "0", "--out", "x"}, "--every needs a whole number from 1 up, not \"0\""},
      {{"--addon", ""}, "--addon needs a folder"},
      {{"--preset="}, "--preset needs a name (--list-presets shows them)"},
      {{"--frames"}, "--frames needs a value (see --help)"},
      {{"--window=yes"}, "--window takes no value"},
      {{"--device", "soft"}, "unknown option --device (see --help)"},
      {{"frames"}, "unexpected argument \"frames\" (see --help)"},
      {{"--window", "--out", "x"}, "--out is for headless runs, not with a window"},
      {{"--every", "5"}, "--every chooses frames for --out; give it too"},
  };
  for (const Case& c : cases) {
    // All rows share one expectation, so the trace tells which arguments failed.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(ParseHostOptions(c.args).error, c.error);
  }
}

TEST(HostOptions, HelpAndVersionNeedNothingElseToBeRight) {
  // The same "--every 5" without --out is an error on its own; asking for help lifts the check on
  // combinations.
  EXPECT_EQ(ParseHostOptions({"--every", "5", "--help"}).error, "");
  EXPECT_TRUE(ParseHostOptions({"/?"}).options.help);
  EXPECT_EQ(ParseHostOptions({"--version", "--window", "--out", "x"}).error, "");
}

TEST(HostOptions, FrameFilesHaveAtLeastFourDigits) {
  EXPECT_EQ(rillora_host::FrameFileName(1, 90), "frame-0001.png");
  EXPECT_EQ(rillora_host::FrameFileName(240, 240), "frame-0240.png");
  // The run's length sets the width: 123456 has six digits, so frame 7 is padded to six, and names
  // sort in frame order.
  EXPECT_EQ(rillora_host::FrameFileName(7, 123456), "frame-000007.png");
}

TEST(HostOptions, AnUnknownPresetListsTheChoices) {
  // -1 is no valid position, so the 1 expected below must have been written by the lookup,
  // counting from 0.
  int index = -1;
  std::string error;
  EXPECT_TRUE(rillora_host::FindPresetIndex({"Calm", "Storm"}, "Storm", &index, &error));
  EXPECT_EQ(index, 1);
  // Only the case differs, and that is enough for no match.
  EXPECT_FALSE(rillora_host::FindPresetIndex({"Calm", "Storm"}, "storm", &index, &error));
  EXPECT_EQ(error, "no preset \"storm\"; choose one of: Calm, Storm");
  EXPECT_FALSE(rillora_host::FindPresetIndex({}, "Calm", &index, &error));
  EXPECT_EQ(error, "no preset \"Calm\": the add-on folder has no presets");
}

}  // namespace
