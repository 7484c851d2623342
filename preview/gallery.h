// gallery.h — pictures of every preset side by side: for each preset a
// contact sheet <name>.png and its last frame <name>-frame.png, and an index
// (index.html and index.md) that shows them with the command that repeats
// each one.
//
// The presets run one after another in one session, in the host's order,
// each from the same seed (srand before its Start), so a gallery repeats
// exactly with the same seed. The add-on keeps a little state from run to run
// (its palette mode, a shininess that a later preset leaves unnamed), as under
// a real host, so a preset run alone may differ slightly from its gallery
// pictures.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace preview {

// The longest stem GalleryStem gives before a numbered suffix.
constexpr size_t kGalleryStemMax = 100;

// A file-name stem for a preset name: letters, digits, '-', '_' and '.'
// kept, anything else '_', never starting with '.', never a Windows device
// name; a name longer than kGalleryStemMax is cut and ends in "-" and eight
// hex digits of a hash of the whole name; made unique among taken by a
// numbered suffix.
std::string GalleryStem(const std::string& presetName, const std::vector<std::string>& taken);

std::string HtmlEscape(const std::string& text);
std::string MarkdownEscape(const std::string& text);
// A word as a POSIX shell reads it back unchanged.
std::string ShellQuote(const std::string& word);

struct GalleryEntry {
  std::string name;   // the preset's name
  std::string stem;   // its files: stem.png and stem-frame.png
  std::string command;
};

std::string GalleryHtml(const std::vector<GalleryEntry>& entries, const std::string& heading);
std::string GalleryMarkdown(const std::vector<GalleryEntry>& entries, const std::string& heading);

}  // namespace preview
