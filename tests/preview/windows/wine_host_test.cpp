// rillora-host.exe with the add-on DLL, both architectures, under Wine: the
// water of every preset, the same frames from the 32-bit and the 64-bit
// build, the command line and its errors as the preview's, and bad input
// (a broken preset, a corrupt or truncated image, a folder path with spaces
// and backslashes) handled as the Linux library handles it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "agreement_support.h"
#include "png_read.h"
#include "wine_support.h"

namespace {

using namespace wine_test;
namespace fs = std::filesystem;

// Reads dir/frame-NNNN.png (640 x 360); empty when it is not there.
Frame ReadFrame(const std::string& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "/frame-%04d.png", frame);
  previewtest::Picture picture;
  if (!previewtest::ReadPng(dir + name, &picture) || picture.width != kWidth || picture.height != kHeight) return {};
  return picture.pixels;
}

struct HostRun {
  previewtest::ProcessResult result;
  std::vector<Frame> frames;  // every `every`-th frame of the run
};

// An empty preset leaves the choice to the host (the first, or none).
HostRun RunHost(const WindowsBuild& build, const std::string& addonDir, const std::string& preset, uint32_t seed,
                int frames, int every) {
  HostRun run;
  const std::string out = ScratchDir(build.arch + "-frames");
  std::vector<std::string> args = {"--addon", WindowsPath(addonDir), "--seed", std::to_string(seed), "--frames",
                                   std::to_string(frames), "--every", std::to_string(every), "--out", WindowsPath(out)};
  if (!preset.empty()) args.insert(args.end(), {"--preset", preset});
  run.result = Wine::Get().Run(build.HostExe(), args);
  for (int f = every; f <= frames; f += every) run.frames.push_back(ReadFrame(out, f));
  return run;
}

// How far apart the 32-bit and the 64-bit build's frames are.
struct ArchDifference {
  size_t differing = 0;  // pixels
  int worst = 0;         // largest difference of a channel
  std::string Describe() const {
    return std::to_string(differing) + " pixels differ, by up to " + std::to_string(worst);
  }
};

ArchDifference Difference(const Frame& a, const Frame& b) {
  ArchDifference d;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    ++d.differing;
    for (int shift = 0; shift < 24; shift += 8) {
      d.worst = std::max(d.worst, std::abs(int((a[i] >> shift) & 255u) - int((b[i] >> shift) & 255u)));
    }
  }
  return d;
}

// The x86 and the x64 DLL hand Wine the same vertices, matrices and states
// bit for bit: both compute in single precision with SSE, never in the x87
// unit's wider registers, and every vertex buffer they fill is the same
// byte for byte (checked by hashing each buffer at every draw). Their frames
// are still not identical: Wine's 32-bit and 64-bit Direct3D run on the
// 32-bit and the 64-bit build of the GL driver (Mesa's llvmpipe here), whose
// interpolation rounds a few pixels a frame the other way. So the frames may
// differ by one step of one channel in a few pixels, and no more.
constexpr int kMaxArchDifference = 1;
constexpr double kMaxArchDifferingShare = 0.001;

void ExpectSameFrames(const Frame& wide, const Frame& narrow, const std::string& what) {
  const ArchDifference d = Difference(wide, narrow);
  EXPECT_LE(d.worst, kMaxArchDifference) << what << ": " << d.Describe();
  EXPECT_LE(static_cast<double>(d.differing), kMaxArchDifferingShare * static_cast<double>(wide.size()))
      << what << ": " << d.Describe();
}

TEST(WineHost, EveryPresetShowsTheWaterAndBothArchitecturesDrawTheSame) {
  WINE_OR_SKIP(x64, "x64");
  WINE_OR_SKIP(x86, "x86");
  const std::vector<std::string> presets = LinuxPresets(x64.AddonDir());
  ASSERT_FALSE(presets.empty());
  for (size_t index = 0; index < presets.size(); ++index) {
    const std::string& preset = presets[index];
    SCOPED_TRACE(preset);
    const uint32_t seed = 3000u + static_cast<uint32_t>(index);
    const HostRun wide = RunHost(x64, x64.AddonDir(), preset, seed, 120, 60);
    const HostRun narrow = RunHost(x86, x86.AddonDir(), preset, seed, 120, 60);
    for (const HostRun* run : {&wide, &narrow}) {
      ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
      EXPECT_EQ(run->result.err, "");
      EXPECT_EQ(previewtest::Lines(run->result.out).at(0),
                "rendered 120 frames of preset " + preset + " at 640x360, seed " + std::to_string(seed));
      ASSERT_EQ(run->frames.size(), 2u);
      for (const Frame& frame : run->frames) {
        ASSERT_EQ(frame.size(), size_t(kWidth) * kHeight);
        // The pool fills most of the view (its wireframe a fifth of it); a
        // black or nearly black frame means nothing was drawn.
        EXPECT_GT(LitShare(frame), 0.15);
      }
    }
    Dump(preset + "_120_x64", wide.frames[1]);
    Dump(preset + "_120_x86", narrow.frames[1]);
    for (size_t k = 0; k < 2; ++k) {
      ExpectSameFrames(wide.frames[k], narrow.frames[k], "frame " + std::to_string(60 * (k + 1)));
    }
  }
}

TEST(WineHost, CommandLineAndFailuresAreAsThePreviewsWithOneLineErrors) {
  WINE_OR_SKIP(x64, "x64");
  const std::string scratch = ScratchDir("cli");
  const std::string noLibrary = scratch + "/empty addon";
  fs::create_directories(noLibrary);
  const std::string notADll = scratch + "/not a dll";
  fs::create_directories(notADll);
  std::ofstream(notADll + "/screensaver.rillora.dll") << "not a library";
  const std::string aFile = scratch + "/a file";
  std::ofstream(aFile) << "mine";
  const std::string blocked = scratch + "/blocked";
  fs::create_directories(blocked + "/frame-0001.png");
  std::string presetList;
  for (const std::string& p : LinuxPresets(x64.AddonDir())) presetList += (presetList.empty() ? "" : ", ") + p;

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string error;  // the one line on stderr, or "" for none
  };
  const Case cases[] = {
      {{"--frames", "0"}, 2, "rillora-host: --frames needs a whole number from 1 to 10000000, not \"0\""},
      {{"--device", "soft"}, 2, "rillora-host: unknown option --device (see --help)"},
      {{"--addon", WindowsPath(scratch + "/nowhere")}, 1,
       "rillora-host: add-on folder not found: " + WindowsPath(scratch + "/nowhere") + " (*)"},
      {{"--addon", WindowsPath(noLibrary)}, 1,
       "rillora-host: no add-on library in " + WindowsPath(noLibrary) + ": screensaver.rillora.dll is missing"},
      {{"--addon", WindowsPath(notADll)}, 1,
       "rillora-host: cannot load " + WindowsPath(notADll) + "\\screensaver.rillora.dll: *"},
      {{"--addon", WindowsPath(x64.AddonDir()), "--preset", "Nope", "--seed", "1"}, 2,
       "rillora-host: no preset \"Nope\"; choose one of: " + presetList},
      {{"--seed", "1", "--frames", "1", "--out", WindowsPath(aFile)}, 1,
       "rillora-host: not a folder: " + WindowsPath(aFile)},
      {{"--seed", "1", "--frames", "1", "--out", WindowsPath(blocked)}, 1,
       "rillora-host: cannot write " + WindowsPath(blocked) + "\\frame-0001.png: it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto run = Wine::Get().Run(x64.HostExe(), c.args, 120);
    EXPECT_EQ(run.exitCode, c.exitCode);
    const auto lines = previewtest::Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    const std::string& expected = c.error;
    const size_t star = expected.find('*');
    if (star == std::string::npos) {
      EXPECT_EQ(lines[0], expected);
    } else {
      // The system's own reason goes where the star is.
      EXPECT_EQ(lines[0].substr(0, star), expected.substr(0, star));
      EXPECT_GT(lines[0].size(), expected.size());
      EXPECT_TRUE(lines[0].ends_with(expected.substr(star + 1))) << lines[0];
    }
  }

  // What was there before is left as it was.
  EXPECT_EQ(previewtest::ReadFile(aFile), "mine");
  EXPECT_TRUE(fs::is_directory(blocked + "/frame-0001.png"));
  EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1);

  const auto help = Wine::Get().Run(x64.HostExe(), {"--help"}, 120);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: rillora-host [options]", 0), 0u) << help.out;

  // The add-on folder is found next to the program; the presets come in the
  // order the Linux library lists them.
  const auto list = Wine::Get().Run(x64.HostExe(), {"--list-presets"}, 120);
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(previewtest::Lines(list.out), LinuxPresets(x64.AddonDir()));
}

// A copy of the add-on folder under a path with spaces, changed by `edit`.
std::string EditedAddon(const WindowsBuild& build, const std::string& tag,
                        const std::function<void(const std::string&)>& edit) {
  const std::string dir = ScratchDir(tag) + "/Program Files (test)/screensaver rillora";
  fs::create_directories(dir);
  fs::copy(build.AddonDir(), dir, fs::copy_options::recursive);
  edit(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadBytes(const std::string& path) { return previewtest::ReadFile(path); }

TEST(WineHost, BadInputIsHandledAsOnLinux) {
  WINE_OR_SKIP(x64, "x64");
  WINE_OR_SKIP(x86, "x86");
  struct Case {
    std::string name;
    std::string preset;
    std::function<void(const std::string&)> edit;
  };
  const std::string png = "/resources/textures/pebbles.png";
  const std::string jpg = "/resources/textures/sand.jpg";
  const auto sandPreset = [jpg](const std::string& dir) {
    WriteFile(dir + "/resources/presets/Sand.xml",
              "<screensaver><texturemode>true</texturemode><texture>" + jpg.substr(1) +
                  "</texture></screensaver>");
  };
  const Case cases[] = {
      // The folder is handed over as Windows writes it; the plug-in joins its
      // own parts with '/', which Windows takes too.
      {"a folder path with spaces and backslashes", "Pebbles", [](const std::string&) {}},
      {"a preset cut off in a tag", "Broken",
       [](const std::string& d) {
         WriteFile(d + "/resources/presets/Broken.xml", "<screensaver><quality>20</quality><effect>3</eff");
       }},
      {"a preset of binary noise", "Noise",
       [](const std::string& d) {
         std::string noise;
         for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
         WriteFile(d + "/resources/presets/Noise.xml", noise);
       }},
      {"a PNG of noise", "Pebbles",
       [png](const std::string& d) {
         std::string bytes = ReadBytes(d + png);
         for (size_t i = 64; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
         WriteFile(d + png, bytes);
       }},
      {"a truncated PNG", "Pebbles",
       [png](const std::string& d) { WriteFile(d + png, ReadBytes(d + png).substr(0, 1000)); }},
      {"an empty PNG", "Pebbles", [png](const std::string& d) { WriteFile(d + png, ""); }},
      {"a JPEG", "Sand", sandPreset},
      // The plug-in then looks in its fallback folders, written in the
      // host's "special://" form, which name no folder on Windows either;
      // it runs on its built-in defaults.
      {"an add-on folder without resources", "",
       [](const std::string& d) { fs::remove_all(d + "/resources"); }},
      {"a truncated JPEG", "Sand",
       [jpg, sandPreset](const std::string& d) {
         sandPreset(d);
         WriteFile(d + jpg, ReadBytes(d + jpg).substr(0, 2000));
       }},
  };
  constexpr uint32_t kSeed = 77;
  constexpr int kFrames = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wideDir = EditedAddon(x64, "bad-x64", c.edit);
    const std::string narrowDir = EditedAddon(x86, "bad-x86", c.edit);
    const HostRun wide = RunHost(x64, wideDir, c.preset, kSeed, kFrames, kFrames);
    const HostRun narrow = RunHost(x86, narrowDir, c.preset, kSeed, kFrames, kFrames);
    for (const HostRun* run : {&wide, &narrow}) {
      ASSERT_EQ(run->result.exitCode, 0) << run->result.err;
      EXPECT_EQ(previewtest::Lines(run->result.out).at(0),
                "rendered 30 frames of preset " + (c.preset.empty() ? "(no preset)" : c.preset) +
                    " at 640x360, seed 77");
      ASSERT_EQ(run->frames.size(), 1u);
      ASSERT_FALSE(run->frames[0].empty());
    }
    ExpectSameFrames(wide.frames[0], narrow.frames[0], "frame " + std::to_string(kFrames));
    // The Linux library, given the same folder, draws the same frame.
    const LinuxRun linux = RunOnSoftwareDevice(wideDir, c.preset, kSeed, {kFrames}, true);
    ASSERT_EQ(linux.error, "");
    ASSERT_EQ(linux.frames.size(), 1u);
    Dump("bad_" + std::to_string(&c - cases) + "_soft", linux.frames[0]);
    Dump("bad_" + std::to_string(&c - cases) + "_wine", wide.frames[0]);
    const Agreement a = Compare(linux.frames[0], wide.frames[0], WidenedEdgeMask(linux.edges[0]));
    EXPECT_GE(a.psnr, 40.0) << "max " << a.maxDifference << ", interior " << a.maxInterior;
    EXPECT_LE(a.maxInterior, 6);
  }
}

}  // namespace
