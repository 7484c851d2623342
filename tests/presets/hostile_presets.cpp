// Hostile preset files (tests/corpus/presets/ and a few made here because
// they are too big for the repository): each one is loaded through the
// host's own calls, Create, SetSetting, Start, a run of frames and Stop, and
// must end in its stated sound outcome. Every run, whatever its file, must
// also leave the state usable: a surface of at least one node within the
// node limit over a finite, non-empty extent, an effect the table has, path
// fields that end inside their storage, and nothing owned after Stop.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "corpus/support/hostile_support.h"
#include "maths/input_file.h"
#include "host/state.h"
#include "presets/presets.h"
#include "water/water_surface.h"

namespace {

using hostile::AddonFolder;
using hostile::CorpusDir;
using hostile::Host;
using rillora::ScreensaverState;
using rillora::State;

struct Grid {
  int32_t cellsX;
  int32_t cellsY;
};

struct Extent {
  float xMin, xMax, yMin, yMax;
};

constexpr Grid kDefaultGrid{50, 50};  // quality 50 on a square extent, viewport 1280 x 1024
constexpr Extent kDefaultExtent{-10.0f, 10.0f, -10.0f, 10.0f};

// What a file must lead to; unset members are not looked at beyond the
// checks every run gets.
struct Outcome {
  std::optional<Grid> grid;
  std::optional<Extent> extent;
  std::optional<bool> effectFixed;
  std::optional<int32_t> effectIndex;
  std::optional<bool> textureMode;
  std::optional<int32_t> textureChangeFrames;
  std::optional<size_t> textureNameLength;
};

Outcome Defaults() {
  Outcome o;
  o.grid = kDefaultGrid;
  o.extent = kDefaultExtent;
  o.effectFixed = false;
  o.textureMode = false;
  o.textureChangeFrames = 0;
  o.textureNameLength = 0;
  return o;
}
Outcome GridOf(int32_t cells) {
  Outcome o;
  o.grid = Grid{cells, cells};
  o.effectFixed = false;
  return o;
}
// The defaults' surface, with a few fields set.
Outcome DefaultSurface() {
  Outcome o;
  o.grid = kDefaultGrid;
  o.extent = kDefaultExtent;
  return o;
}

class HostilePresets : public ::testing::Test {
 protected:
  void SetUp() override { device_ = trace::MakeTraceDevice(); }
  void TearDown() override {
    Stop();
    Create(nullptr, nullptr);
  }

  // Hands the folder over, chooses the preset and starts a run.
  void StartPreset(const AddonFolder& addon, const std::string& name) {
    device_->SetRecording(false);
    ASSERT_EQ(host_.CreateWith(device_.get(), addon.root().string()), rillora::kStatusCreated);
    ASSERT_TRUE(host_.Choose(name)) << name << " is not among the host's presets";
    host_.Start();
  }

  // What every run must satisfy, whatever its file said.
  static void ExpectSoundRun(const std::string& name) {
    SCOPED_TRACE(name);
    const ScreensaverState& s = State();
    ASSERT_NE(s.water, nullptr) << "the run got no surface";
    const rillora::WaterSurface& w = *s.water;
    EXPECT_GE(w.cellsX, 1);
    EXPECT_GE(w.cellsY, 1);
    EXPECT_LE(int64_t{w.cellsX} * w.cellsY, rillora::kMaxGridNodes);
    for (float v : {w.xMin, w.xMax, w.yMin, w.yMax}) EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_LT(w.xMin, w.xMax);
    EXPECT_LT(w.yMin, w.yMax);
    EXPECT_EQ(s.effectCount, s.textureMode ? 5 : 6);
    EXPECT_GE(s.effectIndex, 0);
    EXPECT_LT(s.effectIndex, s.effectFixed ? 6 : s.effectCount);
    EXPECT_LT(strnlen(s.textureName, rillora::kPathFieldSize), rillora::kPathFieldSize);
    EXPECT_LT(strnlen(s.textureFolder, rillora::kPathFieldSize), rillora::kPathFieldSize);
  }

  static void ExpectOutcome(const std::string& name, const Outcome& want) {
    SCOPED_TRACE(name);
    const ScreensaverState& s = State();
    ASSERT_NE(s.water, nullptr);
    if (want.grid) {
      EXPECT_EQ(s.water->cellsX, want.grid->cellsX);
      EXPECT_EQ(s.water->cellsY, want.grid->cellsY);
    }
    if (want.extent) {
      EXPECT_EQ(s.water->xMin, want.extent->xMin);
      EXPECT_EQ(s.water->xMax, want.extent->xMax);
      EXPECT_EQ(s.water->yMin, want.extent->yMin);
      EXPECT_EQ(s.water->yMax, want.extent->yMax);
    }
    if (want.effectFixed) {
      EXPECT_EQ(s.effectFixed, *want.effectFixed);
    }
    if (want.effectIndex) {
      EXPECT_EQ(s.effectIndex, *want.effectIndex);
    }
    if (want.textureMode) {
      EXPECT_EQ(s.textureMode, *want.textureMode);
    }
    if (want.textureChangeFrames) {
      EXPECT_EQ(s.textureChangeFrames, *want.textureChangeFrames);
    }
    if (want.textureNameLength) {
      EXPECT_EQ(strnlen(s.textureName, rillora::kPathFieldSize), *want.textureNameLength);
    }
  }

  // Renders a stretch of frames; the last one is recorded to see that the
  // run still draws the whole mesh.
  void RenderAndStop(const std::string& name, int frames) {
    SCOPED_TRACE(name);
    host_.Render(frames - 1);
    const rillora::WaterSurface* w = State().water.get();
    // A grid one node wide has no triangles to draw; big ones are not
    // recorded, to keep the test quick.
    const bool check = w != nullptr && w->cellsX >= 2 && w->cellsY >= 2 && w->cellsX * w->cellsY <= 10000;
    device_->SetRecording(check);
    device_->ClearCalls();
    host_.Render();
    if (check) {
      EXPECT_FALSE(trace::CallsNamed(device_->Calls(), "DrawPrimitive").empty()) << "the frame drew nothing";
    }
    device_->SetRecording(false);
    Stop();
    const ScreensaverState& s = State();
    EXPECT_EQ(s.water, nullptr);
    EXPECT_EQ(s.effects[0], nullptr);
    EXPECT_EQ(s.texture, nullptr);
  }

  trace::TraceDevicePtr device_;
  Host host_;
};

// Every file of the committed corpus, with what it must give.
TEST_F(HostilePresets, CorpusFilesEndInTheirSoundOutcome) {
  Outcome longTexts = Defaults();
  longTexts.textureMode = true;
  longTexts.textureNameLength = 1023;  // cut to the field, terminator inside
  Outcome hugeNext = DefaultSurface();
  hugeNext.textureMode = true;
  hugeNext.textureChangeFrames = INT32_MAX;
  Outcome nanNext = DefaultSurface();
  nanNext.textureMode = true;
  nanNext.textureChangeFrames = 0;
  Outcome tiny = GridOf(50);
  tiny.extent = Extent{0.0f, 1e-30f, 0.0f, 1e-30f};
  Outcome rotating = DefaultSurface();
  rotating.effectFixed = false;
  Outcome wrapped = DefaultSurface();  // 4294967299 wraps to 3, as atoi does
  wrapped.effectFixed = true;
  wrapped.effectIndex = 3;
  Outcome textured = DefaultSurface();
  textured.textureMode = true;

  const struct {
    const char* name;
    Outcome want;
  } cases[] = {
      {"empty", Defaults()},                  // -3 from the reader: defaults
      {"binary", Defaults()},                 // no "screensaver" element
      {"tags-only", Defaults()},              // markup without a usable element
      {"nul-in-text", GridOf(2)},             // the number stops at the NUL
      {"unterminated-tag", GridOf(30)},       // <xmin has no '>': not a tag
      {"unterminated-element", Defaults()},   // text to the end of file is "", quality 0
      {"unterminated-comment", GridOf(20)},   // tags inside a comment are found
      {"long-names", GridOf(25)},             // over-long names never match a key
      {"long-texts", longTexts},
      {"quality-zero", Defaults()},
      {"quality-minus-five", Defaults()},
      {"quality-billion", GridOf(1000)},      // q x q beyond 32 bits: the largest quality that fits
      {"quality-overflow", Defaults()},       // beyond every integer type
      {"quality-words", Defaults()},          // not a number: 0
      {"quality-one", GridOf(1)},             // the smallest grid there is
      {"quality-large", GridOf(1000)},        // exactly at the node limit
      {"extent-reversed", Defaults()},
      {"extent-empty", Defaults()},
      {"extent-nan", Defaults()},
      {"extent-infinite", Defaults()},
      {"extent-overflowing", Defaults()},     // the width itself overflows
      {"extent-sliver", Defaults()},          // a ratio of 10^9: far beyond the node limit
      {"extent-tiny", tiny},                  // tiny but sound: kept
      {"effect-minus-one", rotating},         // an index the table lacks rotates
      {"effect-ninety-nine", rotating},
      {"effect-wrapping", wrapped},
      {"nexttexture-huge", hugeNext},         // saturates: no change within a run
      {"nexttexture-nan", nanNext},           // NaN seconds: never
      {"dynamics-extreme", GridOf(20)},
      {"dynamics-nan", GridOf(20)},
      {"light-extreme", GridOf(20)},
      {"texture-outside", textured},          // reads /dev/zero: no picture
      {"texture-wildcards", textured},        // wildcards name no folder
      {"deep-nesting", GridOf(20)},
      {"many-elements", GridOf(21)},          // the last element wins
  };

  AddonFolder addon;
  addon.AddCorpusPresets(CorpusDir() / "presets");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "presets")) files += entry.is_regular_file();
  ASSERT_EQ(files, std::size(cases)) << "every corpus file needs its outcome here";

  for (const auto& c : cases) {
    StartPreset(addon, c.name);
    ExpectSoundRun(c.name);
    ExpectOutcome(c.name, c.want);
    if (State().textureMode) {
      EXPECT_EQ(State().texture, nullptr) << c.name;
    }
    // Large grids get fewer frames: the point is that they draw at all.
    RenderAndStop(c.name, State().water != nullptr && State().water->cellsX > 100 ? 3 : 120);
  }
}

// Close to the size limit: too big for the repository, so made here. Each
// is read whole and gives what its last bytes say.
TEST_F(HostilePresets, LargeFilesAreReadToTheEnd) {
  const size_t kBig = rillora::kMaxPresetFileBytes - 4096;
  AddonFolder addon;
  // A comment of almost a megabyte of blanks and text before the keys.
  std::string padded = "<screensaver>\n<!-- ";
  padded.append(kBig, ' ');
  padded += " -->\n<quality>22</quality>\n</screensaver>\n";
  addon.AddPreset("padded", padded);
  // A texture name of almost a megabyte: cut to the field.
  std::string longText = "<screensaver><texturemode>true</texturemode><texture>";
  longText.append(kBig, 'a');
  longText += "</texture></screensaver>";
  addon.AddPreset("long-text", longText);
  // Many small elements before the one that counts.
  std::string tags = "<screensaver>";
  for (size_t k = 0; tags.size() < kBig; ++k) tags += "<a>1</a>";
  tags += "<quality>23</quality></screensaver>";
  addon.AddPreset("many-tags", tags);
  // Random bytes.
  std::string noise(kBig, '\0');
  uint32_t x = 12345;
  for (char& c : noise) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  addon.AddPreset("noise", noise);

  Outcome longName = Defaults();
  longName.textureMode = true;
  longName.textureNameLength = 1023;
  const struct {
    const char* name;
    Outcome want;
  } cases[] = {{"padded", GridOf(22)}, {"long-text", longName}, {"many-tags", GridOf(23)}, {"noise", Defaults()}};
  for (const auto& c : cases) {
    StartPreset(addon, c.name);
    ExpectSoundRun(c.name);
    ExpectOutcome(c.name, c.want);
    RenderAndStop(c.name, 30);
  }
}

// A preset larger than the limit is not read at all: the run gets the
// defaults, whatever the file says. The sizes are made sparse, so even the
// ones of gigabytes cost nothing on disk; reading one whole would cost the
// run its memory and many seconds.
TEST_F(HostilePresets, FilesBeyondTheSizeLimitLeaveTheDefaults) {
  namespace fs = std::filesystem;
  const std::string keys = "<screensaver><quality>22</quality></screensaver>";
  AddonFolder addon;
  const struct {
    const char* name;
    uint64_t size;
    Outcome want;
  } cases[] = {
      {"at-the-limit", rillora::kMaxPresetFileBytes, GridOf(22)},
      {"one-byte-more", rillora::kMaxPresetFileBytes + 1, Defaults()},
      {"two-gigabytes", uint64_t{2} << 30, Defaults()},
      {"beyond-32-bits", (uint64_t{4} << 30) + 7, Defaults()},
  };
  for (const auto& c : cases) {
    addon.AddPreset(c.name, keys);
    fs::resize_file(addon.presets() / (std::string(c.name) + ".xml"), c.size);
  }
  for (const auto& c : cases) {
    StartPreset(addon, c.name);
    ExpectSoundRun(c.name);
    ExpectOutcome(c.name, c.want);
    RenderAndStop(c.name, 3);
  }
}

// A preset file that cannot be read as one: a folder with the name, a
// dangling link, a link to itself, a FIFO. ScanPresets may list or skip
// them; either way a run starts, at once, on the defaults.
TEST_F(HostilePresets, UnreadablePresetFilesLeaveTheDefaults) {
  namespace fs = std::filesystem;
  AddonFolder addon;
  addon.AddPreset("a-good", "<screensaver><quality>20</quality></screensaver>");
  fs::create_directories(addon.presets() / "folder.xml");
  fs::create_symlink(addon.root() / "nowhere.xml", addon.presets() / "dangling.xml");
  fs::create_symlink(addon.presets() / "loop.xml", addon.presets() / "loop.xml");
  const fs::path fifo = addon.presets() / "fifo.xml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

  device_->SetRecording(false);
  ASSERT_EQ(host_.CreateWith(device_.get(), addon.root().string()), rillora::kStatusCreated);
  EXPECT_EQ(hostile::PresetIndex("folder"), -1) << "a folder is not a preset";
  for (const char* name : {"dangling", "loop", "fifo"}) {
    const int32_t index = hostile::PresetIndex(name);
    if (index < 0) {
      continue;  // skipping it is sound too
    }
    ASSERT_EQ(SetSetting("preset", &index), rillora::kStatusOk);
    // Reading a FIFO would wait for a writer: the host would hang in Start.
    auto start = std::async(std::launch::async, [this] { host_.Start(); });
    if (start.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      start.wait();
      FAIL() << "Start waited on " << name;
    }
    ExpectSoundRun(name);
    ExpectOutcome(name, Defaults());
    RenderAndStop(name, 30);
  }
  ASSERT_TRUE(host_.Choose("a-good"));
  host_.Start();
  ExpectOutcome("a-good", GridOf(20));
  RenderAndStop("a-good", 30);
}

}  // namespace
