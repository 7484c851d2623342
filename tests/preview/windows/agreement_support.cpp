// agreement_support.cpp — the software-device runs and the frame measures.

#include "agreement_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include "crt/crt.h"
#include "edge_device.h"
#include "host/exports.h"
#include "plugin_host_support.h"
#include "soft/png_writer.h"
#include "soft/soft_device.h"

namespace wine_test {
namespace {

// Enough values for 240 frames of the busiest preset many times over; the
// run checks that it never went past them.
constexpr size_t kScriptLength = 4u << 20;

using testsupport::EdgeDevice;

int Channel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 255u); }

int MaxRgbDifference(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int shift = 0; shift < 24; shift += 8) worst = std::max(worst, std::abs(Channel(a, shift) - Channel(b, shift)));
  return worst;
}

// One run of the plug-in; face is what the plug-in draws on (the device
// itself or the edge device around it).
std::vector<Frame> Run(soft::SoftwareDevice* device, IDirect3DDevice9* face, const std::string& addonDir,
                       const std::string& preset, uint32_t seed, const std::vector<int>& wanted, std::string* error) {
  std::vector<Frame> frames;
  ScreensaverCallbacks callbacks{};
  get_addon(&callbacks);
  ScreensaverProps props = plugin_host::PropsFor(face, kWidth, kHeight, addonDir.c_str());
  if (Create(nullptr, &props) != rillora::kStatusCreated) {
    *error = "Create refused the host's record";
    return frames;
  }
  // No name: a folder without presets, where the host chooses none.
  if (!preset.empty()) {
    const int32_t index = plugin_host::PresetIndex(preset.c_str());
    if (index < 0) {
      *error = "the Linux library lists no preset " + preset;
      Destroy();
      return frames;
    }
    int32_t value = index;
    SetSetting("preset", &value);
  }
  // The Windows host calls srand before Create; Create draws nothing, so
  // the script may start here.
  crt::SetRandScript(MsvcrtRandSequence(seed, kScriptLength));
  const uint64_t before = crt::RandCallCount();
  callbacks.Start();
  size_t next = 0;
  for (int frame = 1; next < wanted.size(); ++frame) {
    device->ClearTarget(0xFF000000u);
    callbacks.Render();
    if (frame == wanted[next]) {
      const uint32_t* p = device->Pixels();
      frames.emplace_back(p, p + static_cast<size_t>(kWidth) * kHeight);
      ++next;
    }
  }
  Stop();
  Destroy();
  if (crt::RandCallCount() - before > kScriptLength) *error = "the run drew more random numbers than scripted";
  crt::ClearRandScript();
  return frames;
}

LinuxRun RunHere(const std::string& addonDir, const std::string& preset, uint32_t seed,
                 const std::vector<int>& wanted, bool edges) {
  LinuxRun run;
  // Fresh devices for every run, as a host makes: a device keeps the states
  // and bindings a run leaves behind.
  auto* device = new soft::SoftwareDevice(kWidth, kHeight);
  run.frames = Run(device, device, addonDir, preset, seed, wanted, &run.error);
  device->Release();
  if (run.error.empty() && edges) {
    auto* lines = new soft::SoftwareDevice(kWidth, kHeight);
    EdgeDevice edgeDevice(lines);
    run.edges = Run(lines, &edgeDevice, addonDir, preset, seed, wanted, &run.error);
    lines->Release();
  }
  return run;
}

std::vector<std::string> PresetsHere(const std::string& addonDir) {
  auto* device = new soft::SoftwareDevice(64, 64);
  ScreensaverProps props = plugin_host::PropsFor(device, 64, 64, addonDir.c_str());
  std::vector<std::string> names;
  if (Create(nullptr, &props) == rillora::kStatusCreated) {
    names = plugin_host::PresetNames();
    Destroy();
  }
  device->Release();
  return names;
}

// [SECTION] A fresh library for every run

// The plug-in's state lives from library load to unload, and some of it
// outlasts a run (the palette mode, the shininess): a host that loads the
// DLL afresh starts from the load-time values. So every run here happens in
// a child process forked from this one, which itself never calls the
// plug-in, and the child sends its result back through a pipe.
void PutString(std::string* out, const std::string& s) {
  const uint64_t n = s.size();
  out->append(reinterpret_cast<const char*>(&n), sizeof n);
  out->append(s);
}

bool GetString(const std::string& in, size_t* pos, std::string* s) {
  uint64_t n = 0;
  if (in.size() - *pos < sizeof n) return false;
  std::memcpy(&n, in.data() + *pos, sizeof n);
  *pos += sizeof n;
  if (in.size() - *pos < n) return false;
  *s = in.substr(*pos, n);
  *pos += n;
  return true;
}

std::string FrameBytes(const Frame& f) {
  return std::string(reinterpret_cast<const char*>(f.data()), f.size() * sizeof(uint32_t));
}

Frame BytesFrame(const std::string& s) {
  Frame f(s.size() / sizeof(uint32_t));
  std::memcpy(f.data(), s.data(), f.size() * sizeof(uint32_t));
  return f;
}

// Runs work in a forked child; its text comes back, or an error.
bool InChild(const std::function<std::string()>& work, std::string* result, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) {
    *error = "cannot make a pipe";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    *error = "cannot fork";
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string text = work();
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) _exit(1);
      done += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  result->clear();
  char buffer[1 << 16];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result->append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "the software-device run ended abnormally (status " + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace

LinuxRun RunOnSoftwareDevice(const std::string& addonDir, const std::string& preset, uint32_t seed,
                             const std::vector<int>& wanted, bool edges) {
  LinuxRun run;
  std::string text;
  const bool ok = InChild(
      [&] {
        const LinuxRun here = RunHere(addonDir, preset, seed, wanted, edges);
        std::string out;
        PutString(&out, here.error);
        PutString(&out, std::to_string(here.frames.size()) + " " + std::to_string(here.edges.size()));
        for (const Frame& f : here.frames) PutString(&out, FrameBytes(f));
        for (const Frame& f : here.edges) PutString(&out, FrameBytes(f));
        return out;
      },
      &text, &run.error);
  if (!ok) return run;
  size_t pos = 0;
  std::string counts, bytes;
  if (!GetString(text, &pos, &run.error) || !GetString(text, &pos, &counts)) {
    run.error = "the software-device run sent back too little";
    return run;
  }
  size_t frames = 0, outlines = 0;
  std::sscanf(counts.c_str(), "%zu %zu", &frames, &outlines);
  for (size_t i = 0; i < frames + outlines && GetString(text, &pos, &bytes); ++i) {
    (i < frames ? run.frames : run.edges).push_back(BytesFrame(bytes));
  }
  return run;
}

std::vector<std::string> LinuxPresets(const std::string& addonDir) {
  std::string text, error;
  std::vector<std::string> names;
  if (!InChild(
          [&] {
            std::string out;
            for (const std::string& name : PresetsHere(addonDir)) PutString(&out, name);
            return out;
          },
          &text, &error)) {
    return names;
  }
  size_t pos = 0;
  for (std::string name; GetString(text, &pos, &name);) names.push_back(name);
  return names;
}

std::vector<int> MsvcrtRandSequence(uint32_t seed, size_t count) {
  std::vector<int> values(count);
  uint32_t state = seed;
  for (int& v : values) {
    state = state * 214013u + 2531011u;
    v = static_cast<int>((state >> 16) & 0x7FFFu);
  }
  return values;
}

std::vector<bool> EdgeMask(const Frame& lines, int radius) {
  std::vector<bool> mask(lines.size(), false);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if ((lines[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFFu) == 0) continue;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight) mask[static_cast<size_t>(ny) * kWidth + nx] = true;
        }
      }
    }
  }
  return mask;
}

Agreement Compare(const Frame& a, const Frame& b, const std::vector<bool>& edges) {
  Agreement out;
  double squares = 0.0;
  size_t differing = 0;
  size_t edgeCount = 0;
  for (size_t p = 0; p < a.size() && p < b.size(); ++p) {
    const int e = MaxRgbDifference(a[p], b[p]);
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = Channel(a[p], shift) - Channel(b[p], shift);
      squares += d * d;
    }
    const bool edge = p < edges.size() && edges[p];
    out.maxDifference = std::max(out.maxDifference, e);
    if (!edge) out.maxInterior = std::max(out.maxInterior, e);
    differing += e != 0;
    edgeCount += edge;
  }
  const double mse = squares / (3.0 * static_cast<double>(a.size()));
  out.psnr = mse == 0.0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
  out.edgeShare = static_cast<double>(edgeCount) / static_cast<double>(a.size());
  out.differingShare = static_cast<double>(differing) / static_cast<double>(a.size());
  return out;
}

double LitShare(const Frame& frame) {
  size_t lit = 0;
  for (uint32_t p : frame) lit += (p & 0xFFFFFFu) != 0;
  return frame.empty() ? 0.0 : static_cast<double>(lit) / static_cast<double>(frame.size());
}

void Dump(const std::string& name, const Frame& frame) {
  const char* folder = std::getenv("RILLORA_AGREEMENT_DUMP");
  if (folder == nullptr || *folder == '\0') return;
  std::string error;
  soft::WritePng(std::string(folder) + "/" + name + ".png", frame.data(), kWidth, kHeight, &error);
}

}  // namespace wine_test
