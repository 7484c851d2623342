// The gallery's file names and the escaping of preset names into its pages
// and commands: preset names are file names from the add-on folder, so any
// byte but '/' can occur.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "gallery.h"
#include "session.h"

namespace preview {
namespace {

TEST(PreviewGallery, StemsAreSafeAndUnique) {
  EXPECT_EQ(GalleryStem("calm", {}), "calm");
  EXPECT_EQ(GalleryStem("a b<c>\"", {}), "a_b_c__");
  EXPECT_EQ(GalleryStem("..", {}), "_..");
  EXPECT_EQ(GalleryStem("", {}), "_");
  EXPECT_EQ(GalleryStem("index", {}), "index_");
  EXPECT_EQ(GalleryStem("Calm", {"calm"}), "Calm-2");  // apart on a case-blind file system too
  EXPECT_EQ(GalleryStem("a?", {"a_", "a_-2"}), "a_-3");
}

TEST(PreviewGallery, StemsAvoidNamesWindowsKeeps) {
  const std::pair<const char*, const char*> cases[] = {
      {"CON", "CON_"}, {"nul.calm", "nul_.calm"}, {"Com1", "Com1_"}, {"lpt9", "lpt9_"},
      {"com0", "com0"}, {"console", "console"}, {"aux_", "aux_"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(GalleryStem(name, {}), stem) << name;
}

TEST(PreviewGallery, LongNamesAreCutAndKeptApart) {
  const std::string shared(240, 'w');
  const std::string a = GalleryStem(shared + "a", {});
  const std::string b = GalleryStem(shared + "b", {});
  EXPECT_EQ(a.size(), kGalleryStemMax);
  EXPECT_EQ(b.size(), kGalleryStemMax);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 91), shared.substr(0, 91));
  EXPECT_EQ(a[91], '-');
  // The same name always gives the same stem, so a gallery repeats.
  EXPECT_EQ(GalleryStem(shared + "a", {}), a);
  // A name of exactly the limit is kept whole.
  EXPECT_EQ(GalleryStem(std::string(kGalleryStemMax, 'x'), {}), std::string(kGalleryStemMax, 'x'));
}

TEST(PreviewGallery, NamesAreEscapedForEachPlace) {
  EXPECT_EQ(HtmlEscape("<b>&\"'"), "&lt;b&gt;&amp;&quot;&#39;");
  EXPECT_EQ(MarkdownEscape("a_b*[c](d)"), "a\\_b\\*\\[c\\]\\(d\\)");
  EXPECT_EQ(ShellQuote("calm"), "calm");
  EXPECT_EQ(ShellQuote("it's $HOME"), "'it'\\''s $HOME'");
  EXPECT_EQ(ShellQuote(""), "''");

  std::vector<GalleryEntry> entries = {{"<script>", "_script_", "rillora-preview --preset '<script>'"}};
  std::string html = GalleryHtml(entries, "1 preset");
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("src=\"_script_.png\""), std::string::npos);
  EXPECT_NE(html.find("_script_-frame.png"), std::string::npos);
  std::string md = GalleryMarkdown(entries, "1 preset");
  EXPECT_NE(md.find("](_script_.png)"), std::string::npos);
}

TEST(PreviewSettings, PresetEntriesComeFromThePresetRecordOnly) {
  char other[] = "other", preset[] = "preset", label[] = "30000", a[] = "calm", b[] = "storm";
  char* entries[] = {a, b};
  rillora::HostSetting wrongId{2, other, label, 0, entries, 2};
  rillora::HostSetting right{2, preset, label, 0, entries, 2};
  rillora::HostSetting empty{2, preset, label, 0, nullptr, 0};
  rillora::HostSetting* list[] = {&wrongId, &right};
  EXPECT_EQ(PresetEntries(list, 2), (std::vector<std::string>{"calm", "storm"}));
  rillora::HostSetting* none[] = {&empty};
  EXPECT_TRUE(PresetEntries(none, 1).empty());
  EXPECT_TRUE(PresetEntries(nullptr, 0).empty());

}

TEST(PreviewPresets, NamesMatchExactlyFirstThenWithoutLetterCase) {
  struct Case {
    std::vector<std::string> presets;
    std::string name;
    int index;          // -1: refused
    std::string error;  // when refused
  };
  const Case cases[] = {
      {{"calm", "storm"}, "storm", 1, ""},
      {{"Calm", "Storm"}, "storm", 1, ""},
      {{"Calm", "Storm"}, "STORM", 1, ""},
      {{"Calm", "Storm"}, "sTorm", 1, ""},
      {{"storm", "Storm"}, "Storm", 1, ""},  // the exact name wins over an earlier look-alike
      {{"storm", "Storm"}, "storm", 0, ""},
      {{"storm", "Storm"}, "STORM", -1, "preset \"STORM\" could be any of storm, Storm; give the name with its letter case"},
      {{"calm", "storm"}, "stor", -1, "no preset \"stor\"; choose one of: calm, storm"},
      {{"calm", "storm"}, "storms", -1, "no preset \"storms\"; choose one of: calm, storm"},
      // Only ASCII letters fold: the bytes of other characters must agree.
      {{"\xc3\x89t\xc3\xa9"}, "\xc3\xa9t\xc3\xa9", -1, "no preset \"\xc3\xa9t\xc3\xa9\"; choose one of: \xc3\x89t\xc3\xa9"},
      {{}, "calm", -1, "no preset \"calm\": the add-on folder has no presets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int index = -1;
    std::string error;
    EXPECT_EQ(FindPreset(c.presets, c.name, &index, &error), c.index >= 0);
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace preview
