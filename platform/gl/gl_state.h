// gl_state.h — what the GlDevice's Set* calls recorded (with Direct3D 9's
// defaults), the GL objects of the device, and the translation of both into
// GL state at draw time.
//
// Translation is lazy: Set* calls only store values and raise `dirty`; the
// next DrawPrimitive sends the whole fixed-function set-up once (ApplyState)
// and then only the vertex arrays for each further draw until something
// changes again. A frame of the water sets its states once and draws a few
// hundred strips, so GL sees one set-up per frame.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/d3d9.h"
#include "d3d9/device_state.h"
#include "d3d9/vertex_format.h"
#include "gl/gl_context.h"
#include "gl/gl_resources.h"

namespace gl {

using d3d9state::DefaultLight;
using d3d9state::DeviceState;
using d3d9state::kRenderStateCount;
using d3d9state::kSamplerCount;
using d3d9state::kSamplerStateCount;
using d3d9state::kStageCount;  // texture stages (and GL texture units) used
using d3d9state::kStageStateCount;
using d3d9state::LightSlot;
constexpr int kMaxLights = 8;        // GL's fixed-function lights

using d3d9state::DecodeFvf;
using d3d9state::VertexLayout;

// The device's GL objects and what the context can do.
struct GlObjects {
  GLuint framebuffer = 0;
  GLuint colour = 0;  // renderbuffer, GL_RGBA8
  GLuint depth = 0;   // renderbuffer, GL_DEPTH_COMPONENT32F
  GLuint samplers[kStageCount] = {};
  GLuint white = 0;   // 1 x 1 opaque white: a unit that reads no texture still needs one bound
  bool clipControl = false;    // glClipControl: depth 0..w without a remap
  bool combine3 = false;       // GL_ATI_texture_env_combine3: MODULATE_ADD and the ZERO/ONE sources
  int textureUnits = 1;        // fixed-function units usable, at most kStageCount
};

// What ApplyState derived that the per-draw vertex array set-up needs.
struct DrawSetup {
  VertexLayout layout;
  bool colourFromSpecular = false;  // the colour array feeds the vertex specular (colour material)
  bool secondaryArray = false;      // the vertex specular goes to GL's secondary colour
  int unitTexSet[kStageCount];      // per enabled unit: coordinate set it reads, -1 none
  int enabledUnits = 0;             // units up to the last enabled one
  int units = 0;                    // units the context has (GlObjects::textureUnits)
};

// Sends the fixed-function state for drawing with `layout`: raster states,
// transforms, lights, material, texture units and samplers. The context
// must be current and the device's framebuffer bound.
void ApplyState(const DeviceState& state, GlTexture* const textures[kStageCount], const GlObjects& objects,
                int width, int height, const VertexLayout& layout, DrawSetup* setup);

// Points GL's arrays at `count` vertices from `first` of the buffer (stream
// offset and stride as SetStreamSource gave them), so that the draw counts
// from vertex 0. For pre-transformed vertices the positions are converted
// into `scratch`, which must stay untouched until the draw is issued.
void BindVertexArrays(const DrawSetup& setup, GlVertexBuffer* buffer, UINT offset, UINT stride, UINT first,
                      UINT count, std::vector<float>* scratch);

}  // namespace gl
