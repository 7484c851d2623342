// mirror_device.cpp — see mirror_device.h. The defaults and meanings are
// Direct3D 9's documented ones, written here afresh: nothing is taken from a
// device's own state record.

#include "platform/reference/mirror_device.h"

#include <algorithm>
#include <cstring>

namespace reference {
namespace {

// The render states the reference reads, with their documented defaults;
// and those it does not model, which must keep theirs (blending with ONE
// and ZERO changes nothing, so the blend factors are free while it is off).
struct StateDefault {
  DWORD id, value;
};
// The constructor fills render_ from this table, so its rows fix which ids render_ holds.
// SetRenderState treats an id without a row as unknown, and CheckState and BuildScene look ids up
// with at(), which throws on a missing one. A state read there therefore needs a row here first.
constexpr StateDefault kRead[] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    // Not modelled: they must stay as they start.
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_SRCBLEND, 2},   // D3DBLEND_ONE
    {D3DRS_DESTBLEND, 1},  // D3DBLEND_ZERO
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_SCISSORTESTENABLE, FALSE},
};

// The compare functions run from 1 (NEVER) to 8 (ALWAYS), so 0 is refused as well as anything
// above 8.
bool ValidCompare(DWORD f) { return f >= D3DCMP_NEVER && f <= D3DCMP_ALWAYS; }
// The sources are 0 (material), 1 and 2 (the two vertex colours); the value is unsigned, so one
// bound is enough.
bool ValidSource(DWORD s) { return s <= D3DMCS_COLOR2; }

// The first texture coordinate set's offset and the vertex size the FVF
// names, or false for a layout the reference does not read.
struct Layout {
  bool pretransformed = false, normal = false, diffuse = false, specular = false;
  int texSets = 0;
  // Byte offsets from the start of a vertex, meaningful only where the matching flag or texSets
  // says the part is there. The position has no field because it sits at offset 0.
  UINT size = 0, normalAt = 0, diffuseAt = 0, specularAt = 0, texAt = 0;
};

// Walks the parts in the fixed order in which an FVF lays them out, letting size grow, so that
// each offset is the size so far. XYZ with diffuse and one texture set gives position 0, diffuse
// at 12, coordinates at 16 and size 24. On false the layout may be half filled and must not be
// used.
bool Decode(DWORD fvf, Layout* l) {
  const DWORD position = fvf & D3DFVF_POSITION_MASK;
  if (position != D3DFVF_XYZ && position != D3DFVF_XYZRHW) return false;
  // Only position, normal, diffuse, specular and 2-D texture coordinates.
  const DWORD known = D3DFVF_POSITION_MASK | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEXCOUNT_MASK;
  // This also refuses the high bits that give a texture set one, three or four floats, which is
  // why every set can be counted as 8 bytes below.
  if ((fvf & ~known) != 0) return false;
  l->pretransformed = position == D3DFVF_XYZRHW;
  l->size = l->pretransformed ? 16 : 12;
  if (fvf & D3DFVF_NORMAL) {
    // Pre-transformed vertices skip lighting, and Direct3D does not allow a normal beside XYZRHW.
    if (l->pretransformed) return false;
    l->normal = true;
    l->normalAt = l->size;
    l->size += 12;
  }
  if (fvf & D3DFVF_DIFFUSE) {
    l->diffuse = true;
    l->diffuseAt = l->size;
    l->size += 4;
  }
  if (fvf & D3DFVF_SPECULAR) {
    l->specular = true;
    l->specularAt = l->size;
    l->size += 4;
  }
  l->texSets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  // The count field is four bits wide and could say up to 15, but Direct3D has eight sets.
  if (l->texSets > 8) return false;
  l->texAt = l->size;
  l->size += 8u * static_cast<UINT>(l->texSets);
  return true;
}

// Lists use fresh vertices for each primitive, while strips and fans share them: 10 triangles take
// 30 vertices as a list but 12 as a strip or fan, both of which fall to the default case. Widening
// to size_t before multiplying keeps a large count from wrapping at 32 bits where size_t is wider.
// A strip of no primitives would still give 1 or 2, so DrawPrimitive turns a zero count away
// first.
size_t VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
  switch (type) {
    case D3DPT_POINTLIST: return primitives;
    case D3DPT_LINELIST: return 2u * static_cast<size_t>(primitives);
    case D3DPT_LINESTRIP: return static_cast<size_t>(primitives) + 1;
    case D3DPT_TRIANGLELIST: return 3u * static_cast<size_t>(primitives);
    default: return static_cast<size_t>(primitives) + 2;
  }
}

D3DMATRIX IdentityMatrix() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// The light LightEnable makes on an index that was never set.
D3DLIGHT9 DefaultLight() {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
  l.Direction = {0.0f, 0.0f, 1.0f};
  return l;
}

}  // namespace

// Starts from the defaults of a new device without asking inner for its state, so the mirror
// agrees with it only if inner still has those defaults. From then on each setter calls inner
// first and records the value only when inner accepted it.
MirrorDevice::MirrorDevice(IDirect3DDevice9* inner, int width, int height, uint32_t colour)
    : inner_(inner), picture_(Cleared(width, height, colour, 1.0)) {
  for (const StateDefault& d : kRead) render_[d.id] = d.value;
  for (int s = 0; s < 8; ++s) {
    DWORD* t = stage_[s];
    // Slots are indexed directly by the state's enum value, the highest being D3DTSS_CONSTANT, 32.
    // The zero fill matters beyond the states set below: CheckState takes a nonzero value in an
    // unmodelled slot as a sign that it was set.
    std::fill(t, t + 33, 0u);
    // Only stage 0 starts on, so the default chain ends at stage 1, as CheckState demands.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = 0;  // D3DTTFF_DISABLE
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  // As with the stages, the enum value is the index; the highest sampler state is 13.
  std::fill(sampler0_, sampler0_ + 14, 0u);
  sampler0_[D3DSAMP_ADDRESSU] = sampler0_[D3DSAMP_ADDRESSV] = sampler0_[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
  sampler0_[D3DSAMP_MAGFILTER] = sampler0_[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
  sampler0_[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  sampler0_[D3DSAMP_MAXANISOTROPY] = 1;
  world_ = view_ = projection_ = IdentityMatrix();
}

// Keeps the first reason and drops later ones, since the first is where the picture stopped
// following the device. While a reason is held, DrawPrimitive replays nothing more.
void MirrorDevice::Refuse(const std::string& why) {
  if (unmodelled_.empty()) unmodelled_ = why;
}

// The device clears first, and the picture follows only if that succeeded and replay is on. The
// stencil value goes to the device alone, as the picture is given just colour and depth.
HRESULT MirrorDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
  const HRESULT hr = inner_->Clear(count, rects, flags, colour, z, stencil);
  if (FAILED(hr) || !replaying_) return hr;
  const bool target = (flags & D3DCLEAR_TARGET) != 0, depth = (flags & D3DCLEAR_ZBUFFER) != 0;
  if (rects == nullptr) {
    // The qualified name is needed: inside this class a plain Clear would find the method, not the
    // function that works on a picture.
    reference::Clear(&picture_, 0, 0, picture_.width, picture_.height, target, colour, depth, z);
  } else {
    // Each rectangle is [x1, x2) x [y1, y2); an empty list clears nothing.
    for (DWORD k = 0; k < count; ++k) {
      reference::Clear(&picture_, rects[k].x1, rects[k].y1, rects[k].x2, rects[k].y2, target, colour, depth, z);
    }
  }
  return hr;
}

// Transforms are recorded whether or not replay is on, as is the other state, so a replay switched
// on later starts from what the device really has.
HRESULT MirrorDevice::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* m) {
  const HRESULT hr = inner_->SetTransform(state, m);
  if (FAILED(hr) || m == nullptr) return hr;
  if (state == D3DTS_WORLD) world_ = *m;
  if (state == D3DTS_VIEW) view_ = *m;
  if (state == D3DTS_PROJECTION) projection_ = *m;
  // Texture transforms act only with TEXTURETRANSFORMFLAGS on, which a
  // draw checks.
  return hr;
}

HRESULT MirrorDevice::SetLight(DWORD index, const D3DLIGHT9* light) {
  const HRESULT hr = inner_->SetLight(index, light);
  if (FAILED(hr) || light == nullptr) return hr;
  // try_emplace leaves an existing slot alone, so setting a light again replaces its description
  // but keeps it enabled if it was. A new index starts disabled.
  auto [slot, added] = lights_.try_emplace(index, LightSlot{*light, false});
  if (!added) slot->second.light = *light;
  return hr;
}

HRESULT MirrorDevice::LightEnable(DWORD index, BOOL enable) {
  const HRESULT hr = inner_->LightEnable(index, enable);
  if (FAILED(hr)) return hr;
  // An index that SetLight has filled keeps its light here; only a missing one gets the default.
  // Enabling light 3 with nothing set thus adds a white directional light along +z.
  auto slot = lights_.try_emplace(index, LightSlot{DefaultLight(), false}).first;
  slot->second.enabled = enable != FALSE;
  return hr;
}

HRESULT MirrorDevice::SetMaterial(const D3DMATERIAL9* material) {
  const HRESULT hr = inner_->SetMaterial(material);
  if (SUCCEEDED(hr) && material != nullptr) material_ = *material;
  return hr;
}

// A state without a row in kRead is noted rather than refused at once, so it counts only when a
// draw follows. Its value is not looked at: setting it to its own default is enough for CheckState
// to refuse.
HRESULT MirrorDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  const HRESULT hr = inner_->SetRenderState(state, value);
  if (FAILED(hr)) return hr;
  auto it = render_.find(static_cast<DWORD>(state));
  if (it != render_.end()) {
    it->second = value;
  } else if (std::find(unknownRender_.begin(), unknownRender_.end(), static_cast<DWORD>(state)) ==
             unknownRender_.end()) {
    // The search above keeps each id in the list once, however often it is set.
    unknownRender_.push_back(static_cast<DWORD>(state));
  }
  return hr;
}

HRESULT MirrorDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  const HRESULT hr = inner_->SetTextureStageState(stage, type, value);
  if (FAILED(hr)) return hr;
  // The bounds keep the write inside stage_. A type that fits but is not modelled is stored all
  // the same, and CheckState catches it at the next draw if it is nonzero then.
  if (stage < 8 && static_cast<DWORD>(type) < 33) {
    stage_[stage][type] = value;
  } else if (stage < 8) {
    Refuse("a texture stage state the reference does not know was set");
  }
  return hr;
}

HRESULT MirrorDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const HRESULT hr = inner_->SetSamplerState(sampler, type, value);
  if (FAILED(hr)) return hr;
  // Only sampler 0 is read: later stages are off.
  if (sampler == 0 && static_cast<DWORD>(type) < 14) {
    sampler0_[type] = value;
  } else if (sampler == 0) {
    Refuse("a sampler state the reference does not know was set");
  }
  return hr;
}

HRESULT MirrorDevice::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  const HRESULT hr = inner_->SetTexture(stage, texture);
  if (SUCCEEDED(hr) && stage == 0) {
    texture0_ = texture;
    // Forgetting whose texels are held makes the next textured draw read them again, even if the
    // same texture is bound once more.
    texelsOf_ = nullptr;
  }
  return hr;
}

HRESULT MirrorDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                         IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  // Nothing is recorded here: a buffer matters only once SetStreamSource binds it, and
  // ReadVertices takes its bytes anew at each draw.
  return inner_->CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
}

HRESULT MirrorDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DTexture9** texture, HANDLE* shared) {
  // A new texture may take a freed one's address: read texels afresh.
  texelsOf_ = nullptr;
  return inner_->CreateTexture(width, height, levels, usage, format, pool, texture, shared);
}

HRESULT MirrorDevice::SetFVF(DWORD fvf) {
  const HRESULT hr = inner_->SetFVF(fvf);
  // Kept undecoded, so a format the reference cannot read does no harm unless something is drawn
  // with it.
  if (SUCCEEDED(hr)) fvf_ = fvf;
  return hr;
}

HRESULT MirrorDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  const HRESULT hr = inner_->SetStreamSource(stream, buffer, offset, stride);
  // Decode describes a single interleaved vertex, so only stream 0 is followed. Offset and stride
  // are in bytes.
  if (SUCCEEDED(hr) && stream == 0) {
    stream_ = buffer;
    streamOffset_ = offset;
    streamStride_ = stride;
  }
  return hr;
}

// Returns the first reason why the current state cannot be drawn, or an empty string. Because it
// runs at each replayed draw and not in the setters, a state in kRead may take an unmodelled value
// and be put back between draws without a refusal.
std::string MirrorDevice::CheckState() const {
  if (!unknownRender_.empty()) {
    return "render state " + std::to_string(unknownRender_.front()) + " is not modelled";
  }
  auto rs = [this](DWORD id) { return render_.at(id); };
  for (const StateDefault& d : kRead) {
    if (d.id == D3DRS_ALPHATESTENABLE || d.id == D3DRS_DITHERENABLE || d.id == D3DRS_FOGENABLE ||
        d.id == D3DRS_STENCILENABLE || d.id == D3DRS_SCISSORTESTENABLE) {
      if (rs(d.id) != FALSE) return "render state " + std::to_string(d.id) + " is on; the reference does not model it";
    }
  }
  if (rs(D3DRS_ALPHABLENDENABLE) != FALSE && (rs(D3DRS_SRCBLEND) != 2 || rs(D3DRS_DESTBLEND) != 1)) {
    return "alpha blending is not modelled";
  }
  // Only the four channel bits count: 0x7, which leaves alpha out, is refused, while bits above
  // them are ignored.
  if ((rs(D3DRS_COLORWRITEENABLE) & 0xF) != 0xF) return "a colour write mask is not modelled";
  // 0 is off and 1 the ordinary z-buffer; 2 asks for a w-buffer.
  if (rs(D3DRS_ZENABLE) > D3DZB_TRUE) return "w-buffering is not modelled";
  if (rs(D3DRS_FILLMODE) < D3DFILL_POINT || rs(D3DRS_FILLMODE) > D3DFILL_SOLID) return "the fill mode is not defined";
  if (rs(D3DRS_SHADEMODE) != D3DSHADE_FLAT && rs(D3DRS_SHADEMODE) != D3DSHADE_GOURAUD) {
    return "the shade mode is not modelled";
  }
  if (rs(D3DRS_LASTPIXEL) == FALSE) return "lines without their last pixel are not modelled";
  if (rs(D3DRS_CULLMODE) < D3DCULL_NONE || rs(D3DRS_CULLMODE) > D3DCULL_CCW) return "the cull mode is not defined";
  if (!ValidCompare(rs(D3DRS_ZFUNC))) return "the depth function is not defined";
  if (!ValidSource(rs(D3DRS_DIFFUSEMATERIALSOURCE)) || !ValidSource(rs(D3DRS_SPECULARMATERIALSOURCE)) ||
      !ValidSource(rs(D3DRS_AMBIENTMATERIALSOURCE)) || !ValidSource(rs(D3DRS_EMISSIVEMATERIALSOURCE))) {
    return "a material source is not defined";
  }
  const DWORD* t0 = stage_[0];
  // With stage 0 disabled no texture stage runs, so its other settings cannot change the picture
  // and are not checked.
  if (t0[D3DTSS_COLOROP] != D3DTOP_DISABLE) {
    if (t0[D3DTSS_RESULTARG] != D3DTA_CURRENT) return "a stage result other than current is not modelled";
    if (t0[D3DTSS_TEXCOORDINDEX] != 0) return "a texture coordinate index is not modelled";
    if (t0[D3DTSS_TEXTURETRANSFORMFLAGS] != 0) return "texture transforms are not modelled";
    // The first disabled stage ends the chain, so looking at stage 1 covers all those after it.
    if (stage_[1][D3DTSS_COLOROP] != D3DTOP_DISABLE) return "stages past 0 are not modelled";
  }
  for (int s = 0; s < 8; ++s) {
    for (DWORD type = 0; type < 33; ++type) {
      // States that are used or checked elsewhere have to be exempt from the zero test, because
      // several start nonzero: stage 5 has TEXCOORDINDEX 5 from the constructor, and without the
      // exemption the default state itself would be refused.
      const bool read = type == D3DTSS_COLOROP || type == D3DTSS_COLORARG1 || type == D3DTSS_COLORARG2 ||
                        type == D3DTSS_ALPHAOP || type == D3DTSS_ALPHAARG1 || type == D3DTSS_ALPHAARG2 ||
                        type == D3DTSS_TEXCOORDINDEX || type == D3DTSS_TEXTURETRANSFORMFLAGS ||
                        type == D3DTSS_COLORARG0 || type == D3DTSS_ALPHAARG0 || type == D3DTSS_RESULTARG ||
                        type == D3DTSS_CONSTANT;
      // The bump-mapping states act only in bump-mapping operations, which
      // are not modelled; an unknown one is.
      const bool bump = (type >= 7 && type <= 10) || type == 22 || type == 23;
      if (!read && !bump && stage_[s][type] != 0) return "a texture stage state is not modelled";
    }
  }
  return "";
}

// Turns the recorded state into the Scene that Draw takes; the fields describing the vertex format
// are left to ReadVertices. A returned reason means the scene may be half filled. The texture is
// passed as a pointer to texels_, so a scene must not be used after a later call has reloaded
// them.
std::string MirrorDevice::BuildScene(Scene* s) {
  const std::string why = CheckState();
  if (!why.empty()) return why;
  auto rs = [this](DWORD id) { return render_.at(id); };
  s->width = picture_.width;
  s->height = picture_.height;
  s->world = world_;
  s->view = view_;
  s->projection = projection_;
  s->lighting = rs(D3DRS_LIGHTING) != FALSE;
  s->lights.clear();
  for (const auto& [index, slot] : lights_) {
    // Disabled lights are left out, so a position in this list is not the device's light index.
    if (slot.enabled) s->lights.push_back(slot.light);
  }
  s->material = material_;
  s->ambient = rs(D3DRS_AMBIENT);
  s->colourVertex = rs(D3DRS_COLORVERTEX) != FALSE;
  s->diffuseSource = rs(D3DRS_DIFFUSEMATERIALSOURCE);
  s->specularSource = rs(D3DRS_SPECULARMATERIALSOURCE);
  s->ambientSource = rs(D3DRS_AMBIENTMATERIALSOURCE);
  s->emissiveSource = rs(D3DRS_EMISSIVEMATERIALSOURCE);
  s->localViewer = rs(D3DRS_LOCALVIEWER) != FALSE;
  s->normalizeNormals = rs(D3DRS_NORMALIZENORMALS) != FALSE;
  s->specularEnable = rs(D3DRS_SPECULARENABLE) != FALSE;
  s->cull = rs(D3DRS_CULLMODE);
  s->fillMode = rs(D3DRS_FILLMODE);
  s->flatShading = rs(D3DRS_SHADEMODE) == D3DSHADE_FLAT;
  // CheckState has already refused 2, so anything but TRUE here means off.
  s->depthEnable = rs(D3DRS_ZENABLE) == D3DZB_TRUE;
  s->depthWrite = rs(D3DRS_ZWRITEENABLE) != FALSE;
  s->depthFunc = rs(D3DRS_ZFUNC);
  s->textureFactor = rs(D3DRS_TEXTUREFACTOR);
  const DWORD* t0 = stage_[0];
  s->colourOp = t0[D3DTSS_COLOROP];
  s->colourArg1 = t0[D3DTSS_COLORARG1];
  s->colourArg2 = t0[D3DTSS_COLORARG2];
  s->alphaOp = t0[D3DTSS_ALPHAOP];
  s->alphaArg1 = t0[D3DTSS_ALPHAARG1];
  s->alphaArg2 = t0[D3DTSS_ALPHAARG2];

  s->texture = nullptr;
  // An untextured draw is complete at this point, and leaving now keeps unmodelled sampler
  // settings from refusing a draw that never samples.
  if (texture0_ == nullptr || s->colourOp == D3DTOP_DISABLE) return "";
  // The bound pointer is of the base type and may be a cube or volume texture, for which the cast
  // gives null.
  auto* texture = dynamic_cast<IDirect3DTexture9*>(texture0_);
  if (texture == nullptr) return "a texture of another kind than 2-D is not modelled";
  // Texels are copied only when the held ones belong to another texture or were dropped. The
  // sampler checks stay outside this block because those states can change while the texels remain
  // the same.
  if (texelsOf_ != texture) {
    D3DSURFACE_DESC desc{};
    if (FAILED(texture->GetLevelDesc(0, &desc))) return "the texture's size could not be read";
    // Both formats take 4 bytes a texel, which the copy below relies on.
    if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) {
      return "a texture format other than A8R8G8B8 and X8R8G8B8 is not modelled";
    }
    D3DLOCKED_RECT locked{};
    if (FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)) || locked.pBits == nullptr) {
      return "the texture could not be read";
    }
    texels_.width = static_cast<int>(desc.Width);
    texels_.height = static_cast<int>(desc.Height);
    texels_.texels.resize(static_cast<size_t>(desc.Width) * desc.Height);
    for (UINT y = 0; y < desc.Height; ++y) {
      // Rows are copied one at a time because Pitch may be larger than the row: 3 texels fill 12
      // bytes, but the next row may start at 16. The copy has no such gaps.
      std::memcpy(&texels_.texels[static_cast<size_t>(y) * desc.Width],
                  static_cast<const uint8_t*>(locked.pBits) + static_cast<size_t>(y) * locked.Pitch, 4u * desc.Width);
    }
    texture->UnlockRect(0);
    // X8R8G8B8 has no alpha: it reads as opaque.
    if (desc.Format == D3DFMT_X8R8G8B8) {
      for (uint32_t& t : texels_.texels) t |= 0xFF000000u;
    }
    // Set only after the whole read, so that a failed one is never taken for a usable copy.
    texelsOf_ = texture;
    texelsLevels_ = texture->GetLevelCount();
  }
  const DWORD* sm = sampler0_;
  const bool linear = sm[D3DSAMP_MAGFILTER] == D3DTEXF_LINEAR;
  // The scene has a single linearFilter flag for both directions, so minifying and magnifying must
  // agree; anisotropic filtering is refused as well.
  if ((sm[D3DSAMP_MAGFILTER] != D3DTEXF_POINT && !linear) || sm[D3DSAMP_MINFILTER] != sm[D3DSAMP_MAGFILTER]) {
    return "filters other than the same point or linear one both ways are not modelled";
  }
  // With one level there is nothing to choose between, so the mip settings matter only for
  // textures that have more.
  if (texelsLevels_ > 1 && (sm[D3DSAMP_MIPFILTER] != D3DTEXF_NONE || sm[D3DSAMP_MAXMIPLEVEL] != 0)) {
    return "mipmaps are not modelled";
  }
  if (sm[D3DSAMP_SRGBTEXTURE] != 0) return "sRGB textures are not modelled";
  // ADDRESSW is not checked, as a 2-D texture has no third coordinate.
  for (DWORD mode : {sm[D3DSAMP_ADDRESSU], sm[D3DSAMP_ADDRESSV]}) {
    if (mode != D3DTADDRESS_WRAP && mode != D3DTADDRESS_CLAMP && mode != D3DTADDRESS_BORDER) {
      return "the address mode is not modelled";
    }
  }
  s->texture = &texels_;
  s->addressU = sm[D3DSAMP_ADDRESSU];
  s->addressV = sm[D3DSAMP_ADDRESSV];
  s->borderColour = sm[D3DSAMP_BORDERCOLOR];
  s->linearFilter = linear;
  return "";
}

// Decodes count vertices from stream 0, beginning at vertex start, and tells the scene which parts
// the format has. The refusals for format and missing buffer come before the lock, so they leave
// nothing to unlock.
std::string MirrorDevice::ReadVertices(UINT start, size_t count, std::vector<Vertex>* out, Scene* s) {
  Layout l;
  if (!Decode(fvf_, &l)) return "the vertex format is not modelled";
  if (stream_ == nullptr) return "no vertex buffer is bound";
  s->pretransformed = l.pretransformed;
  s->hasNormal = l.normal;
  s->hasDiffuse = l.diffuse;
  s->hasSpecular = l.specular;
  // A stage reading texture coordinates from a vertex without them reads
  // (0, 0) in this model.
  s->hasTexCoord = l.texSets > 0;
  void* data = nullptr;
  // Offset and size 0 lock the whole buffer, so the addresses below count from its first byte.
  if (FAILED(stream_->Lock(0, 0, &data, D3DLOCK_READONLY)) || data == nullptr) {
    return "the vertex buffer could not be read";
  }
  // The device checked that the draw lies inside the buffer.
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->resize(count);
  // Copying the bytes avoids reading a float through a pointer that the stream's offset and stride
  // may leave unaligned.
  auto floatAt = [](const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
  };
  auto wordAt = [](const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  for (size_t i = 0; i < count; ++i) {
    // With offset 48, stride 24 and start 2, the vertex at i = 1 lies at 48 + 3 * 24 = 120. The
    // stride is the one given to SetStreamSource, so vertices may carry bytes beyond those the FVF
    // names.
    const uint8_t* v = bytes + streamOffset_ + (static_cast<size_t>(start) + i) * streamStride_;
    Vertex& o = (*out)[i];
    // Parts the format lacks keep the defaults of Vertex, whatever the caller's vector held
    // before.
    o = Vertex{};
    o.x = floatAt(v);
    o.y = floatAt(v + 4);
    o.z = floatAt(v + 8);
    o.rhw = l.pretransformed ? floatAt(v + 12) : 1.0f;
    if (l.normal) {
      o.nx = floatAt(v + l.normalAt);
      o.ny = floatAt(v + l.normalAt + 4);
      o.nz = floatAt(v + l.normalAt + 8);
    }
    if (l.diffuse) o.diffuse = wordAt(v + l.diffuseAt);
    if (l.specular) o.specular = wordAt(v + l.specularAt);
    // Only the first set is read, which fits CheckState's demand that stage 0 use index 0; the
    // stride steps over any others.
    if (l.texSets > 0) {
      o.u = floatAt(v + l.texAt);
      o.v = floatAt(v + l.texAt + 4);
    }
  }
  stream_->Unlock();
  return "";
}

// The device draws first, and its result is what the caller gets in every case: a draw the
// reference cannot follow is noted through Refuse, not reported as a failure. Nothing is replayed
// if the device refused the draw, replay is off, an earlier reason is held, or there is nothing to
// draw.
HRESULT MirrorDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) {
  const HRESULT hr = inner_->DrawPrimitive(type, start, count);
  if (FAILED(hr) || !replaying_ || !unmodelled_.empty() || count == 0) return hr;
  Scene scene;
  std::string why = BuildScene(&scene);
  std::vector<Vertex> vertices;
  // Each step runs only if those before it gave no reason, so Draw sees a scene that both
  // BuildScene and ReadVertices have completed.
  if (why.empty()) why = ReadVertices(start, VertexCount(type, count), &vertices, &scene);
  if (why.empty()) why = Draw(scene, type, count, vertices, &picture_);
  if (!why.empty()) {
    Refuse(why);
    return hr;
  }
  // Counts only draws that passed all three steps, so a refused one leaves it unchanged.
  ++replayed_;
  return hr;
}

}  // namespace reference
