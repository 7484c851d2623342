// presets.cpp — LoadPreset: the chosen preset file sets a run's look and the
// water's extent, grid density and dynamics.
//
// Every "screensaver" element of the file, in document order, is searched for
// each key of kKeys (in that table's order); a later element overrides what an
// earlier one set. Values are converted leniently, as atof and atoi read
// them. A missing or unreadable file, or values that give no usable grid,
// leave the built-in defaults: the run always gets a surface.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "crt/crt.h"
#include "maths/maths.h"
#include "presets/presets.h"
#include "presets/xml_document.h"
#include "water/water_stability.h"
#include "water/water_surface.h"

namespace rillora {

namespace {

// The loader's own values: only the surface keeps them.
struct PresetValues {
  float xMin = -10.0f;
  float xMax = 10.0f;
  float yMin = -10.0f;
  float yMax = 10.0f;
  float elasticity = 0.5f;
  float viscosity = 0.05f;
  float tension = 1.0f;
  int32_t quality = 50;
};

// The grid when even the default extent and quality give none, which only a
// bogus aspect factor (LoadPreset outside Start) can cause.
constexpr GridSize kLastResortGrid{50, 50};

// The double rounded to the nearest float, out-of-range values going to the
// infinity of their sign as the hardware rounds them (a plain cast of a
// finite double beyond the float range is undefined).
float NarrowToFloat(double d) {
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) {
    // Half an ulp above FLT_MAX still rounds down to it; from there on up
    // (the tie included, FLT_MAX being odd) the result is infinite.
    const double overflowAt = 0x1.ffffffp127;
    if (std::fabs(d) < overflowAt) return d > 0.0 ? FLT_MAX : -FLT_MAX;
    return d > 0.0 ? INFINITY : -INFINITY;
  }
  return static_cast<float>(d);
}

float ParseFloat(const char* text) { return NarrowToFloat(std::atof(text)); }

// atoi's reading without its undefined overflow: strtol saturates, and the
// conversion to 32 bits wraps as the C library's atoi does.
int32_t ParseInt(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// Exactly "true": letter case and every character count.
bool ParseBool(const char* text) { return std::strcmp(text, "true") == 0; }

// Seconds as a float times 30 in double, truncated toward zero. A count
// beyond 32 bits saturates (either sign means the same thing there: no
// change, or practically none) and NaN means no changes.
int32_t SecondsToFrames(const char* text) {
  const double frames = static_cast<double>(ParseFloat(text)) * 30.0;
  if (std::isnan(frames)) return 0;
  if (frames >= 2147483648.0) return INT32_MAX;
  if (frames <= -2147483649.0) return INT32_MIN;
  return static_cast<int32_t>(frames);
}

// Field of kPathFieldSize characters; the text area is smaller, but cut
// anyway so the field is always terminated.
void CopyPathField(char* field, const char* text) {
  const size_t count = std::min(std::strlen(text), kPathFieldSize - 1);
  std::memcpy(field, text, count);
  field[count] = '\0';
}

using KeyHandler = void (*)(const char* text, PresetValues& v, PresetLook& s);

struct PresetKey {
  const char* name;
  KeyHandler apply;
};

// In the order in which they are looked up.
constexpr PresetKey kKeys[] = {
    {"wireframe", [](const char* t, PresetValues&, PresetLook& s) { s.wireframe = ParseBool(t); }},
    {"elasticity", [](const char* t, PresetValues& v, PresetLook&) { v.elasticity = ParseFloat(t); }},
    {"viscosity", [](const char* t, PresetValues& v, PresetLook&) { v.viscosity = ParseFloat(t); }},
    {"tension", [](const char* t, PresetValues& v, PresetLook&) { v.tension = ParseFloat(t); }},
    // Recognised and without effect: the surface has no such parameter.
    {"blendability", [](const char*, PresetValues&, PresetLook&) {}},
    {"xmin", [](const char* t, PresetValues& v, PresetLook&) { v.xMin = ParseFloat(t); }},
    {"xmax", [](const char* t, PresetValues& v, PresetLook&) { v.xMax = ParseFloat(t); }},
    {"ymin", [](const char* t, PresetValues& v, PresetLook&) { v.yMin = ParseFloat(t); }},
    {"ymax", [](const char* t, PresetValues& v, PresetLook&) { v.yMax = ParseFloat(t); }},
    {"lightx", [](const char* t, PresetValues&, PresetLook& s) { s.lightDirection.x = ParseFloat(t); }},
    {"lighty", [](const char* t, PresetValues&, PresetLook& s) { s.lightDirection.y = ParseFloat(t); }},
    {"lightz", [](const char* t, PresetValues&, PresetLook& s) { s.lightDirection.z = ParseFloat(t); }},
    {"shininess", [](const char* t, PresetValues&, PresetLook& s) { s.shininess = ParseFloat(t); }},
    // Stored as read: an index the effect table lacks is the frame driver's
    // to deal with.
    {"effect",
     [](const char* t, PresetValues&, PresetLook& s) {
       s.effectIndex = ParseInt(t);
       s.effectFixed = true;
     }},
    {"texture", [](const char* t, PresetValues&, PresetLook& s) { CopyPathField(s.textureName, t); }},
    {"texturefolder",
     [](const char* t, PresetValues&, PresetLook& s) { CopyPathField(s.textureFolder, t); }},
    {"texturemode", [](const char* t, PresetValues&, PresetLook& s) { s.textureMode = ParseBool(t); }},
    {"nexttexture",
     [](const char* t, PresetValues&, PresetLook& s) { s.textureChangeFrames = SecondsToFrames(t); }},
    {"quality", [](const char* t, PresetValues& v, PresetLook&) { v.quality = ParseInt(t); }},
};

constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// What the last search of each key found: the answer, and where the search
// stopped. All "screensaver" elements end at the same end test, so for a
// later element that starts before that stop the answer is the same, and a
// document of many unclosed elements is read once per key, not once per
// element.
struct KeySearch {
  int32_t validBefore = 0;  // a parent before this position has the same answer
  int32_t found = 0;        // the key's tag, or 0
  int32_t applied = 0;      // the tag whose text was last stored, or 0
};

// One key to store: the key and the tag whose text it takes.
struct KeyFound {
  size_t key;
  int32_t at;
};

// Collects, for every "screensaver" element in document order and every key
// in the table's order, the key tags found inside it. A key found at the
// same tag as for the element before would store the same value again,
// which changes nothing, so it is left out.
std::vector<KeyFound> FindPresetKeys(CXmlDocument& doc) {
  KeySearch searches[kKeyCount];
  std::vector<KeyFound> found;
  for (int32_t pos = doc.FindNextTag(0); pos > 0; pos = doc.FindNextTag(pos)) {
    if (!doc.TagNameIs(pos, "screensaver")) continue;
    for (size_t k = 0; k < kKeyCount; ++k) {
      KeySearch& search = searches[k];
      if (pos >= search.validBefore) {
        int32_t stop = INT32_MAX;
        search.found = doc.FindTagInside(pos, kKeys[k].name, &stop);
        search.validBefore = stop;
      }
      if (search.found == 0 || search.found == search.applied) continue;
      search.applied = search.found;
      found.push_back(KeyFound{k, search.found});
    }
  }
  return found;
}

// Every start tag named "screensaver", wherever it stands, in document order;
// inside each, every key of the table in its order. A key element without
// any text counts as absent. The texts are found for all keys in one pass.
void ReadPresetDocument(CXmlDocument& doc, PresetValues& v, PresetLook& s) {
  const std::vector<KeyFound> found = FindPresetKeys(doc);
  std::vector<int32_t> positions;
  positions.reserve(found.size());
  for (const KeyFound& f : found) positions.push_back(f.at);
  const std::vector<CXmlDocument::TextSpan> spans = doc.ElementTextSpans(positions);
  for (size_t n = 0; n < found.size(); ++n) {
    const char* text = doc.TextOfSpan(spans[n]);
    if (text == nullptr) continue;
    kKeys[found[n].key].apply(text, v, s);
  }
}

// The chosen preset's name, or null when there is none to choose (an empty
// list, or a choice that no longer names an entry).
const std::string* ChosenPresetName(const SettingRecord& setting) {
  if (setting.current < 0 || static_cast<size_t>(setting.current) >= setting.entries.size()) return nullptr;
  return &setting.entries[static_cast<size_t>(setting.current)];
}

// The largest quality from 1 up to `quality` whose grid over an extent of
// this ratio stays within kMaxGridNodes (the sizing's q * q * ratio, with q
// * q a 32-bit product); 0 when even quality 1 has too many nodes.
int32_t LargestFittingQuality(int32_t quality, float ratio) {
  auto fits = [ratio](int32_t q) {
    return static_cast<double>(q * q) * static_cast<double>(ratio) < static_cast<double>(kMaxGridNodes + 1);
  };
  const int32_t top = std::min(quality, kMaxQuality);
  // A first guess from the square root, then exact steps to the boundary.
  const double guess = std::sqrt(static_cast<double>(kMaxGridNodes) / static_cast<double>(ratio));
  int32_t q = static_cast<int32_t>(std::min(static_cast<double>(top), std::max(guess, 1.0)));
  while (q >= 1 && !fits(q)) --q;
  while (q >= 1 && q < top && fits(q + 1)) ++q;
  return q;
}

// Sizes the grid from the preset's values. A grid with more nodes than the
// limit keeps the preset's extent and takes the largest quality that fits:
// the effects work over the extent, so they stay as the preset has them.
// When the values give no usable grid at all the default extent and quality
// replace them (in v too, so the surface gets the extent its grid was sized
// for).
GridSize ChooseGrid(PresetValues& v, float aspectFactor) {
  GridSize grid;
  if (SizeGrid(v.quality, v.xMin, v.xMax, v.yMin, v.yMax, aspectFactor, &grid)) return grid;
  const float ratio = GridRatio(v.xMin, v.xMax, v.yMin, v.yMax);
  if (v.quality > 1 && ratio > 0.0f) {
    const int32_t fitting = LargestFittingQuality(v.quality, ratio);
    if (fitting >= 1 && fitting < v.quality &&
        SizeGrid(fitting, v.xMin, v.xMax, v.yMin, v.yMax, aspectFactor, &grid)) {
      v.quality = fitting;
      return grid;
    }
  }
  const PresetValues defaults;
  v.xMin = defaults.xMin;
  v.xMax = defaults.xMax;
  v.yMin = defaults.yMin;
  v.yMax = defaults.yMax;
  v.quality = defaults.quality;
  if (SizeGrid(v.quality, v.xMin, v.xMax, v.yMin, v.yMax, aspectFactor, &grid)) return grid;
  return kLastResortGrid;
}

// The preset's elasticity, viscosity and tension, unless their waves would
// grow without bound on this grid: the water would then fill the view with
// spikes within seconds and overflow to nothing drawable for the rest of
// the run. Such coefficients give way to the nearest stable ones; one that
// is not a number counts as not given. Coefficients whose waves stay
// bounded are kept exactly.
WaterCoefficients ChooseDynamics(const PresetValues& v, const GridSize& grid) {
  const PresetValues defaults;
  WaterCoefficients c{std::isnan(v.elasticity) ? defaults.elasticity : v.elasticity,
                      std::isnan(v.viscosity) ? defaults.viscosity : v.viscosity,
                      std::isnan(v.tension) ? defaults.tension : v.tension};
  if (WaterStepDiverges(c, grid.cellsX, grid.cellsY, kWaterTimeStep)) c = StableWaterCoefficients(c, kWaterTimeStep);
  return c;
}

}  // namespace

std::string PresetFilePath(const std::string& addonPath, const std::string& name) {
  return addonPath + "/resources/presets/" + name + ".xml";
}

float GridRatio(float xMin, float xMax, float yMin, float yMax) {
  const float width = xMax - xMin;
  const float height = yMax - yMin;
  // Comparisons written so that NaN fails them.
  if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height)) return 0.0f;
  const float ratio = width / height;
  if (!(ratio > 0.0f) || !std::isfinite(ratio)) return 0.0f;
  return ratio;
}

bool SizeGrid(int32_t quality, float xMin, float xMax, float yMin, float yMax, float aspectFactor,
              GridSize* out) {
  if (out == nullptr) return false;
  const float ratio = GridRatio(xMin, xMax, yMin, yMax);
  if (!(ratio > 0.0f)) return false;
  if (quality < 1 || quality > kMaxQuality) return false;
  if (!(aspectFactor > 0.0f) || !std::isfinite(aspectFactor)) return false;

  const double totalExact = static_cast<double>(quality * quality) * static_cast<double>(ratio);
  if (!(totalExact < static_cast<double>(kMaxGridNodes + 1))) return false;
  const int32_t total = static_cast<int32_t>(totalExact);
  if (total < 1) return false;

  // total <= kMaxGridNodes and ratio <= total, so the root stays far below
  // the 32-bit range.
  const float squareX = static_cast<float>(static_cast<double>(total) * static_cast<double>(ratio) /
                                           static_cast<double>(aspectFactor));
  const int32_t cellsX = static_cast<int32_t>(SqrtF(squareX));
  if (cellsX < 1) return false;
  const int32_t cellsY = total / cellsX;
  if (cellsY < 1) return false;
  // cellsX * cellsY <= total <= kMaxGridNodes.
  out->cellsX = cellsX;
  out->cellsY = cellsY;
  return true;
}

void ResetPresetDefaults(PresetLook& look) {
  look.effectIndex = 0;
  look.effectFixed = false;
  look.wireframe = false;
  look.textureMode = false;
}

std::unique_ptr<WaterSurface> LoadPreset(const std::string& addonPath, const SettingRecord& presetSetting,
                                         float aspectFactor, IDirect3DDevice9* device, PresetLook& look) {
  PresetValues v;
  ResetPresetDefaults(look);
  look.lightDirection = Vector3{0.0f, 0.6f, -0.8f};

  if (const std::string* name = ChosenPresetName(presetSetting)) {
    CXmlDocument doc;
    if (doc.LoadFile(PresetFilePath(addonPath, *name).c_str()) >= 0) {
      ReadPresetDocument(doc, v, look);
      doc.Unload();
    }
  }

  const GridSize grid = ChooseGrid(v, aspectFactor);
  const WaterCoefficients dynamics = ChooseDynamics(v, grid);
  return std::make_unique<WaterSurface>(device, v.xMin, v.xMax, v.yMin, v.yMax, grid.cellsX, grid.cellsY, 0.0f,
                                        dynamics.elasticity, dynamics.viscosity, dynamics.tension,
                                        look.textureMode);
}

}  // namespace rillora
