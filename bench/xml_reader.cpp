// The preset reader's cost on hostile shapes, at sizes from 1 MiB to 64 MiB
// (beyond the preset size limit, loaded here with a raised one): the time
// must grow linearly with the size for every shape, which the fitted
// complexity at the end of each family reports (BigO, and RMS near 0).
//
// Each iteration loads the document and runs the loader's queries over it:
// every tag's name, each key looked up inside every "screensaver" element,
// reusing an answer while it stands, and all texts found in one pass.
//
//   build/release/bench/bench_xml_reader
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crt/crt.h"
#include "presets/xml_document.h"

namespace {

namespace fs = std::filesystem;
using rillora::CXmlDocument;

constexpr const char* kKeys[] = {"wireframe", "elasticity", "viscosity", "tension", "blendability", "xmin", "xmax",
                                 "ymin",      "ymax",       "lightx",    "lighty",  "lightz",       "shininess",
                                 "effect",    "texture",    "texturefolder", "texturemode", "nexttexture", "quality"};
constexpr size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);

// The loader's queries (presets.cpp), so the figure is what Start would pay.
size_t ReadLikeTheLoader(CXmlDocument& doc) {
  int32_t validBefore[kKeyCount] = {};
  int32_t found[kKeyCount] = {};
  std::vector<int32_t> positions;
  for (int32_t pos = doc.FindNextTag(0); pos > 0; pos = doc.FindNextTag(pos)) {
    const char* name = doc.TagNameAt(pos);
    if (name == nullptr || crt::_stricmp(name, "screensaver") != 0) continue;
    for (size_t k = 0; k < kKeyCount; ++k) {
      if (pos >= validBefore[k]) {
        int32_t stop = INT32_MAX;
        found[k] = doc.FindTagInside(pos, kKeys[k], &stop);
        validBefore[k] = stop;
        if (found[k] != 0) positions.push_back(found[k]);
      }
    }
  }
  size_t texts = 0;
  for (const CXmlDocument::TextSpan& span : doc.ElementTextSpans(positions)) texts += span.found;
  return texts;
}

std::string Repeat(const std::string& unit, size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

// The shapes, each of about `bytes` bytes.
std::string Shape(int shape, size_t bytes) {
  switch (shape) {
    case 0: {  // an open key followed by end-tag starts, then bare '<'s
      std::string s = "<screensaver><quality>";
      s += Repeat("</", bytes / 3);
      s += std::string(bytes - s.size(), '<');
      return s;
    }
    case 1:  // elements opened and never closed
      return Repeat("<screensaver>", bytes);
    case 2:  // elements each with one key, closed
      return Repeat("<screensaver><quality>5</quality></screensaver>", bytes);
    case 3: {  // '<' everywhere and one '>' at the very end
      std::string s = "<screensaver>" + std::string(bytes, '<');
      return s + ">";
    }
    default: {  // key tags without end tags inside one element
      std::string s = "<screensaver>" + Repeat("<xmin>1<xmax>2", bytes);
      return s + "</screensaver>";
    }
  }
}

const char* const kShapeNames[] = {"open-key-then-end-starts", "unclosed-elements", "closed-elements",
                                   "opens-one-close", "keys-without-ends"};

template <int shape>
void BM_ReadPreset(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
  const fs::path path = fs::temp_directory_path() / ("rillora-bench-xml-" + std::to_string(::getpid()) + ".xml");
  {
    const std::string doc = Shape(shape, bytes);
    std::ofstream(path, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
  }
  CXmlDocument doc;
  for (auto _ : state) {
    if (doc.LoadFile(path.c_str(), uint64_t{1} << 30) != CXmlDocument::kLoaded) {
      state.SkipWithError("the document did not load");
      break;
    }
    benchmark::DoNotOptimize(ReadLikeTheLoader(doc));
    doc.Unload();
  }
  fs::remove(path);
  state.SetLabel(kShapeNames[shape]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.SetComplexityN(static_cast<int64_t>(bytes));
}

}  // namespace

// One family per shape, so each gets its own fitted complexity.
#define RILLORA_XML_SHAPE(n) \
  BENCHMARK_TEMPLATE(BM_ReadPreset, n)->RangeMultiplier(4)->Range(1, 64)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN)
RILLORA_XML_SHAPE(0);
RILLORA_XML_SHAPE(1);
RILLORA_XML_SHAPE(2);
RILLORA_XML_SHAPE(3);
RILLORA_XML_SHAPE(4);

BENCHMARK_MAIN();
