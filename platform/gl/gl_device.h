// gl_device.h — GlDevice: the Direct3D 9 device operations on OpenGL's
// compatibility profile, drawing with the fixed-function pipeline (lighting,
// colour material, separate specular colour, texture environment) into an
// offscreen W x H render target of its own.
//
// Contexts: headless through EGL (Mesa's surfaceless platform, or the EGL
// device Mesa marks as software, i.e. llvmpipe), or on an X11 window through
// GLX. Either way the frame is drawn into a framebuffer object; Pixels()
// reads it back, Present() (window devices) copies it into the window.
//
// How Direct3D's conventions are mapped (the projection matrix GL sees is
// Adjust * Projection^T * S, the model-view (World * View * S)^T):
//   * row-vector matrices: a D3DMATRIX handed to glLoadMatrixf as it is is
//     the transpose, which is what GL's column vectors need;
//   * S = diag(1, 1, -1, 1) turns Direct3D's camera space (the viewer looks
//     down +z) into the one GL's lighting assumes (down -z); S * S = 1 keeps
//     clip space unchanged, and dot products, hence lighting, do not change;
//   * clip depth 0..w: glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE) when the
//     context has it, otherwise z' = 2z - w in Adjust;
//   * the y flip: Adjust negates clip y, so GL's window row r is the target's
//     row r counted from the top and glReadPixels returns rows top first.
//     That mirror reverses the winding: a triangle clockwise on Direct3D's
//     screen is counter-clockwise in GL's window, so front faces are GL_CCW
//     and D3DCULL_CCW culls GL_BACK. It also turns GL's edge rule into
//     Direct3D's top-left rule;
//   * pixel centres: Direct3D 9 samples pixel (i, j) at the point (i, j), GL
//     at (i + 0.5, j + 0.5); Adjust moves every vertex by half a pixel right
//     and down;
//   * lights are sent with the model-view set to View * S, so a position
//     given in world space ends up in camera space; GL's global ambient
//     (0.2 by default) is D3DRS_AMBIENT; the viewer is local unless
//     D3DRS_LOCALVIEWER is false;
//   * the specular colour goes to GL's secondary colour
//     (GL_SEPARATE_SPECULAR_COLOR), so it is added after texturing; with
//     D3DRS_SPECULARENABLE false the lights' specular is sent as black;
//   * the diffuse (or ambient, specular, emissive) material follows the
//     vertex colour through glColorMaterial when the material source names
//     a colour the vertex format has;
//   * texture stages become texture units with GL_COMBINE environments;
//     samplers become sampler objects (point/bilinear, wrap, mirror, clamp,
//     border).
//
// Limits: the viewport is the whole target; at most 8 lights and 8 texture
// stages; a light's Range is not applied (GL has none); spot lights use GL's
// cone (cut-off Phi / 2, exponent Falloff); D3DTA_SPECULAR and D3DTA_TEMP as
// stage arguments, texture transforms, fog and stencil are not drawn. The
// specular exponent is limited to GL's 128.
//
// The calls' rules, the recorded state and the bindings are the platform's
// front end (d3d9/front_end.h); this device translates and draws.
//
// Threads: the device and its resources are used from one thread, the one
// that created the device (a GL context is current on one thread at a time;
// each call makes the device's context current on the calling thread, which
// fails while it is still current on another).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "d3d9/d3d9.h"
#include "d3d9/front_end.h"

namespace gl {

struct Context;

// Which EGL display a headless device draws with.
enum class GlBackend {
  // Mesa's surfaceless platform: a GPU's render node when the machine has
  // one, llvmpipe otherwise (or when LIBGL_ALWAYS_SOFTWARE=1).
  kSurfaceless,
  // The EGL device that Mesa marks as software: llvmpipe on any machine.
  kSoftware,
};

class GlDevice final : public d3d9state::DeviceFrontEnd {
 public:
  // The largest width or height accepted (the GL context may allow less).
  static constexpr int kMaxSize = 8192;

  // A headless device with a width x height target, cleared to opaque black,
  // depth 1. Null and a one-line reason in *error when EGL, the platform, a
  // compatibility context or the framebuffer cannot be had. The EGL display
  // is shared by the devices of one backend and terminated with the last of
  // them, so environment settings such as LP_NUM_THREADS take effect at the
  // next first device. Reference count 1; Release at 0 frees the device.
  static GlDevice* Create(int width, int height, std::string* error);
  static GlDevice* Create(int width, int height, GlBackend backend, std::string* error);

  // A device that shows its frames in an existing X11 window (Display* and
  // Window of Xlib) through GLX: it draws offscreen like the headless one and
  // Present() copies the target into the window's back buffer and swaps.
  // The display must stay open while the device lives. Null and a reason
  // when the build has no GLX or the window's screen offers no fitting
  // visual.
  static GlDevice* CreateForWindow(void* x11Display, unsigned long window, int width, int height,
                                   std::string* error);

  GlDevice(const GlDevice&) = delete;
  GlDevice& operator=(const GlDevice&) = delete;

  // The render target: Width() x Height() pixels 0xAARRGGBB, row-major, top
  // row first. Waits for everything drawn so far and reads it back; the
  // pointer stays valid until the device is freed, its contents until the
  // next call that draws.
  const uint32_t* Pixels() const;
  int Width() const;
  int Height() const;

  // Fills the whole render target with one colour, as a host does before
  // each frame; the depth buffer is left alone.
  void ClearTarget(uint32_t argb);

  // Waits until GL has drawn everything submitted (without reading back).
  void Finish();

  // Window devices: shows the target in the window (scaled to the window's
  // size if it differs) and swaps. E_NOTIMPL on a headless device.
  HRESULT Present();

  // GL_RENDERER and GL_VERSION of the context, e.g. "llvmpipe (LLVM 15.0.6,
  // 256 bits)" and "4.5 (Compatibility Profile) Mesa 22.3.6".
  std::string Renderer() const;
  std::string Version() const;

 private:
  explicit GlDevice(std::shared_ptr<Context> context, int width, int height);
  ~GlDevice() override;
  bool Init(std::string* error);

  // What the front end leaves to the device.
  void StateChanged() override;
  HRESULT ClearArea(DWORD flags, D3DCOLOR color, float z, const D3DRECT* rects, DWORD count) override;
  HRESULT Draw(const d3d9state::DrawRequest& request) override;
  d3d9state::VertexBuffer* NewVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool) override;
  d3d9state::Texture* NewTexture(d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
                                 D3DPOOL pool) override;
  UINT MaxTextureSize() const override;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gl
