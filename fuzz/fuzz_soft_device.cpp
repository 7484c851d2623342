// fuzz_soft_device — the software device over arbitrary vertex data, states
// and calls.
//
// The input is a small program: a render target size, then a sequence of
// device calls whose arguments come from the input too (render, stage and
// sampler states, transforms, lights and materials of any float bits, vertex
// buffers filled with the input's bytes under any FVF, stride and offset,
// textures of any size and format, clears with any rectangles, draws of any
// primitive type and count, buffers left locked while drawing). The device
// must refuse what it cannot do and draw the rest without reading or writing
// outside its memory; every pixel is read at the end.
//
// The same program then runs again on a device drawing on one thread with the
// baseline vector loops, and on one drawing with its per-pixel path: the
// three pictures (colour and depth bits) must be the same, whatever the
// input, or the run stops.
//
// The first run also goes through a mirror device that replays every call
// the device accepted into the independent reference pipeline. When every
// draw stayed inside what the reference models (finite values of moderate
// size, the states it knows), the device's picture must agree with the
// reference's as the reference agreement tests require: each pixel not
// marked as within rounding of a decision within one step per colour
// channel, and its depth within rounding; else the run stops, saying where.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/reference/mirror_device.h"
#include "soft/kernels.h"
#include "soft/soft_device.h"

namespace {

constexpr DWORD kKnownFvfs[] = {
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE,  // the plug-in's coloured mesh
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1,     // the plug-in's textured mesh
    D3DFVF_XYZ | D3DFVF_DIFFUSE,
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1,
    D3DFVF_XYZ,
};

constexpr DWORD kKnownStates[] = {
    D3DRS_ZENABLE,          D3DRS_FILLMODE,         D3DRS_SHADEMODE,          D3DRS_ZWRITEENABLE,
    D3DRS_CULLMODE,         D3DRS_ZFUNC,            D3DRS_SPECULARENABLE,     D3DRS_CLIPPING,
    D3DRS_LIGHTING,         D3DRS_AMBIENT,          D3DRS_COLORVERTEX,        D3DRS_LOCALVIEWER,
    D3DRS_NORMALIZENORMALS, D3DRS_DIFFUSEMATERIALSOURCE, D3DRS_SPECULARMATERIALSOURCE,
    D3DRS_AMBIENTMATERIALSOURCE, D3DRS_EMISSIVEMATERIALSOURCE, D3DRS_COLORWRITEENABLE,
    D3DRS_ALPHABLENDENABLE, D3DRS_TEXTUREFACTOR,
};

// Floats from the input: often plain values near the view, sometimes any
// bits at all (NaN, infinities, denormals).
float AnyFloat(FuzzedDataProvider& in) {
  if (in.ConsumeBool()) return in.ConsumeFloatingPointInRange<float>(-4.0f, 4.0f);
  const uint32_t bits = in.ConsumeIntegral<uint32_t>();
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void FillFloats(FuzzedDataProvider& in, float* out, size_t count) {
  for (size_t k = 0; k < count; ++k) out[k] = AnyFloat(in);
}

// A view and projection that put the unit cube on screen, so draws mostly
// reach the rasterizer rather than being clipped away.
void SetSaneCamera(IDirect3DDevice9* device) {
  D3DMATRIX view{};
  view._11 = view._22 = view._33 = view._44 = 1.0f;
  view._43 = 3.0f;
  D3DMATRIX projection{};
  projection._11 = projection._22 = 1.5f;
  projection._33 = 100.0f / 99.0f;
  projection._34 = 1.0f;
  projection._43 = -100.0f / 99.0f;
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

// The vertex size of a known FVF.
UINT KnownFvfSize(DWORD fvf) {
  UINT size = (fvf & D3DFVF_XYZRHW) ? 16 : 12;
  if (fvf & D3DFVF_NORMAL) size += 12;
  if (fvf & D3DFVF_DIFFUSE) size += 4;
  if (fvf & D3DFVF_SPECULAR) size += 4;
  if (fvf & D3DFVF_TEX1) size += 8;
  return size;
}

// A material and a light of values a scene would use (colours 0..1,
// shininess up to 64, a point or directional light near the view), so that
// lit draws reach the reference with highlights of every sharpness.
void SaneLighting(FuzzedDataProvider& in, IDirect3DDevice9* device) {
  auto colour = [&in]() {
    return D3DCOLORVALUE{in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f),
                         in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f),
                         in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f),
                         in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f)};
  };
  D3DMATERIAL9 material{};
  material.Diffuse = colour();
  material.Ambient = colour();
  material.Specular = colour();
  material.Emissive = colour();
  material.Power = in.ConsumeFloatingPointInRange<float>(0.0f, 64.0f);
  device->SetMaterial(&material);
  D3DLIGHT9 light{};
  light.Type = in.ConsumeBool() ? D3DLIGHT_POINT : D3DLIGHT_DIRECTIONAL;
  light.Diffuse = colour();
  light.Specular = colour();
  light.Ambient = colour();
  light.Position = {in.ConsumeFloatingPointInRange<float>(-4.0f, 4.0f),
                    in.ConsumeFloatingPointInRange<float>(-4.0f, 4.0f),
                    in.ConsumeFloatingPointInRange<float>(-6.0f, 2.0f)};
  light.Direction = {in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f),
                     in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f), in.ConsumeFloatingPointInRange<float>(0.2f, 1.0f)};
  light.Range = in.ConsumeFloatingPointInRange<float>(1.0f, 20.0f);
  light.Attenuation0 = in.ConsumeFloatingPointInRange<float>(0.1f, 1.0f);
  light.Attenuation1 = in.ConsumeFloatingPointInRange<float>(0.0f, 0.5f);
  light.Attenuation2 = in.ConsumeFloatingPointInRange<float>(0.0f, 0.1f);
  const DWORD index = in.ConsumeIntegralInRange<DWORD>(0, 3);
  device->SetLight(index, &light);
  device->LightEnable(index, TRUE);
  device->SetRenderState(D3DRS_SPECULARENABLE, in.ConsumeBool() ? TRUE : FALSE);
}

// A draw whose buffer, format, stride and count fit each other, of vertices
// near the view (pre-transformed ones on the target), so that most of them
// reach the rasterizer and the reference.
void WellFormedDraw(FuzzedDataProvider& in, IDirect3DDevice9* device, int width, int height) {
  const DWORD fvf = kKnownFvfs[in.ConsumeIntegralInRange<size_t>(0, std::size(kKnownFvfs) - 1)];
  const auto type = static_cast<D3DPRIMITIVETYPE>(in.ConsumeIntegralInRange<int>(D3DPT_POINTLIST, D3DPT_TRIANGLEFAN));
  const UINT primitives = in.ConsumeIntegralInRange<UINT>(1, 24);
  UINT count = primitives + 2;
  if (type == D3DPT_POINTLIST) count = primitives;
  if (type == D3DPT_LINELIST) count = 2 * primitives;
  if (type == D3DPT_LINESTRIP) count = primitives + 1;
  if (type == D3DPT_TRIANGLELIST) count = 3 * primitives;
  const UINT stride = KnownFvfSize(fvf);
  IDirect3DVertexBuffer9* buffer = nullptr;
  if (FAILED(device->CreateVertexBuffer(stride * count, 0, fvf, D3DPOOL_MANAGED, &buffer, nullptr)) ||
      buffer == nullptr) {
    return;
  }
  void* bytes = nullptr;
  if (SUCCEEDED(buffer->Lock(0, 0, &bytes, 0)) && bytes != nullptr) {
    auto* out = static_cast<uint8_t*>(bytes);
    for (UINT v = 0; v < count; ++v) {
      uint8_t* at = out + static_cast<size_t>(v) * stride;
      auto put = [&at](const void* value) {
        std::memcpy(at, value, 4);
        at += 4;
      };
      if (fvf & D3DFVF_XYZRHW) {
        const float p[4] = {in.ConsumeFloatingPointInRange<float>(-8.0f, static_cast<float>(width) + 8.0f),
                            in.ConsumeFloatingPointInRange<float>(-8.0f, static_cast<float>(height) + 8.0f),
                            in.ConsumeFloatingPointInRange<float>(0.0f, 1.0f),
                            in.ConsumeFloatingPointInRange<float>(0.1f, 2.0f)};
        for (const float& f : p) put(&f);
      } else {
        for (int k = 0; k < 3; ++k) {
          const float f = in.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
          put(&f);
        }
      }
      if (fvf & D3DFVF_NORMAL) {
        for (int k = 0; k < 3; ++k) {
          const float f = in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f);
          put(&f);
        }
      }
      for (DWORD colour : {D3DFVF_DIFFUSE, D3DFVF_SPECULAR}) {
        if (fvf & colour) {
          const uint32_t c = in.ConsumeIntegral<uint32_t>();
          put(&c);
        }
      }
      if (fvf & D3DFVF_TEX1) {
        for (int k = 0; k < 2; ++k) {
          const float f = in.ConsumeFloatingPointInRange<float>(-2.0f, 3.0f);
          put(&f);
        }
      }
    }
    buffer->Unlock();
  }
  if (in.ConsumeBool()) SaneLighting(in, device);
  device->SetFVF(fvf);
  device->SetStreamSource(0, buffer, 0, stride);
  device->DrawPrimitive(type, 0, primitives);
  buffer->Release();  // the device holds it while bound
}

struct Buffer {
  IDirect3DVertexBuffer9* buffer = nullptr;
  bool locked = false;
};

// How one run draws: as the input asks (the widest vector loops), on one
// thread with another table of vector loops, or per pixel.
enum class Way { kAsAsked, kOneThread, kPerPixel };

struct Picture {
  std::vector<uint32_t> colour;
  std::vector<uint32_t> depthBits;
};

int MaxChannelDifference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 255u) - static_cast<int>((b >> shift) & 255u);
    most = std::max(most, d < 0 ? -d : d);
  }
  return most;
}

// Stops the run when the device's picture and the reference's differ beyond
// rounding on a pixel the reference is sure of.
// With RILLORA_FUZZ_REFERENCE_REPORT set, each run says on one line whether
// the reference was consulted, on how many pixels, or why not.
void CheckAgainstReference(const reference::MirrorDevice& mirror, const uint32_t* colour, const float* depth,
                           int width) {
  static const bool report = std::getenv("RILLORA_FUZZ_REFERENCE_REPORT") != nullptr;
  if (!mirror.Unmodelled().empty() || mirror.Replayed() == 0) {
    if (report) {
      std::fprintf(stderr, "reference: not consulted: %s\n",
                   mirror.Unmodelled().empty() ? "no draw reached it" : mirror.Unmodelled().c_str());
    }
    return;
  }
  const reference::Picture& p = mirror.picture();
  if (report) {
    const size_t sure = static_cast<size_t>(std::count(p.uncertain.begin(), p.uncertain.end(), false));
    std::fprintf(stderr, "reference: compared %zu of %zu pixels after %d draws\n", sure, p.uncertain.size(),
                 mirror.Replayed());
  }
  for (size_t i = 0; i < p.colour.size(); ++i) {
    if (p.uncertain[i]) continue;
    const bool colourOk = MaxChannelDifference(colour[i], p.colour[i]) <= 1;
    const bool depthOk = p.depthUncertain[i] || std::fabs(depth[i] - p.depth[i]) <= 1e-5 * (1.0 + p.depthSlope[i]);
    if (colourOk && depthOk) continue;
    std::fprintf(stderr,
                 "fuzz_soft_device: pixel (%zu, %zu) differs from the reference beyond rounding: device %08x depth "
                 "%.9g, reference %08x depth %.9g\n",
                 i % static_cast<size_t>(width), i / static_cast<size_t>(width), colour[i], depth[i], p.colour[i],
                 p.depth[i]);
    std::abort();
  }
}

Picture Run(const uint8_t* data, size_t size, Way way, const soft::Kernels& kernels = soft::BestKernels()) {
  FuzzedDataProvider in(data, size);
  const int width = in.ConsumeIntegralInRange<int>(-2, 96);
  const int height = in.ConsumeIntegralInRange<int>(-2, 64);
  auto* device = new soft::SoftwareDevice(width, height);
  const int threads = in.ConsumeIntegralInRange<int>(1, 3);
  device->SetThreadCount(way == Way::kAsAsked ? threads + 1 : 1);
  device->SetKernels(kernels);
  device->SetReferenceRasterizer(way == Way::kPerPixel);
  // The run as asked goes through the mirror, which keeps the reference.
  std::unique_ptr<reference::MirrorDevice> mirror;
  if (way == Way::kAsAsked && device->Width() > 0 && device->Height() > 0) {
    mirror = std::make_unique<reference::MirrorDevice>(device, device->Width(), device->Height());
  }
  IDirect3DDevice9* api = mirror ? static_cast<IDirect3DDevice9*>(mirror.get()) : device;
  if (in.ConsumeBool()) SetSaneCamera(api);

  std::vector<Buffer> buffers;
  std::vector<IDirect3DTexture9*> textures;
  for (int step = 0; step < 64 && in.remaining_bytes() > 0; ++step) {
    switch (in.ConsumeIntegralInRange<int>(0, 17)) {
      case 0: {
        const DWORD state = in.ConsumeBool() ? kKnownStates[in.ConsumeIntegralInRange<size_t>(0, std::size(kKnownStates) - 1)]
                                             : in.ConsumeIntegralInRange<DWORD>(0, D3DRS_FORCE_DWORD);
        api->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state),
                               in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 8) : in.ConsumeIntegral<DWORD>());
        break;
      }
      case 1: {
        static constexpr DWORD kTransforms[] = {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLD, D3DTS_TEXTURE0, 0, 999};
        D3DMATRIX m{};
        FillFloats(in, &m._11, 16);
        api->SetTransform(
            static_cast<D3DTRANSFORMSTATETYPE>(kTransforms[in.ConsumeIntegralInRange<size_t>(0, std::size(kTransforms) - 1)]),
            in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &m);
        break;
      }
      case 2: {
        D3DLIGHT9 light{};
        light.Type = static_cast<D3DLIGHTTYPE>(in.ConsumeIntegralInRange<uint32_t>(0, 4));
        FillFloats(in, &light.Diffuse.r, (sizeof(D3DLIGHT9) - sizeof(D3DLIGHTTYPE)) / sizeof(float));
        api->SetLight(in.ConsumeIntegralInRange<DWORD>(0, 9), in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &light);
        break;
      }
      case 3:
        api->LightEnable(in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 9) : in.ConsumeIntegral<DWORD>(),
                            in.ConsumeIntegral<BOOL>());
        break;
      case 4: {
        D3DMATERIAL9 material{};
        FillFloats(in, &material.Diffuse.r, sizeof(D3DMATERIAL9) / sizeof(float));
        api->SetMaterial(in.ConsumeIntegralInRange<int>(0, 9) == 0 ? nullptr : &material);
        break;
      }
      case 5:
        api->SetTextureStageState(in.ConsumeIntegralInRange<DWORD>(0, 9),
                                     static_cast<D3DTEXTURESTAGESTATETYPE>(in.ConsumeIntegralInRange<DWORD>(0, 40)),
                                     in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 30) : in.ConsumeIntegral<DWORD>());
        break;
      case 6:
        api->SetSamplerState(in.ConsumeIntegralInRange<DWORD>(0, 9),
                                static_cast<D3DSAMPLERSTATETYPE>(in.ConsumeIntegralInRange<DWORD>(0, 14)),
                                in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 8) : in.ConsumeIntegral<DWORD>());
        break;
      case 7: {
        if (buffers.size() >= 4) break;
        const UINT length = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 1 << 14) : in.ConsumeIntegral<UINT>();
        const DWORD fvf = in.ConsumeBool() ? kKnownFvfs[in.ConsumeIntegralInRange<size_t>(0, std::size(kKnownFvfs) - 1)]
                                           : in.ConsumeIntegral<DWORD>();
        IDirect3DVertexBuffer9* buffer = nullptr;
        if (FAILED(api->CreateVertexBuffer(length, 0, fvf, D3DPOOL_MANAGED, &buffer, nullptr)) || buffer == nullptr) break;
        void* bytes = nullptr;
        if (SUCCEEDED(buffer->Lock(0, 0, &bytes, 0)) && bytes != nullptr) {
          // Vertex data: floats from the input, word by word.
          auto* words = static_cast<uint8_t*>(bytes);
          for (UINT k = 0; k + 4 <= length; k += 4) {
            const float f = AnyFloat(in);
            std::memcpy(words + k, &f, 4);
            if (in.remaining_bytes() == 0) break;
          }
          buffer->Unlock();
        }
        buffers.push_back(Buffer{buffer, false});
        break;
      }
      case 8: {
        IDirect3DVertexBuffer9* buffer =
            buffers.empty() || in.ConsumeIntegralInRange<int>(0, 7) == 0
                ? nullptr
                : buffers[in.ConsumeIntegralInRange<size_t>(0, buffers.size() - 1)].buffer;
        api->SetStreamSource(in.ConsumeIntegralInRange<UINT>(0, 2), buffer,
                                in.ConsumeBool() ? 0 : in.ConsumeIntegral<UINT>() % 4096,
                                in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 64) : in.ConsumeIntegral<UINT>());
        break;
      }
      case 9:
        api->SetFVF(in.ConsumeBool() ? kKnownFvfs[in.ConsumeIntegralInRange<size_t>(0, std::size(kKnownFvfs) - 1)]
                                        : in.ConsumeIntegral<DWORD>());
        break;
      case 10:
      case 11:
        api->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(in.ConsumeIntegralInRange<uint32_t>(0, 7)),
                              in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 64) : in.ConsumeIntegral<UINT>(),
                              in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 600) : in.ConsumeIntegral<UINT>());
        break;
      case 12: {
        if (textures.size() >= 2) break;
        const UINT w = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 17) : in.ConsumeIntegral<UINT>();
        const UINT h = in.ConsumeBool() ? in.ConsumeIntegralInRange<UINT>(0, 17) : in.ConsumeIntegral<UINT>();
        const D3DFORMAT format = in.ConsumeBool() ? (in.ConsumeBool() ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8)
                                                  : static_cast<D3DFORMAT>(in.ConsumeIntegral<uint32_t>());
        IDirect3DTexture9* texture = nullptr;
        if (FAILED(api->CreateTexture(w, h, in.ConsumeIntegralInRange<UINT>(0, 3), 0, format, D3DPOOL_MANAGED,
                                         &texture, nullptr)) ||
            texture == nullptr)
          break;
        D3DLOCKED_RECT locked{};
        if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)) && locked.pBits != nullptr) {
          D3DSURFACE_DESC desc{};
          texture->GetLevelDesc(0, &desc);
          for (UINT y = 0; y < desc.Height; ++y) {
            auto* row = static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(locked.Pitch) * y;
            for (UINT x = 0; x < desc.Width; ++x) {
              const uint32_t texel = in.ConsumeIntegral<uint32_t>();
              std::memcpy(row + 4 * x, &texel, 4);
            }
          }
          texture->UnlockRect(0);
        }
        textures.push_back(texture);
        break;
      }
      case 13: {
        IDirect3DTexture9* texture = textures.empty() || in.ConsumeIntegralInRange<int>(0, 4) == 0
                                         ? nullptr
                                         : textures[in.ConsumeIntegralInRange<size_t>(0, textures.size() - 1)];
        api->SetTexture(in.ConsumeIntegralInRange<DWORD>(0, 9), texture);
        break;
      }
      case 14: {
        D3DRECT rects[3];
        for (D3DRECT& r : rects) {
          r.x1 = in.ConsumeIntegralInRange<LONG>(-200, 200);
          r.y1 = in.ConsumeIntegralInRange<LONG>(-200, 200);
          r.x2 = in.ConsumeIntegralInRange<LONG>(-200, 200);
          r.y2 = in.ConsumeIntegralInRange<LONG>(-200, 200);
        }
        const DWORD count = in.ConsumeIntegralInRange<DWORD>(0, 3);
        api->Clear(count, in.ConsumeBool() ? rects : nullptr, in.ConsumeIntegralInRange<DWORD>(0, 7),
                      in.ConsumeIntegral<D3DCOLOR>(), AnyFloat(in), in.ConsumeIntegral<DWORD>());
        break;
      }
      case 15: {
        // Lock or unlock a buffer behind the device's back: a draw from a
        // locked buffer must draw nothing.
        if (buffers.empty()) break;
        Buffer& b = buffers[in.ConsumeIntegralInRange<size_t>(0, buffers.size() - 1)];
        if (b.locked) {
          b.buffer->Unlock();
          b.locked = false;
        } else {
          void* bytes = nullptr;
          const UINT offset = in.ConsumeIntegralInRange<UINT>(0, 64);
          b.locked = SUCCEEDED(b.buffer->Lock(offset, in.ConsumeIntegralInRange<UINT>(0, 64), &bytes, 0));
        }
        break;
      }
      case 16:
      case 17:
        WellFormedDraw(in, api, device->Width(), device->Height());
        break;
    }
  }

  // Reading the target draws everything queued.
  Picture picture;
  const size_t count = static_cast<size_t>(device->Width()) * device->Height();
  const uint32_t* pixels = device->Pixels();
  const float* depth = device->Depth();
  picture.colour.assign(pixels, pixels + count);
  picture.depthBits.resize(count);
  if (count > 0) std::memcpy(picture.depthBits.data(), depth, count * sizeof(float));
  if (mirror) CheckAgainstReference(*mirror, pixels, depth, device->Width());
  for (Buffer& b : buffers) {
    if (b.locked) b.buffer->Unlock();
    b.buffer->Release();
  }
  for (IDirect3DTexture9* texture : textures) texture->Release();
  device->Release();
  return picture;
}

void Expect(bool same, const char* what) {
  if (same) return;
  std::fprintf(stderr, "fuzz_soft_device: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Picture asked = Run(data, size, Way::kAsAsked);
  // Every other table of vector loops the processor runs, on one thread.
  soft::NamedKernels tables[soft::kKernelTableCount];
  soft::ListKernels(tables);
  for (const soft::NamedKernels& t : tables) {
    if (t.kernels == nullptr || t.kernels == &soft::BestKernels()) continue;
    const Picture one = Run(data, size, Way::kOneThread, *t.kernels);
    if (asked.colour != one.colour || asked.depthBits != one.depthBits) {
      std::fprintf(stderr, "fuzz_soft_device: the %s loops on one thread differ from the %s loops\n", t.name,
                   soft::BestKernels().name);
      std::abort();
    }
  }
  const Picture plain = Run(data, size, Way::kPerPixel);
  Expect(asked.colour == plain.colour, "colours differ between the tile loops and the per-pixel path");
  Expect(asked.depthBits == plain.depthBits, "depths differ between the tile loops and the per-pixel path");
  return 0;
}
