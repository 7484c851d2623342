// The gallery, the video and the installed layout, run as a user would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame_sinks.h"
#include "png_read.h"
#include "preview_process.h"
#include "probe_colour.h"

namespace previewtest {
namespace {

const std::string kProbe = RILLORA_PROBE_ADDON_DIR;

TEST(PreviewGalleryRun, EveryPresetGetsASheetAFrameAndAnEntry) {
  std::string dir = TempDir("gallery");
  std::string log = dir + "/calls.log";
  ProcessResult r = RunPreview({"--addon", kProbe, "--gallery", dir + "/g", "--frames", "5", "--size", "40x30",
                                "--seed", "9"},
                               {"RILLORA_PROBE_LOG=" + log, "RILLORA_PROBE_PRESETS=calm,<b>&more,Calm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // File stems: safe characters, and the second "calm" kept apart.
  const std::vector<std::string> stems = {"calm", "_b__more", "Calm-2"};
  for (size_t preset = 0; preset < stems.size(); ++preset) {
    SCOPED_TRACE(stems[preset]);
    Picture sheet, last;
    ASSERT_TRUE(ReadPng(dir + "/g/" + stems[preset] + ".png", &sheet));
    ASSERT_TRUE(ReadPng(dir + "/g/" + stems[preset] + "-frame.png", &last));
    // Five frames: four on the first row, one on the second, full size.
    EXPECT_EQ(sheet.width, 4 * 40 + 5 * 4);
    EXPECT_EQ(sheet.height, 2 * 30 + 3 * 4);
    EXPECT_EQ(sheet.At(4 + 20, 4 + 15), probe::FrameColour(static_cast<int>(preset), 1));
    EXPECT_EQ(last.width, 40);
    EXPECT_EQ(last.At(0, 0), probe::FrameColour(static_cast<int>(preset), 5));
  }
  std::string html = ReadFile(dir + "/g/index.html");
  EXPECT_NE(html.find("&lt;b&gt;&amp;more"), std::string::npos);
  EXPECT_EQ(html.find("<b>&more"), std::string::npos);
  EXPECT_NE(html.find("src=\"Calm-2.png\""), std::string::npos);
  EXPECT_NE(html.find("--preset &#39;&lt;b&gt;&amp;more&#39; --seed 9"), std::string::npos);
  EXPECT_TRUE(FileExists(dir + "/g/index.md"));

  // One session: Create once, then per preset SetSetting, Start, frames,
  // Stop, each run from the same seed.
  std::string calls = ReadFile(log);
  EXPECT_EQ(calls.find("Create"), calls.rfind("Create"));
  std::srand(9);
  std::string start = "rand=" + std::to_string(std::rand()) + "\n";
  size_t count = 0;
  for (size_t at = calls.find(start); at != std::string::npos; at = calls.find(start, at + 1)) ++count;
  EXPECT_EQ(count, 3u);
  EXPECT_NE(r.out.find("gallery: 3 presets in " + dir + "/g/"), std::string::npos) << r.out;
}

// A preset name of 250 bytes is a legal file name; the gallery's own names
// for it must be too, and the presets after it are still shown.
TEST(PreviewGalleryRun, LongPresetNamesGetShortFileNames) {
  std::string dir = TempDir("long-names");
  const std::string longName(250, 'l');
  ProcessResult r = RunPreview({"--addon", kProbe, "--gallery", dir, "--frames", "2", "--size", "16x12", "--seed", "1"},
                               {"RILLORA_PROBE_PRESETS=" + longName + ",calm"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t pictures = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    EXPECT_LE(e.path().filename().string().size(), 120u) << e.path();
    pictures += e.path().extension() == ".png";
  }
  EXPECT_EQ(pictures, 4u);
  EXPECT_TRUE(FileExists(dir + "/calm.png"));
  // The page still names the preset in full.
  EXPECT_NE(ReadFile(dir + "/index.html").find("<h2>" + longName), std::string::npos);
}

TEST(PreviewGalleryRun, TheRealCollectionMakesDistinctPictures) {
  std::string dir = TempDir("collection");
  ProcessResult r = RunPreview({"--gallery", dir, "--frames", "30", "--size", "160x90", "--seed", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ProcessResult list = RunPreview({"--list-presets"});
  ASSERT_EQ(list.exitCode, 0);
  std::vector<std::vector<uint32_t>> frames;
  std::istringstream names(list.out);
  for (std::string name; std::getline(names, name);) {
    Picture last;
    ASSERT_TRUE(ReadPng(dir + "/" + name + "-frame.png", &last)) << name;
    frames.push_back(last.pixels);
  }
  ASSERT_GE(frames.size(), 2u);
  for (size_t a = 0; a < frames.size(); ++a) {
    for (size_t b = a + 1; b < frames.size(); ++b) EXPECT_NE(frames[a], frames[b]) << a << " and " << b;
  }
}

TEST(PreviewVideo, FramesAreEncodedByFfmpeg) {
  if (preview::FindOnPath("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string dir = TempDir("video");
  // An odd size: the encoder's even-sided picture is padded, not refused.
  ProcessResult r = RunPreview({"--addon", kProbe, "--seed", "1", "--frames", "12", "--size", "65x33", "--fps", "12",
                                "--video", dir + "/-clip.mp4"},
                               {"RILLORA_PROBE_LOG=" + dir + "/calls.log"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(FileExists(dir + "/-clip.mp4"));
  // Read it back: twelve frames of 66 x 34.
  ProcessResult probe = RunProgram(preview::FindOnPath("ffmpeg"), {"-v", "error", "-i", dir + "/-clip.mp4", "-f", "rawvideo",
                                                            "-pix_fmt", "rgb24", dir + "/back.rgb"});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(std::filesystem::file_size(dir + "/back.rgb"), 12u * 66 * 34 * 3);
}

TEST(PreviewVideo, ArgumentsKeepThePathAFile) {
  std::vector<std::string> mp4 = preview::FfmpegArguments("-x.mp4", 65, 33, 30);
  EXPECT_EQ(mp4.back(), "file:-x.mp4");
  EXPECT_NE(std::find(mp4.begin(), mp4.end(), "yuv420p"), mp4.end());
  EXPECT_NE(std::find(mp4.begin(), mp4.end(), "65x33"), mp4.end());
  std::vector<std::string> gif = preview::FfmpegArguments("a.gif", 10, 10, 30);
  EXPECT_EQ(std::find(gif.begin(), gif.end(), "yuv420p"), gif.end());
}

// The files under a folder, by their paths relative to it, with their
// sizes.
std::vector<std::string> FilesUnder(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    files.push_back(std::filesystem::relative(e.path(), root).string() + " " + std::to_string(e.file_size()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// cmake --install into a prefix, moved elsewhere afterwards: the installed
// add-on folder holds what the build's does, and the installed program
// finds it next to it, not the build's, and draws with it.
TEST(PreviewInstall, InstalledProgramFindsItsAddonFolder) {
  std::string dir = TempDir("install");
  std::string cmake = preview::FindOnPath("cmake");
  ASSERT_FALSE(cmake.empty());
  ProcessResult install = RunProgram(cmake, {"--install", RILLORA_BINARY_DIR, "--prefix", dir + "/first"});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  std::filesystem::rename(dir + "/first", dir + "/moved");
  const std::string addon = dir + "/moved/share/rillora/addons/screensaver.rillora";
  ASSERT_TRUE(FileExists(addon + "/screensaver.rillora.so"));
  EXPECT_EQ(FilesUnder(addon), FilesUnder(RILLORA_ADDON_DIR));
  // XScreenSaver's files, where it looks under the prefix.
  ASSERT_TRUE(FileExists(dir + "/moved/share/xscreensaver/config/rillora-preview.xml"));
  ASSERT_TRUE(FileExists(dir + "/moved/bin/rillora-xscreensaver-setup"));
  std::string entry = ReadFile(dir + "/moved/share/rillora/xscreensaver/programs-entry.txt");
  EXPECT_NE(entry.find("/first/bin/rillora-preview --root"), std::string::npos) << entry;
  const std::string link = dir + "/moved/libexec/xscreensaver/rillora-preview";
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "../../bin/rillora-preview");  // moves with the prefix

  // Leave one preset in the installed folder; the listing shows only it.
  std::vector<std::filesystem::path> presets;
  for (const auto& e : std::filesystem::directory_iterator(addon + "/resources/presets")) presets.push_back(e.path());
  ASSERT_GE(presets.size(), 2u);
  std::sort(presets.begin(), presets.end());
  for (size_t i = 1; i < presets.size(); ++i) std::filesystem::remove(presets[i]);
  for (const std::string& program : {dir + "/moved/bin/rillora-preview", link}) {
    ProcessResult list = RunProgram(program, {"--list-presets"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, presets[0].stem().string() + "\n") << program;
  }
  ProcessResult run = RunProgram(dir + "/moved/bin/rillora-preview",
                                 {"--frames", "2", "--size", "64x48", "--seed", "1", "--out", dir + "/frames"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Picture frame;
  ASSERT_TRUE(ReadPng(dir + "/frames/frame-0002.png", &frame));
  EXPECT_EQ(frame.width, 64);
  EXPECT_EQ(frame.height, 48);
}

}  // namespace
}  // namespace previewtest
