// shade.cpp — the texture stage cascade, per pixel, and its reduction to the
// fast forms of shade.h.

#include "soft/shade.h"

namespace soft {
namespace {

float Sat(float v) { return Saturate(v); }

// What one stage may read. The references point at RunCascade's locals, so current and temp show
// the values left by earlier stages; only the constant is held by value, as it differs per stage.
struct StageInputs {
  const Rgba& diffuse;
  const Rgba& specular;
  const Rgba& current;
  const Rgba& temp;
  const Rgba& texture;
  const Rgba& factor;
  Rgba constant;
};

// Unpacks 0xAARRGGBB to floats in 0 to 1: 0x80FF0000 gives r = 1 and a = 128/255, about 0.502.
// Alpha needs no mask because the unsigned shift leaves just its eight bits.
Rgba FromArgb(uint32_t c) {
  constexpr float k = 1.0f / 255.0f;
  return Rgba{static_cast<float>((c >> 16) & 255u) * k, static_cast<float>((c >> 8) & 255u) * k,
              static_cast<float>(c & 255u) * k, static_cast<float>(c >> 24) * k};
}

Rgba Argument(uint32_t arg, const StageInputs& in) {
  Rgba v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      v = in.diffuse;
      break;
    case D3DTA_CURRENT:
      v = in.current;
      break;
    case D3DTA_TEXTURE:
      v = in.texture;
      break;
    case D3DTA_TFACTOR:
      v = in.factor;
      break;
    case D3DTA_SPECULAR:
      v = in.specular;
      break;
    case D3DTA_TEMP:
      v = in.temp;
      break;
    case D3DTA_CONSTANT:
      v = in.constant;
      break;
    default:
      v = in.current;
      break;
  }
  // The complement comes before the replicate, so an argument with both flags gets 1 - a in every
  // channel: a = 0.25 gives 0.75 throughout.
  if (arg & D3DTA_COMPLEMENT) v = Rgba{1.0f - v.r, 1.0f - v.g, 1.0f - v.b, 1.0f - v.a};
  if (arg & D3DTA_ALPHAREPLICATE) v = Rgba{v.a, v.a, v.a, v.a};
  return v;
}

// One channel of one operation; blendAlpha is the alpha the BLEND* ops use.
float Operate(uint32_t op, float a0, float a1, float a2, float blendAlpha) {
  // a0 matters only to MULTIPLYADD and LERP. Every case saturates, so a later stage reads a result
  // between 0 and 1.
  switch (op) {
    case D3DTOP_SELECTARG2:
      return Sat(a2);
    case D3DTOP_MODULATE:
      return Sat(a1 * a2);
    case D3DTOP_MODULATE2X:
      return Sat(2.0f * a1 * a2);
    case D3DTOP_MODULATE4X:
      return Sat(4.0f * a1 * a2);
    case D3DTOP_ADD:
      return Sat(a1 + a2);
    case D3DTOP_ADDSIGNED:
      // 0.5 stands for zero here: 0.75 and 0.25 give 0.5.
      return Sat(a1 + a2 - 0.5f);
    case D3DTOP_ADDSIGNED2X:
      return Sat(2.0f * (a1 + a2 - 0.5f));
    case D3DTOP_SUBTRACT:
      return Sat(a1 - a2);
    case D3DTOP_ADDSMOOTH:
      // The same as a1 + a2 - a1 * a2, so two halves give 0.75 and inputs within 0 to 1 never pass
      // 1.
      return Sat(a1 + a2 * (1.0f - a1));
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
      return Sat(a1 * blendAlpha + a2 * (1.0f - blendAlpha));
    case D3DTOP_BLENDTEXTUREALPHAPM:
      // Unlike the blends above, a1 is added unscaled, as a colour already multiplied by its
      // alpha.
      return Sat(a1 + a2 * (1.0f - blendAlpha));
    case D3DTOP_MULTIPLYADD:
      return Sat(a0 + a1 * a2);
    case D3DTOP_LERP:
      // a0 is the weight of a1: a0 = 0.25, a1 = 1, a2 = 0 gives 0.25.
      return Sat(a0 * a1 + (1.0f - a0) * a2);
    default:  // SELECTARG1, and operations this device does not model
      return Sat(a1);
  }
}

// The blend weight comes straight from the named source, not through the stage's arguments, so
// argument flags do not alter it.
float BlendAlpha(uint32_t op, const StageInputs& in) {
  switch (op) {
    case D3DTOP_BLENDDIFFUSEALPHA:
      return in.diffuse.a;
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDTEXTUREALPHAPM:
      return in.texture.a;
    case D3DTOP_BLENDFACTORALPHA:
      return in.factor.a;
    case D3DTOP_BLENDCURRENTALPHA:
      return in.current.a;
    default:
      return 0.0f;
  }
}

// The factor 4 expands both inputs from 0..1 to -1..1, as 4(x - 0.5)(y - 0.5) = (2x - 1)(2y - 1).
// The colour (0.5, 0.5, 1) with itself gives 1; negative sums become 0.
float Dot3(const Rgba& a, const Rgba& b) {
  return Sat(4.0f * ((a.r - 0.5f) * (b.r - 0.5f) + (a.g - 0.5f) * (b.g - 0.5f) + (a.b - 0.5f) * (b.b - 0.5f)));
}

bool ReadsTexture(uint32_t op, const uint32_t arg[3]) {
  // Masking off the flags makes a complemented or replicated texture argument count as well.
  auto is = [](uint32_t a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
  if (op == D3DTOP_DISABLE) return false;
  if (is(arg[1]) && op != D3DTOP_SELECTARG2) return true;
  if (is(arg[2]) && op != D3DTOP_SELECTARG1) return true;
  return is(arg[0]) && (op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP);
}

// A plain argument of stage 0: the texture, or the lit colour (CURRENT is
// the diffuse colour in stage 0). Anything else is not a fast form.
enum class Source { kTexture, kDiffuse, kOther };

// Compares the whole argument, flags included, so a complemented texture is kOther and goes to the
// full cascade.
Source SourceOf(uint32_t arg) {
  if (arg == D3DTA_TEXTURE) return Source::kTexture;
  if (arg == D3DTA_DIFFUSE || arg == D3DTA_CURRENT) return Source::kDiffuse;
  return Source::kOther;
}

// 0 = diffuse, 1 = texture, 2 = product; -1 = not a fast form.
int FastForm(uint32_t op, const uint32_t arg[3]) {
  const Source a1 = SourceOf(arg[1]);
  const Source a2 = SourceOf(arg[2]);
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1 == Source::kOther ? -1 : (a1 == Source::kTexture ? 1 : 0);
    case D3DTOP_SELECTARG2:
      return a2 == Source::kOther ? -1 : (a2 == Source::kTexture ? 1 : 0);
    case D3DTOP_MODULATE:
      // Equal sources would be a square, such as texture times texture, which the fast product of
      // texture and diffuse cannot give.
      if (a1 == Source::kOther || a2 == Source::kOther || a1 == a2) return -1;
      return 2;
    default:
      return -1;
  }
}

}  // namespace

Rgba RunCascade(const DrawState& state, const Rgba& diffuse, const Rgba& specular, const Texel& texel) {
  const Rgba tex{texel.r, texel.g, texel.b, texel.a};
  const Rgba factor = FromArgb(state.program.textureFactor);
  // Starting from diffuse makes CURRENT in stage 0 the lit colour, and is also the result when
  // there are no stages.
  Rgba current = diffuse;
  Rgba temp{0.0f, 0.0f, 0.0f, 0.0f};
  for (int s = 0; s < state.program.count; ++s) {
    const StageOps& op = state.program.stage[s];
    const StageInputs in{diffuse, specular, current, temp, tex, factor, FromArgb(op.constant)};
    const Rgba c0 = Argument(op.colourArg[0], in);
    const Rgba c1 = Argument(op.colourArg[1], in);
    const Rgba c2 = Argument(op.colourArg[2], in);
    Rgba out;
    if (op.colourOp == D3DTOP_DOTPRODUCT3) {
      // The dot product fills alpha too, so the stage's alpha operation is not consulted.
      const float d = Dot3(c1, c2);
      out = Rgba{d, d, d, d};
    } else {
      const float alpha = BlendAlpha(op.colourOp, in);
      out.r = Operate(op.colourOp, c0.r, c1.r, c2.r, alpha);
      out.g = Operate(op.colourOp, c0.g, c1.g, c2.g, alpha);
      out.b = Operate(op.colourOp, c0.b, c1.b, c2.b, alpha);
      if (op.alphaOp == D3DTOP_DISABLE) {
        out.a = current.a;
      } else {
        const float a0 = Argument(op.alphaArg[0], in).a;
        const float a1 = Argument(op.alphaArg[1], in).a;
        const float a2 = Argument(op.alphaArg[2], in).a;
        // The alpha dot product needs the r, g and b of its arguments, so they are fetched again
        // whole instead of using a1 and a2.
        out.a = op.alphaOp == D3DTOP_DOTPRODUCT3
                    ? Dot3(Argument(op.alphaArg[1], in), Argument(op.alphaArg[2], in))
                    : Operate(op.alphaOp, a0, a1, a2, BlendAlpha(op.alphaOp, in));
      }
    }
    // A stage writing to TEMP leaves current alone, so the next stage still sees the earlier
    // colour there.
    if (op.resultArg == D3DTA_TEMP) {
      temp = out;
    } else {
      current = out;
    }
  }
  if (state.addSpecular) {
    current.r += specular.r;
    current.g += specular.g;
    current.b += specular.b;
  }
  return Rgba{Sat(current.r), Sat(current.g), Sat(current.b), Sat(current.a)};
}

// Edits the program in place, so it must run before RunCascade or ShadePixels uses the state.
void ClassifyCascade(DrawState* state, bool textureBound) {
  StageProgram& p = state->program;
  // Only stage 0 has a texture here. A stage without one passes CURRENT on
  // instead of any operation that would read it; later stages still run.
  for (int s = 0; s < p.count; ++s) {
    StageOps& op = p.stage[s];
    if (s == 0 && textureBound) continue;
    if (ReadsTexture(op.colourOp, op.colourArg)) {
      // Colour and alpha are replaced separately, so one can pass CURRENT on while the other keeps
      // its operation. SELECTARG1 reads only argument 1, so the others can stay.
      op.colourOp = D3DTOP_SELECTARG1;
      op.colourArg[1] = D3DTA_CURRENT;
    }
    if (ReadsTexture(op.alphaOp, op.alphaArg)) {
      op.alphaOp = D3DTOP_SELECTARG1;
      op.alphaArg[1] = D3DTA_CURRENT;
    }
  }

  state->generic = false;
  state->sampleTexture = false;
  state->colour = FastColour::kDiffuse;
  state->alpha = FastAlpha::kDiffuse;
  if (p.count == 0) return;

  const StageOps& op = p.stage[0];
  const int colour = FastForm(op.colourOp, op.colourArg);
  // A disabled alpha operation keeps current's alpha, which in stage 0 is the diffuse alpha, form
  // 0.
  const int alpha = op.alphaOp == D3DTOP_DISABLE ? 0 : FastForm(op.alphaOp, op.alphaArg);
  if (p.count > 1 || op.resultArg == D3DTA_TEMP || colour < 0 || alpha < 0) {
    state->generic = true;
    // Testing stage 0 is enough for texture arguments, since the loop above replaced operations
    // using them in later stages.
    state->sampleTexture = textureBound && (ReadsTexture(op.colourOp, op.colourArg) ||
                                            ReadsTexture(op.alphaOp, op.alphaArg) ||
                                            // BLENDTEXTUREALPHA reads the texel's alpha
                                            op.colourOp == D3DTOP_BLENDTEXTUREALPHA ||
                                            op.colourOp == D3DTOP_BLENDTEXTUREALPHAPM);
    return;
  }
  state->colour = static_cast<FastColour>(colour);
  state->alpha = static_cast<FastAlpha>(alpha);
  // Any form but 0 needs the texel. With no texture bound, the loop above has already turned
  // texture-reading operations into form 0.
  state->sampleTexture = colour != 0 || alpha != 0;
}

}  // namespace soft
