// The reader's queries and the loader's walk answer in bounded work, however
// hostile the document. These tests hold them to the plain rules — written
// out here as straightforward scans — on many random documents built from
// the pieces that matter: tags, unclosed tags, end tags, look-alike names,
// blanks and texts.

#include <gtest/gtest.h>

#include <cctype>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crt/crt.h"
#include "host/state.h"
#include "presets/presets.h"
#include "presets/xml_document.h"
#include "preset_fixtures.h"

namespace rillora::testing {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The rules as plain scans over the whole buffer.
struct PlainReader {
  std::string bytes;

  int32_t FindNextTag(int32_t pos) const {
    const int32_t n = static_cast<int32_t>(bytes.size());
    int32_t open = pos < 0 ? 0 : pos;
    while (open < n && bytes[open] != '<') ++open;
    if (open >= n) return 0;
    for (int32_t close = open + 1; close < n; ++close)
      if (bytes[close] == '>') return open + 1;
    return 0;
  }
  bool TagNameAt(int32_t pos, std::string* name) const {
    const int32_t n = static_cast<int32_t>(bytes.size());
    if (pos < 0 || pos >= n) return false;
    for (int32_t end = pos; end < n; ++end) {
      if (bytes[end] == '>' || Blank(bytes[end])) {
        *name = bytes.substr(pos, std::min<int32_t>(end - pos, 31));
        return true;
      }
    }
    return false;
  }
  int32_t FindTagInside(int32_t parent, const std::string& name) const {
    std::string parentName;
    if (!TagNameAt(parent, &parentName)) return 0;
    for (int32_t pos = FindNextTag(parent); pos > 0; pos = FindNextTag(pos)) {
      std::string tag;
      if (!TagNameAt(pos, &tag)) return 0;
      if (crt::_stricmp(tag.c_str(), name.c_str()) == 0) return pos;
      const std::string tail = tag.empty() ? tag : tag.substr(1);
      if (crt::_stricmp(tail.c_str(), parentName.c_str()) == 0) return 0;
    }
    return 0;
  }
};

std::string RandomDocument(std::mt19937& random, int pieces) {
  static const std::vector<std::string> kPieces = {
      "<screensaver>", "<SCREENSAVER>", "</screensaver>", "<xscreensaver>", "<screensaver ", "<texture>",
      "</texture>",    "<Texture>",     "<effect>",       "</effect>",      "<texturefolder>", "<effect/>",
      "<",             ">",             " ",              "\n",             "a.png",           "3",
      "pool",          "<!-- ",         " -->",           "<a b>",          "abcdefghijklmnopqrstuvwxyz0123456789",
      "\t",            "</",            "7 ",             "</effect>  text", std::string(1100, 'z'),
  };
  std::uniform_int_distribution<size_t> pick(0, kPieces.size() - 1);
  std::string doc;
  for (int k = 0; k < pieces; ++k) doc += kPieces[pick(random)];
  return doc;
}

TEST(XmlQueryEquivalence, IndexedQueriesAnswerAsThePlainScans) {
  std::mt19937 random(20261222);
  TempFolder folder;
  for (int round = 0; round < 200; ++round) {
    PlainReader plain{RandomDocument(random, 1 + round % 40)};
    const std::string path = folder.Write("doc.xml", plain.bytes);
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadFile(path.c_str()), CXmlDocument::kLoaded);
    const int32_t n = static_cast<int32_t>(plain.bytes.size());

    // The texts of every position at once, against ElementText one by one
    // (each position twice, and out of order).
    std::vector<int32_t> positions;
    for (int32_t pos = n; pos >= -1; --pos) positions.push_back(pos);
    for (int32_t pos = -1; pos <= n; ++pos) positions.push_back(pos);
    const std::vector<CXmlDocument::TextSpan> spans = doc.ElementTextSpans(positions);
    ASSERT_EQ(spans.size(), positions.size());
    for (size_t k = 0; k < positions.size(); ++k) {
      SCOPED_TRACE("document " + std::to_string(round) + " text at " + std::to_string(positions[k]));
      const char* one = doc.ElementText(positions[k]);
      const std::string expected = one != nullptr ? one : "";
      const char* batch = doc.TextOfSpan(spans[k]);
      ASSERT_EQ(batch != nullptr, one != nullptr);
      if (batch != nullptr) {
        ASSERT_EQ(std::string(batch), expected);
      }
    }

    for (int32_t pos = -1; pos <= n; ++pos) {
      SCOPED_TRACE("document " + std::to_string(round) + " position " + std::to_string(pos));
      ASSERT_EQ(doc.FindNextTag(pos), plain.FindNextTag(pos));
      std::string expected;
      const bool has = plain.TagNameAt(pos, &expected);
      const char* name = doc.TagNameAt(pos);
      ASSERT_EQ(name != nullptr, has);
      if (has) {
        ASSERT_EQ(std::string(name), expected);
      }
      // The in-place name test agrees with the copied name, also for the
      // name itself, one character more or less and other letter case.
      std::vector<std::string> probes = {"screensaver", "SCREENSAVER", "texture", ""};
      if (has) {
        std::string upper = expected;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        probes.insert(probes.end(), {expected, upper, expected + "x"});
        if (!expected.empty()) probes.push_back(expected.substr(0, expected.size() - 1));
      }
      for (const std::string& probe : probes) {
        ASSERT_EQ(doc.TagNameIs(pos, probe.c_str()), has && crt::_stricmp(expected.c_str(), probe.c_str()) == 0)
            << "'" << probe << "'";
      }
      // The searches start from tag positions (and the ends, for safety).
      const bool tagPosition = pos <= 0 || pos >= n || plain.bytes[static_cast<size_t>(pos - 1)] == '<';
      if (!tagPosition) continue;
      for (const char* key : {"texture", "effect", "screensaver"}) {
        int32_t stop = 0;
        ASSERT_EQ(doc.FindTagInside(pos, key, &stop), plain.FindTagInside(pos, key)) << key;
        ASSERT_EQ(doc.FindTagInside(pos, key), plain.FindTagInside(pos, key)) << key;
      }
    }
  }
}

class LoaderWalkEquivalence : public PresetStateTest {};

// The loader remembers each key's last answer across "screensaver"
// elements; what it stores must be what asking afresh for every element
// would store.
TEST_F(LoaderWalkEquivalence, RememberedAnswersStoreWhatFreshSearchesWould) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("document " + std::to_string(round));
    const std::string xml = RandomDocument(random, 5 + round % 60);
    AddonFolder addon;
    addon.WritePreset("p", xml);

    // The plain walk: every element, every key asked afresh; the last text
    // found wins.
    PlainReader plain{xml};
    CXmlDocument doc;
    ASSERT_EQ(doc.LoadFile((addon.Path() + "/resources/presets/p.xml").c_str()), CXmlDocument::kLoaded);
    std::string texture, folder;
    bool haveEffect = false;
    int32_t effect = 0;
    for (int32_t pos = plain.FindNextTag(0); pos > 0; pos = plain.FindNextTag(pos)) {
      std::string name;
      if (!plain.TagNameAt(pos, &name) || crt::_stricmp(name.c_str(), "screensaver") != 0) continue;
      if (const int32_t at = plain.FindTagInside(pos, "effect"); at != 0) {
        if (const char* text = doc.ElementText(at)) {
          haveEffect = true;
          effect = static_cast<int32_t>(std::strtol(text, nullptr, 10));
        }
      }
      if (const int32_t at = plain.FindTagInside(pos, "texture"); at != 0) {
        if (const char* text = doc.ElementText(at)) texture = text;
      }
      if (const int32_t at = plain.FindTagInside(pos, "texturefolder"); at != 0) {
        if (const char* text = doc.ElementText(at)) folder = text;
      }
    }

    LoadFrom(addon);
    EXPECT_EQ(S().textureName, texture);
    EXPECT_EQ(S().textureFolder, folder);
    EXPECT_EQ(S().effectFixed, haveEffect);
    if (haveEffect) {
      EXPECT_EQ(S().effectIndex, effect);
    }
    FreshFields();
  }
}

}  // namespace
}  // namespace rillora::testing
