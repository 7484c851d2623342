// gl_device.cpp — GlDevice: creation of the context and the offscreen target,
// the device calls, read-back and presentation.
//
// [SECTION] Device record
// [SECTION] Creation
// [SECTION] Reference counting
// [SECTION] Clear
// [SECTION] State calls
// [SECTION] Resources
// [SECTION] Drawing
// [SECTION] Render target
//
// Every call that touches GL first makes the device's context current.
// Refused calls return D3DERR_INVALIDCALL and change nothing.
#include "gl/gl_device.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "gl/gl_context.h"
#include "gl/gl_resources.h"
#include "gl/gl_state.h"

namespace gl {

// [SECTION] Device record

struct GlDevice::Impl {
  std::shared_ptr<Context> context;
  ULONG refs = 1;
  int width = 0;
  int height = 0;
  int maxTextureSize = 0;
  GlObjects objects;
  std::string renderer;
  std::string version;

  DeviceState state;
  GlTexture* textures[kStageCount] = {};  // one reference each
  GlVertexBuffer* stream = nullptr;       // one reference
  UINT streamOffset = 0;
  UINT streamStride = 0;

  // ApplyState's result is valid while `dirty` is false and the vertex
  // format is the one it was derived for.
  bool dirty = true;
  DWORD appliedFvf = 0;
  DrawSetup setup;
  std::vector<float> scratch;  // pre-transformed positions of the last draw

  mutable std::vector<uint32_t> pixels;
  mutable bool pixelsStale = true;

  bool Current() const { return context->MakeCurrent(); }
};

namespace {

bool HasGlExtension(const char* name) {
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint k = 0; k < count; ++k) {
    const char* extension = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(k)));
    if (extension != nullptr && std::strcmp(extension, name) == 0) return true;
  }
  return false;
}

std::string GlString(GLenum name) {
  const GLubyte* text = glGetString(name);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

template <typename T>
void Bind(T** slot, T* object) {
  if (object != nullptr) object->AddRef();
  if (*slot != nullptr) (*slot)->Release();
  *slot = object;
}

}  // namespace

// [SECTION] Creation

GlDevice::GlDevice(std::shared_ptr<Context> context, int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
  impl_->width = width;
  impl_->height = height;
}

GlDevice* GlDevice::Create(int width, int height, std::string* error) {
  return Create(width, height, GlBackend::kSurfaceless, error);
}

GlDevice* GlDevice::Create(int width, int height, GlBackend backend, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize) {
    *error = "the target size must be 1 to " + std::to_string(kMaxSize) + " pixels a side";
    return nullptr;
  }
  std::shared_ptr<Context> context = CreateEglContext(backend, error);
  if (context == nullptr) return nullptr;
  GlDevice* device = new GlDevice(std::move(context), width, height);
  if (!device->Init(error)) {
    device->Release();
    return nullptr;
  }
  return device;
}

GlDevice* GlDevice::CreateForWindow(void* x11Display, unsigned long window, int width, int height,
                                    std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize) {
    *error = "the target size must be 1 to " + std::to_string(kMaxSize) + " pixels a side";
    return nullptr;
  }
  std::shared_ptr<Context> context = CreateGlxContext(x11Display, window, error);
  if (context == nullptr) return nullptr;
  GlDevice* device = new GlDevice(std::move(context), width, height);
  if (!device->Init(error)) {
    device->Release();
    return nullptr;
  }
  return device;
}

// Checks what the context offers, makes the target and sets the GL state
// that never changes.
bool GlDevice::Init(std::string* error) {
  Impl& d = *impl_;
  if (!d.Current()) {
    *error = "cannot make the GL context current";
    return false;
  }
  d.renderer = GlString(GL_RENDERER);
  d.version = GlString(GL_VERSION);
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major * 10 + minor < 33) {
    *error = "OpenGL 3.3 or later is needed (framebuffer and sampler objects); the context has " + d.version;
    return false;
  }
  GLint maxRenderbuffer = 0;
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
  if (d.width > maxRenderbuffer || d.height > maxRenderbuffer) {
    *error = "the GL context allows targets of at most " + std::to_string(maxRenderbuffer) + " pixels a side";
    return false;
  }
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &d.maxTextureSize);
  GLint units = 1;
  glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
  d.objects.textureUnits = std::clamp(units, 1, kStageCount);
  d.objects.clipControl = major * 10 + minor >= 45 || HasGlExtension("GL_ARB_clip_control");
  d.objects.combine3 = HasGlExtension("GL_ATI_texture_env_combine3");

  GlObjects& o = d.objects;
  glGenFramebuffers(1, &o.framebuffer);
  glGenRenderbuffers(1, &o.colour);
  glGenRenderbuffers(1, &o.depth);
  glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, o.colour);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, d.width, d.height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, o.colour);
  // A float depth buffer, like Direct3D's D32F: depth 0..1 with no
  // fixed-point steps to disagree about.
  glBindRenderbuffer(GL_RENDERBUFFER, o.depth);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32F, d.width, d.height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, o.depth);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    *error = "the GL framebuffer (RGBA8 with 32-bit float depth) is incomplete";
    return false;
  }
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);

  glGenSamplers(kStageCount, o.samplers);
  glGenTextures(1, &o.white);
  glBindTexture(GL_TEXTURE_2D, o.white);
  const uint32_t white = 0xFFFFFFFFu;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &white);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Fixed for the device's life: see the conventions in gl_device.h.
  if (o.clipControl) glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
  glViewport(0, 0, d.width, d.height);
  glDepthRange(0.0, 1.0);
  glFrontFace(GL_CCW);
  glDisable(GL_DITHER);
  glDisable(GL_MULTISAMPLE);
  glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
  // Flat shading takes the first vertex's colour, as Direct3D does.
  glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);

  glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  d.pixels.assign(size_t(d.width) * size_t(d.height), 0xFF000000u);
  if (glGetError() != GL_NO_ERROR) {
    *error = "setting up the GL state failed";
    return false;
  }
  return true;
}

GlDevice::~GlDevice() {
  Impl& d = *impl_;
  for (GlTexture*& texture : d.textures) Bind<GlTexture>(&texture, nullptr);
  Bind<GlVertexBuffer>(&d.stream, nullptr);
  if (d.Current()) {
    GlObjects& o = d.objects;
    if (o.samplers[0] != 0) glDeleteSamplers(kStageCount, o.samplers);
    if (o.white != 0) glDeleteTextures(1, &o.white);
    if (o.framebuffer != 0) glDeleteFramebuffers(1, &o.framebuffer);
    if (o.colour != 0) glDeleteRenderbuffers(1, &o.colour);
    if (o.depth != 0) glDeleteRenderbuffers(1, &o.depth);
  }
}

// [SECTION] Reference counting

ULONG GlDevice::AddRef() { return ++impl_->refs; }

ULONG GlDevice::Release() {
  const ULONG count = --impl_->refs;
  if (count == 0) delete this;
  return count;
}

// [SECTION] Clear

HRESULT GlDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) {
  (void)Stencil;
  Impl& d = *impl_;
  // The depth buffer has no stencil bits.
  if ((Flags & D3DCLEAR_STENCIL) != 0) return D3DERR_INVALIDCALL;
  if ((Flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER)) == 0) return D3D_OK;
  if (Count == 0 && pRects != nullptr) return D3D_OK;  // an empty list of rectangles clears nothing
  if (!d.Current()) return D3DERR_INVALIDCALL;
  GLbitfield mask = 0;
  if (Flags & D3DCLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    glClearColor(static_cast<float>((Color >> 16) & 255) / 255.0f, static_cast<float>((Color >> 8) & 255) / 255.0f,
                 static_cast<float>(Color & 255) / 255.0f, static_cast<float>(Color >> 24) / 255.0f);
  }
  if (Flags & D3DCLEAR_ZBUFFER) {
    mask |= GL_DEPTH_BUFFER_BIT;
    glClearDepth(std::clamp(Z, 0.0f, 1.0f));
  }
  // Direct3D's Clear ignores the colour and depth write masks; GL's does not.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  d.dirty = true;
  d.pixelsStale = true;
  if (pRects == nullptr) {
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    return D3D_OK;
  }
  // GL's rows count from the top like the target's (see gl_device.h).
  glEnable(GL_SCISSOR_TEST);
  for (DWORD k = 0; k < Count; ++k) {
    const LONG x1 = std::max<LONG>(pRects[k].x1, 0);
    const LONG y1 = std::max<LONG>(pRects[k].y1, 0);
    const LONG x2 = std::min<LONG>(pRects[k].x2, d.width);
    const LONG y2 = std::min<LONG>(pRects[k].y2, d.height);
    if (x1 >= x2 || y1 >= y2) continue;
    glScissor(x1, y1, x2 - x1, y2 - y1);
    glClear(mask);
  }
  glDisable(GL_SCISSOR_TEST);
  return D3D_OK;
}

// [SECTION] State calls

HRESULT GlDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
  if (pMatrix == nullptr) return D3DERR_INVALIDCALL;
  DeviceState& s = impl_->state;
  switch (State) {
    case D3DTS_WORLD: s.world = *pMatrix; break;
    case D3DTS_VIEW: s.view = *pMatrix; break;
    case D3DTS_PROJECTION: s.projection = *pMatrix; break;
    default:
      // Texture transforms and the further world matrices of vertex
      // blending are accepted and not drawn.
      if ((State >= D3DTS_TEXTURE0 && State < D3DTS_TEXTURE0 + 8) || (State > D3DTS_WORLD && State < 512)) {
        return D3D_OK;
      }
      return D3DERR_INVALIDCALL;
  }
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
  if (pLight == nullptr) return D3DERR_INVALIDCALL;
  if (pLight->Type < D3DLIGHT_POINT || pLight->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  auto [slot, added] = impl_->state.lights.try_emplace(Index, LightSlot{*pLight, false});
  if (!added) slot->second.light = *pLight;
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::LightEnable(DWORD Index, BOOL Enable) {
  auto [slot, added] = impl_->state.lights.try_emplace(Index, LightSlot{DefaultLight(), false});
  (void)added;
  slot->second.enabled = Enable != FALSE;
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetMaterial(const D3DMATERIAL9* pMaterial) {
  if (pMaterial == nullptr) return D3DERR_INVALIDCALL;
  impl_->state.material = *pMaterial;
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
  if (State >= kRenderStateCount) return D3DERR_INVALIDCALL;
  impl_->state.render[State] = Value;
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
  if (Stage >= kStageCount || Type >= kStageStateCount) return D3DERR_INVALIDCALL;
  impl_->state.stage[Stage][Type] = Value;
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
  if (Sampler >= kSamplerCount || Type >= kSamplerStateCount) return D3DERR_INVALIDCALL;
  impl_->state.sampler[Sampler][Type] = Value;
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
  if (Stage >= kStageCount) return D3DERR_INVALIDCALL;
  GlTexture* texture = nullptr;
  if (pTexture != nullptr) {
    // Only this device's own textures can be drawn.
    texture = dynamic_cast<GlTexture*>(pTexture);
    if (texture == nullptr || texture->Owner() != impl_->context.get()) return D3DERR_INVALIDCALL;
  }
  Bind(&impl_->textures[Stage], texture);
  impl_->dirty = true;
  return D3D_OK;
}

HRESULT GlDevice::SetFVF(DWORD FVF) {
  impl_->state.fvf = FVF;
  return D3D_OK;
}

HRESULT GlDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                  UINT Stride) {
  // A flexible vertex format reads stream 0 only.
  if (StreamNumber != 0) return D3DERR_INVALIDCALL;
  GlVertexBuffer* buffer = nullptr;
  if (pStreamData != nullptr) {
    buffer = dynamic_cast<GlVertexBuffer*>(pStreamData);
    if (buffer == nullptr || buffer->Owner() != impl_->context.get()) return D3DERR_INVALIDCALL;
  }
  Bind(&impl_->stream, buffer);
  impl_->streamOffset = OffsetInBytes;
  impl_->streamStride = Stride;
  return D3D_OK;
}

// [SECTION] Resources

HRESULT GlDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                     IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
  (void)Usage;
  (void)FVF;
  (void)Pool;
  (void)pSharedHandle;
  if (ppVertexBuffer == nullptr) return D3DERR_INVALIDCALL;
  *ppVertexBuffer = nullptr;
  if (Length == 0) return D3DERR_INVALIDCALL;
  try {
    *ppVertexBuffer = new GlVertexBuffer(impl_->context, Length);
  } catch (const std::bad_alloc&) {
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return D3D_OK;
}

HRESULT GlDevice::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
  (void)pSharedHandle;
  if (ppTexture == nullptr) return D3DERR_INVALIDCALL;
  *ppTexture = nullptr;
  const UINT maxSize = static_cast<UINT>(std::max(impl_->maxTextureSize, 1));
  // Levels 0 asks for the whole chain down to 1 x 1.
  const UINT count = d3d9state::TextureLevels::ChainLength(Width, Height, Levels, maxSize);
  if (count == 0) return D3DERR_INVALIDCALL;
  if (Format != D3DFMT_A8R8G8B8 && Format != D3DFMT_X8R8G8B8) return D3DERR_INVALIDCALL;
  try {
    *ppTexture = new GlTexture(impl_->context, d3d9state::TextureLevels(Width, Height, count), Format, Usage, Pool);
  } catch (const std::bad_alloc&) {
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  return D3D_OK;
}

// [SECTION] Drawing

namespace {

bool PrimitiveMode(D3DPRIMITIVETYPE type, UINT primitives, GLenum* mode, uint64_t* vertices) {
  const uint64_t n = primitives;
  switch (type) {
    case D3DPT_POINTLIST: *mode = GL_POINTS; *vertices = n; return true;
    case D3DPT_LINELIST: *mode = GL_LINES; *vertices = 2 * n; return true;
    case D3DPT_LINESTRIP: *mode = GL_LINE_STRIP; *vertices = n + 1; return true;
    case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES; *vertices = 3 * n; return true;
    case D3DPT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP; *vertices = n + 2; return true;
    case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN; *vertices = n + 2; return true;
  }
  return false;
}

}  // namespace

HRESULT GlDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
  Impl& d = *impl_;
  GLenum mode = GL_POINTS;
  uint64_t count = 0;
  if (!PrimitiveMode(PrimitiveType, PrimitiveCount, &mode, &count)) return D3DERR_INVALIDCALL;
  if (PrimitiveCount == 0) return D3D_OK;
  const VertexLayout layout = DecodeFvf(d.state.fvf);
  if (!layout.valid || d.stream == nullptr || d.streamStride < layout.size) return D3DERR_INVALIDCALL;
  const uint64_t end = uint64_t{d.streamOffset} + (uint64_t{StartVertex} + count) * d.streamStride;
  if (end > d.stream->Length() || count > 0x7FFFFFFF) return D3DERR_INVALIDCALL;
  if (!d.Current()) return D3DERR_INVALIDCALL;

  for (GlTexture* texture : d.textures) {
    if (texture != nullptr && texture->Dirty()) d.dirty = true;
  }
  if (d.dirty || d.appliedFvf != d.state.fvf) {
    ApplyState(d.state, d.textures, d.objects, d.width, d.height, layout, &d.setup);
    d.dirty = false;
    d.appliedFvf = d.state.fvf;
  }
  BindVertexArrays(d.setup, d.stream, d.streamOffset, d.streamStride, StartVertex, static_cast<UINT>(count),
                   &d.scratch);
  glDrawArrays(mode, 0, static_cast<GLsizei>(count));
  d.pixelsStale = true;
  return D3D_OK;
}

// [SECTION] Render target

const uint32_t* GlDevice::Pixels() const {
  Impl& d = *impl_;
  if (d.pixelsStale && d.Current()) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, d.objects.framebuffer);
    // BGRA with the reversed packing gives 0xAARRGGBB words; the rows come
    // top first because GL's rows here count from the top.
    glReadPixels(0, 0, d.width, d.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, d.pixels.data());
    d.pixelsStale = false;
  }
  return d.pixels.data();
}

int GlDevice::Width() const { return impl_->width; }
int GlDevice::Height() const { return impl_->height; }

void GlDevice::ClearTarget(uint32_t argb) {
  Impl& d = *impl_;
  if (!d.Current()) return;
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glClearColor(static_cast<float>((argb >> 16) & 255) / 255.0f, static_cast<float>((argb >> 8) & 255) / 255.0f,
               static_cast<float>(argb & 255) / 255.0f, static_cast<float>(argb >> 24) / 255.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  d.dirty = true;  // the colour mask is the state's again at the next draw
  d.pixelsStale = true;
}

void GlDevice::Finish() {
  if (impl_->Current()) glFinish();
}

HRESULT GlDevice::Present() {
  Impl& d = *impl_;
  if (!d.context->HasWindow()) return E_NOTIMPL;
  if (!d.Current()) return D3DERR_INVALIDCALL;
  int windowWidth = 0;
  int windowHeight = 0;
  if (!d.context->WindowSize(&windowWidth, &windowHeight) || windowWidth <= 0 || windowHeight <= 0) {
    return D3DERR_INVALIDCALL;
  }
  glDisable(GL_SCISSOR_TEST);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, d.objects.framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDrawBuffer(GL_BACK);
  // The target's rows count from the top, the window's from the bottom.
  const bool scaled = windowWidth != d.width || windowHeight != d.height;
  glBlitFramebuffer(0, 0, d.width, d.height, 0, windowHeight, windowWidth, 0, GL_COLOR_BUFFER_BIT,
                    scaled ? GL_LINEAR : GL_NEAREST);
  d.context->SwapBuffers();
  glBindFramebuffer(GL_FRAMEBUFFER, d.objects.framebuffer);
  glDrawBuffer(GL_COLOR_ATTACHMENT0);
  return D3D_OK;
}

std::string GlDevice::Renderer() const { return impl_->renderer; }
std::string GlDevice::Version() const { return impl_->version; }

}  // namespace gl
