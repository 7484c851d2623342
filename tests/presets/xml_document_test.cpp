// The XML reader on small documents: load results, tag positions and names,
// the search inside an element and the text rule with its level counting.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "maths/input_file.h"
#include "open_watch.h"
#include "preset_fixtures.h"
#include "presets/xml_document.h"

namespace rillora {
namespace {

using testing::TempFolder;

// A document loaded from the given bytes.
class XmlTest : public ::testing::Test {
 protected:
  CXmlDocument& Load(const std::string& bytes) {
    const std::string path = folder_.Write("doc.xml", bytes);
    EXPECT_EQ(doc_.LoadFile(path.c_str()), CXmlDocument::kLoaded);
    return doc_;
  }
  // Position just after the first '<' that is followed by `tagText`.
  static int32_t PositionOf(const std::string& bytes, const std::string& tagText) {
    const size_t at = bytes.find("<" + tagText);
    EXPECT_NE(at, std::string::npos) << tagText;
    return static_cast<int32_t>(at + 1);
  }
  static std::optional<std::string> Text(const char* s) {
    return s == nullptr ? std::nullopt : std::optional<std::string>(s);
  }

  TempFolder folder_;
  CXmlDocument doc_;
};

TEST_F(XmlTest, LoadFileResults) {
  EXPECT_EQ(doc_.LoadFile((folder_.Path() + "/missing.xml").c_str()), CXmlDocument::kCannotOpen);
  EXPECT_EQ(doc_.LoadFile("special://home/addons/screensaver.rillora/x.xml"), CXmlDocument::kCannotOpen);
  EXPECT_EQ(doc_.LoadFile(nullptr), CXmlDocument::kCannotOpen);

  const std::string empty = folder_.Write("empty.xml", "");
  EXPECT_EQ(doc_.LoadFile(empty.c_str()), CXmlDocument::kNothingRead);
  EXPECT_EQ(doc_.Length(), 0);
  EXPECT_EQ(doc_.FindNextTag(0), 0);
  EXPECT_EQ(doc_.TagNameAt(0), nullptr);
  EXPECT_EQ(doc_.ElementText(0), nullptr);

  // A folder opens on POSIX but cannot be read as a file.
  folder_.MakeFolder("dir.xml");
  EXPECT_LT(doc_.LoadFile((folder_.Path() + "/dir.xml").c_str()), 0);
  EXPECT_EQ(doc_.FindNextTag(0), 0);

  const std::string ok = folder_.Write("ok.xml", "<a>1</a>");
  EXPECT_EQ(doc_.LoadFile(ok.c_str()), CXmlDocument::kLoaded);
  EXPECT_EQ(doc_.Length(), 8);
  EXPECT_EQ(doc_.FindNextTag(0), 1);

  // A failed load after a good one leaves the document empty.
  EXPECT_EQ(doc_.LoadFile(empty.c_str()), CXmlDocument::kNothingRead);
  EXPECT_EQ(doc_.FindNextTag(0), 0);
}

// Whatever makes a load fail, the document is empty afterwards, also when a
// good document was loaded before: no query may answer from the old bytes.
// Files beyond the size limit are refused from their size, without a buffer
// (the sparse ones hold gigabytes that cost nothing on disk); FIFOs and
// device nodes are not opened at all.
TEST_F(XmlTest, EveryFailedLoadLeavesTheDocumentEmpty) {
  namespace fs = std::filesystem;
  const std::string good = folder_.Write("good.xml", "<a>1</a>");
  const fs::path root = folder_.Path();
  const std::string keys = "<screensaver><quality>22</quality></screensaver>";
  folder_.Write("empty.xml", "");
  folder_.MakeFolder("folder.xml");
  fs::create_symlink(root / "nowhere.xml", root / "dangling.xml");
  ASSERT_EQ(::mkfifo((root / "fifo.xml").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root / "zero.xml");
  const bool madeDevice = testing_support::MakeFullDeviceNode(root / "full.xml");
  for (const auto& [name, size] : {std::pair{"over.xml", kMaxPresetFileBytes + 1}, {"huge.xml", uint64_t{3} << 30}}) {
    folder_.Write(name, keys);
    fs::resize_file(root / name, size);
  }

  struct Case {
    const char* name;
    int result;
  };
  std::vector<Case> cases = {
      {"missing.xml", CXmlDocument::kCannotOpen}, {"dangling.xml", CXmlDocument::kCannotOpen},
      {"folder.xml", CXmlDocument::kCannotOpen},  {"fifo.xml", CXmlDocument::kCannotOpen},
      {"zero.xml", CXmlDocument::kCannotOpen},    {"over.xml", CXmlDocument::kNoMemory},
      {"huge.xml", CXmlDocument::kNoMemory},      {"empty.xml", CXmlDocument::kNothingRead},
  };
  if (madeDevice) cases.push_back({"full.xml", CXmlDocument::kCannotOpen});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(doc_.LoadFile(good.c_str()), CXmlDocument::kLoaded);
    ASSERT_STREQ(doc_.TagNameAt(1), "a");
    testing_support::OpenWatch watch(root / c.name);
    EXPECT_EQ(doc_.LoadFile((root / c.name).c_str()), c.result);
    EXPECT_EQ(doc_.Length(), 0);
    EXPECT_EQ(doc_.FindNextTag(0), 0);
    EXPECT_EQ(doc_.TagNameAt(1), nullptr);
    EXPECT_EQ(doc_.ElementText(1), nullptr);
    if (watch.watching() && c.result == CXmlDocument::kCannotOpen) {
      EXPECT_FALSE(watch.Opened()) << "opened though it is no regular file";
    }
  }
  ASSERT_EQ(doc_.LoadFile(good.c_str()), CXmlDocument::kLoaded);
  EXPECT_EQ(doc_.LoadFile(nullptr), CXmlDocument::kCannotOpen);
  EXPECT_EQ(doc_.Length(), 0);
}

// The limit holds to the byte, and a caller may set another.
TEST_F(XmlTest, TheSizeLimitHoldsToTheByte) {
  std::string bytes = "<a>1</a>";
  bytes.resize(kMaxPresetFileBytes, ' ');
  const std::string atLimit = folder_.Write("at.xml", bytes);
  EXPECT_EQ(doc_.LoadFile(atLimit.c_str()), CXmlDocument::kLoaded);
  EXPECT_EQ(doc_.Length(), static_cast<int32_t>(kMaxPresetFileBytes));
  EXPECT_STREQ(doc_.ElementText(1), "1");
  EXPECT_EQ(doc_.LoadFile(atLimit.c_str(), kMaxPresetFileBytes - 1), CXmlDocument::kNoMemory);
  EXPECT_EQ(doc_.Length(), 0);
  bytes.push_back(' ');
  const std::string over = folder_.Write("over.xml", bytes);
  EXPECT_EQ(doc_.LoadFile(over.c_str()), CXmlDocument::kNoMemory);
  EXPECT_EQ(doc_.LoadFile(over.c_str(), kMaxPresetFileBytes + 1), CXmlDocument::kLoaded);
}

TEST_F(XmlTest, UnloadEmptiesDocumentAndResultAreas) {
  CXmlDocument& doc = Load("<a>text</a>");
  ASSERT_STREQ(doc.TagNameAt(1), "a");
  ASSERT_STREQ(doc.ElementText(1), "text");
  doc.Unload();
  EXPECT_EQ(doc.Length(), 0);
  EXPECT_EQ(doc.FindNextTag(0), 0);
  EXPECT_EQ(doc.TagNameAt(1), nullptr);
  EXPECT_EQ(doc.ElementText(1), nullptr);
}

TEST_F(XmlTest, FindNextTag) {
  struct Case {
    const char* doc;
    int32_t from;
    int32_t expected;
  };
  const Case cases[] = {
      {"<a>", 0, 1},
      {"  <a>", 0, 3},
      {"<a><b>", 1, 4},     // from a tag's position: the next tag
      {"<a>", 1, 0},        // no further '<'
      {"x<a", 0, 0},        // no '>' after the '<'
      {"<a<b>", 0, 1},      // a second '<' before the '>' is passed over
      {"<a<b>", 1, 3},
      {"no tags", 0, 0},
      {"<a>", 3, 0},        // at the end
      {"<a>", 99, 0},       // past the end
      {"<a>", -5, 1},       // a negative start reads from the first byte
  };
  for (const Case& c : cases) {
    CXmlDocument& doc = Load(c.doc);
    EXPECT_EQ(doc.FindNextTag(c.from), c.expected) << c.doc << " from " << c.from;
  }
}

TEST_F(XmlTest, TagNameAt) {
  struct Case {
    const char* doc;
    int32_t at;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"<name attr=\"1\">", 1, "name"},  // attributes play no part
      {"<name\tx>", 1, "name"},
      {"<name\r\n>", 1, "name"},
      {"<name\vx>", 1, "name\vx"},       // vertical tab is no blank
      {"</end>", 1, "/end"},
      {"<self/>", 1, "self/"},
      {"<!-- c -->", 1, "!--"},
      {"<>", 1, ""},
      {"<abc", 1, std::nullopt},         // neither blank nor '>' follows
      {"<a>", 3, std::nullopt},          // past the end
      {"<a>", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    CXmlDocument& doc = Load(c.doc);
    EXPECT_EQ(Text(doc.TagNameAt(c.at)), c.expected) << c.doc;
  }
}

TEST_F(XmlTest, LongNameIsCutToNameArea) {
  const std::string name(40, 'n');
  CXmlDocument& doc = Load("<" + name + ">x</" + name + ">");
  EXPECT_EQ(Text(doc.TagNameAt(1)), std::string(31, 'n'));
  // A name cut exactly at the area's size still compares as its 31
  // characters.
  const std::string name31(31, 'k');
  CXmlDocument& doc2 = Load("<" + name31 + ">5</" + name31 + ">");
  EXPECT_EQ(Text(doc2.TagNameAt(1)), name31);
}

TEST_F(XmlTest, FindTagInside) {
  struct Case {
    const char* doc;
    const char* parent;  // the parent's start tag text after '<'
    const char* name;
    const char* expectedTag;  // the found tag's text after '<', or null for 0
  };
  const Case cases[] = {
      {"<s><a>1</a><b>2</b></s>", "s", "b", "b>"},
      {"<s><QUALITY>1</QUALITY></s>", "s", "quality", "QUALITY"},  // letter case ignored
      {"<s><a>1</a></s><b>2</b>", "s", "b", nullptr},              // beyond the end tag
      {"<s><!-- <b>2</b> --></s>", "s", "b", "b>2"},               // a tag in a comment is a tag
      {"<s><x><b>2</b></x></s>", "s", "b", "b>"},                  // at any depth
      {"<s><b attr=\"1\">2</b></s>", "s", "b", "b attr"},
      {"<s><b/></s>", "s", "b", nullptr},                          // "b/" never matches "b"
      {"<s><a>1</a><b>2</b>", "s", "b", "b>"},                     // no end tag: to the end
      // The end test drops the first character whatever it is.
      {"<s><xs><b>2</b></s>", "s", "b", nullptr},
      {"<screensaver><Xscreensaver><b>2</b></screensaver>", "screensaver", "b", nullptr},
      // The match test comes before the end test.
      {"<s></s>", "s", "/s", "/s>"},
      // Tags after the parent only: an earlier one is not found.
      {"<b>0</b><s><a>1</a></s>", "s", "b", nullptr},
      {"<s><a>1</a></s>", "s", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.doc;
    CXmlDocument& doc = Load(bytes);
    const int32_t parent = PositionOf(bytes, c.parent);
    const int32_t expected = c.expectedTag == nullptr ? 0 : PositionOf(bytes, c.expectedTag);
    EXPECT_EQ(doc.FindTagInside(parent, c.name), expected) << c.doc << " looking for " << c.name;
  }
}

TEST_F(XmlTest, ElementText) {
  struct Case {
    const char* doc;
    const char* element;  // the element's start tag text after '<'
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"<a> 12 </a>", "a", "12 "},                       // leading blanks skipped, trailing kept
      {"<a>\n\t first\nsecond\n</a>", "a", "first\nsecond\n"},
      {"<r><x></x><y>5</y></r>", "x", "5"},              // no text of its own: the sibling's
      {"<r><x></x><y>5</y></r>", "y", "5"},
      {"<r><x><c>7</c></x></r>", "x", std::nullopt},     // a child's text is one level down
      {"<a attr=\"v\">t</a>", "a", "t"},
      // A comment counts as a start tag: the text after it is one level down.
      {"<a><!-- c -->t</a>", "a", std::nullopt},
      {"<a>t<!-- c --></a>", "a", "t"},
      {"<a>\vt</a>", "a", "\vt"},                        // vertical tab is text
      {"<a>abc", "a", ""},                               // runs to the end of the file
      {"<a>xy", "a", ""},
      {"<a>x", "a", std::nullopt},                       // the last byte never starts a text
      {"<a></a>  <b/> \n", "a", std::nullopt},           // only markup and blanks follow
      {"<a>", "a", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.doc;
    CXmlDocument& doc = Load(bytes);
    EXPECT_EQ(Text(doc.ElementText(PositionOf(bytes, c.element))), c.expected) << c.doc;
  }
}

TEST_F(XmlTest, LongTextIsCutToTextArea) {
  const std::string text(3000, 't');
  CXmlDocument& doc = Load("<a>" + text + "</a>");
  EXPECT_EQ(Text(doc.ElementText(1)), std::string(1023, 't'));
  CXmlDocument& doc2 = Load("<a>" + std::string(1023, 'u') + "</a>");
  EXPECT_EQ(Text(doc2.ElementText(1)), std::string(1023, 'u'));
}

// Every query at every position (and just outside) of every prefix of a
// document stays inside the buffer; run under the sanitizers this catches a
// read past the end.
TEST_F(XmlTest, QueriesStayInsideTruncatedDocuments) {
  const std::string full =
      "<?xml version=\"1.0\"?>\n<screensaver>\n <quality> 40 </quality><!-- <effect>2</effect> -->"
      "<texture>a b</texture><x/></screensaver>";
  for (size_t cut = 1; cut <= full.size(); ++cut) {
    CXmlDocument& doc = Load(full.substr(0, cut));
    const int32_t length = doc.Length();
    for (int32_t pos = -1; pos <= length + 1; ++pos) {
      const int32_t next = doc.FindNextTag(pos);
      EXPECT_TRUE(next == 0 || (next >= 1 && next < length));
      if (const char* name = doc.TagNameAt(pos)) {
        EXPECT_LT(std::strlen(name), CXmlDocument::kNameSize);
      }
      if (const char* text = doc.ElementText(pos)) {
        EXPECT_LT(std::strlen(text), CXmlDocument::kTextSize);
      }
      const int32_t inside = doc.FindTagInside(pos, "effect");
      EXPECT_TRUE(inside == 0 || (inside >= 1 && inside < length));
    }
  }
}

}  // namespace
}  // namespace rillora
