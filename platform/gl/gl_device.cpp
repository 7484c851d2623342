// gl_device.cpp — GlDevice: creation of the context and the offscreen target,
// the device calls, read-back and presentation.
//
// [SECTION] Device record
// [SECTION] Creation
// [SECTION] Clear
// [SECTION] State and resources
// [SECTION] Drawing
// [SECTION] Render target
//
// Every call that touches GL first makes the device's context current. The
// front end has checked every call before it reaches this file.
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
  int width = 0;
  int height = 0;
  int maxTextureSize = 0;
  GlObjects objects;
  std::string renderer;
  std::string version;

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

}  // namespace

// [SECTION] Creation

GlDevice::GlDevice(std::shared_ptr<Context> context, int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->context = std::move(context);
  SetOwnerToken(impl_->context.get());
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
  if (d.Current()) {
    GlObjects& o = d.objects;
    if (o.samplers[0] != 0) glDeleteSamplers(kStageCount, o.samplers);
    if (o.white != 0) glDeleteTextures(1, &o.white);
    if (o.framebuffer != 0) glDeleteFramebuffers(1, &o.framebuffer);
    if (o.colour != 0) glDeleteRenderbuffers(1, &o.colour);
    if (o.depth != 0) glDeleteRenderbuffers(1, &o.depth);
  }
}

// [SECTION] Clear

HRESULT GlDevice::ClearArea(DWORD flags, D3DCOLOR color, float z, const D3DRECT* rects, DWORD count) {
  Impl& d = *impl_;
  if (!d.Current()) return D3DERR_INVALIDCALL;
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    glClearColor(static_cast<float>((color >> 16) & 255) / 255.0f, static_cast<float>((color >> 8) & 255) / 255.0f,
                 static_cast<float>(color & 255) / 255.0f, static_cast<float>(color >> 24) / 255.0f);
  }
  if (flags & D3DCLEAR_ZBUFFER) {
    mask |= GL_DEPTH_BUFFER_BIT;
    glClearDepth(z);
  }
  // Direct3D's Clear ignores the colour and depth write masks; GL's does not.
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);
  d.dirty = true;
  d.pixelsStale = true;
  if (rects == nullptr) {
    glDisable(GL_SCISSOR_TEST);
    glClear(mask);
    return D3D_OK;
  }
  // GL's rows count from the top like the target's (see gl_device.h).
  glEnable(GL_SCISSOR_TEST);
  for (DWORD k = 0; k < count; ++k) {
    D3DRECT r;
    if (!ClipRect(rects[k], d.width, d.height, &r)) continue;
    glScissor(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
    glClear(mask);
  }
  glDisable(GL_SCISSOR_TEST);
  return D3D_OK;
}

// [SECTION] State and resources

void GlDevice::StateChanged() { impl_->dirty = true; }

UINT GlDevice::MaxTextureSize() const {
  return static_cast<UINT>(std::clamp(impl_->maxTextureSize, 1, kMaxSize));
}

d3d9state::VertexBuffer* GlDevice::NewVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL) {
  return new GlVertexBuffer(impl_->context, length, fvf);
}

d3d9state::Texture* GlDevice::NewTexture(d3d9state::TextureLevels levels, DWORD usage, D3DFORMAT format,
                                         D3DPOOL pool) {
  return new GlTexture(impl_->context, std::move(levels), format, usage, pool);
}

// [SECTION] Drawing

namespace {

GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLELIST: return GL_TRIANGLES;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: break;
  }
  return GL_POINTS;
}

}  // namespace

HRESULT GlDevice::Draw(const d3d9state::DrawRequest& r) {
  Impl& d = *impl_;
  if (r.vertices > 0x7FFFFFFF) return D3DERR_INVALIDCALL;
  if (!d.Current()) return D3DERR_INVALIDCALL;

  // Every texture and buffer bound here was made by this device.
  GlTexture* textures[kStageCount];
  for (int s = 0; s < kStageCount; ++s) {
    textures[s] = static_cast<GlTexture*>(BoundTexture(static_cast<DWORD>(s)));
    if (textures[s] != nullptr && textures[s]->Dirty()) d.dirty = true;
  }
  const DeviceState& state = State();
  if (d.dirty || d.appliedFvf != state.fvf) {
    ApplyState(state, textures, d.objects, d.width, d.height, r.layout, &d.setup);
    d.dirty = false;
    d.appliedFvf = state.fvf;
  }
  BindVertexArrays(d.setup, static_cast<GlVertexBuffer*>(r.buffer), r.offset, r.stride, r.startVertex,
                   static_cast<UINT>(r.vertices), &d.scratch);
  glDrawArrays(PrimitiveMode(r.type), 0, static_cast<GLsizei>(r.vertices));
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
