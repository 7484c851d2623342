// gallery.cpp — every preset rendered, its pictures and the index pages.

#include "gallery.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "contact_sheet.h"
#include "frame_sinks.h"
#include "progress.h"
#include "soft/output_file.h"
#include "run_common.h"
#include "stop_signal.h"

namespace preview {
namespace {

// Complete or not at all, like the pictures: a failure keeps the old page.
bool WriteText(const std::string& path, const std::string& text, std::string* error) {
  return soft::WriteWholeFile(path, text, error);
}

// Builds the command line that renders one preset with the gallery's settings. Preset, seed, frame
// count and size are spelled out even when they equal the defaults; the seed above all, because
// without --seed it was drawn at random and nobody could guess it later. The folder, the preset
// name and the file name go through ShellQuote, so a preset called Deep Sea appears as 'Deep Sea'
// and stays one argument.
std::string ReproduceCommand(const RunContext& context, const std::string& preset, int width, int height,
                             int frames, const std::string& stem) {
  const Options& o = context.options;
  std::string c = "rillora-preview --addon " + ShellQuote(context.addonDir) + " --preset " + ShellQuote(preset) +
                  " --seed " + std::to_string(context.seed) + " --frames " + std::to_string(frames) + " --size " +
                  std::to_string(width) + "x" + std::to_string(height);
  if (o.pixelRatio != 1.0f) {
    // A stream writes the float without trailing zeros, 1.5 as "1.5", where std::to_string would
    // give "1.500000".
    std::ostringstream r;
    r << o.pixelRatio;
    c += " --pixel-ratio " + r.str();
  }
  if (o.every) c += " --every " + std::to_string(*o.every);
  // The software device is the default and needs no switch. The trace device does not get this
  // far, because CheckCombinations refuses it together with --gallery.
  if (o.device == DeviceKind::kGl) c += " --device gl";
  return c + " --contact-sheet " + ShellQuote(stem + ".png");
}

}  // namespace

// The order of the steps matters: characters are replaced, the start and the reserved names
// guarded, the length cut, and only then is the stem compared with taken, because the earlier
// steps can turn different names into one. "Sea/1" and "Sea:1" both become "Sea_1", so the second
// is given "Sea_1-2". The caller has to add each result to taken before asking for the next one,
// as RunGallery does.
std::string GalleryStem(const std::string& presetName, const std::vector<std::string>& taken) {
  std::string stem;
  for (char c : presetName) {
    // Explicit ranges instead of std::isalnum keep the locale out of it. The test sees bytes, not
    // characters, so a UTF-8 letter of two bytes turns into two underscores.
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '_' || c == '.';
    stem += keep ? c : '_';
  }
  // An empty name still needs a file name, and a leading dot would hide the pictures on Unix: ""
  // gives "_" and ".sea" gives "_.sea".
  if (stem.empty() || stem[0] == '.') stem.insert(0, "_");
  // "index" would collide with the index pages only as index.png; keep it
  // apart anyway so the folder reads clearly.
  if (stem == "index") stem = "index_";
  // Names Windows keeps for its devices, also before an extension ("nul.x"):
  // the folder may be copied there.
  {
    std::string base = stem.substr(0, stem.find('.'));
    for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Finds com1 to com9 and lpt1 to lpt9 in upper or lower case, as base was lowered above. The
    // underscore goes in at the end of base rather than of the stem, because the part before the
    // first dot is what makes the name reserved: "NUL.x" becomes "NUL_.x".
    const bool numbered = base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
                          base[3] >= '1' && base[3] <= '9';
    if (numbered || base == "con" || base == "prn" || base == "aux" || base == "nul") stem.insert(base.size(), "_");
  }
  // A long name is cut, and a hash of the whole name keeps apart the names
  // that share the kept part; the file names then stay far below the 255
  // bytes file systems allow.
  if (stem.size() > kGalleryStemMax) {
    uint32_t hash = 2166136261u;  // FNV-1a
    // Hashes the name as given, not the cleaned stem, so that long names differing only in
    // replaced characters can still get different suffixes. The cast keeps bytes above 127 from
    // being sign-extended where char is signed.
    for (char c : presetName) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    // A dash, eight hex digits and the terminating zero fill the 10 bytes exactly. The stem is cut
    // to 100 - 9 = 91 bytes, and the suffix brings it back to kGalleryStemMax.
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "-%08x", hash);
    stem.resize(kGalleryStemMax - (sizeof suffix - 1));
    stem += suffix;
  }
  auto isTaken = [&taken](const std::string& s) {
    return std::any_of(taken.begin(), taken.end(), [&s](const std::string& t) {
      // Compared without regard to case: the files may end up on a file
      // system that does not tell them apart.
      if (t.size() != s.size()) return false;
      for (size_t i = 0; i < s.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(t[i])) != std::tolower(static_cast<unsigned char>(s[i]))) {
          return false;
        }
      }
      return true;
    });
  };
  if (!isTaken(stem)) return stem;
  // Each n gives a new candidate and taken is finite, so the loop ends. The number is added after
  // the cut, which is why a result can be a little longer than kGalleryStemMax.
  for (int n = 2;; ++n) {
    std::string candidate = stem + "-" + std::to_string(n);
    if (!isTaken(candidate)) return candidate;
  }
}

// Both kinds of quotes are covered, so the result fits in element text and inside quoted
// attributes; GalleryHtml uses it for both. Each input character is handled once, so the ampersand
// of an entity just written is not escaped again.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Markdown takes ASCII punctuation after a backslash literally, so a preset named Sea [1] is
// written as Sea \[1\] and cannot start a link or a list.
std::string MarkdownEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\`*_{}[]()<>#+-.!|").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string ShellQuote(const std::string& word) {
  // An empty word counts as not plain: unquoted it would vanish from the command line, so it comes
  // out as ''.
  bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("-_./=:,+@%").find(c) != std::string::npos;
  });
  if (plain) return word;
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Single quotes have no escape inside them, so the string is closed, a quote is added with a
      // backslash, and the string is opened again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string GalleryHtml(const std::vector<GalleryEntry>& entries, const std::string& heading) {
  std::ostringstream h;
  h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    << "<title>Rillora presets</title>\n"
    << "<style>\n"
    << "body { background: #181818; color: #ddd; font-family: sans-serif; margin: 2em; }\n"
    << "section { margin-bottom: 3em; }\n"
    << ".pictures { display: flex; flex-wrap: wrap; gap: 1em; align-items: flex-start; }\n"
    << "img { max-width: 100%; border: 1px solid #333; }\n"
    << "code { color: #9cf; word-break: break-all; }\n"
    << "</style>\n</head>\n<body>\n"
    << "<h1>Rillora presets</h1>\n<p>" << HtmlEscape(heading) << "</p>\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const GalleryEntry& e = entries[i];
    // The first entry is labelled as the default, so entries must keep the host's order. Links
    // name the files without a folder, so the page has to lie beside the pictures.
    h << "<section id=\"" << HtmlEscape(e.stem) << "\">\n<h2>" << HtmlEscape(e.name)
      << (i == 0 ? " <small>(default)</small>" : "") << "</h2>\n"
      << "<div class=\"pictures\">\n"
      << "<a href=\"" << HtmlEscape(e.stem) << ".png\"><img src=\"" << HtmlEscape(e.stem)
      << ".png\" alt=\"contact sheet of " << HtmlEscape(e.name) << "\"></a>\n"
      << "<a href=\"" << HtmlEscape(e.stem) << "-frame.png\"><img src=\"" << HtmlEscape(e.stem)
      << "-frame.png\" alt=\"last frame of " << HtmlEscape(e.name) << "\" width=\"480\"></a>\n"
      << "</div>\n<p><code>" << HtmlEscape(e.command) << "</code></p>\n</section>\n";
  }
  h << "</body>\n</html>\n";
  return h.str();
}

std::string GalleryMarkdown(const std::vector<GalleryEntry>& entries, const std::string& heading) {
  std::ostringstream m;
  m << "# Rillora presets\n\n" << MarkdownEscape(heading) << "\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    const GalleryEntry& e = entries[i];
    // The stem needs no escaping in the link, as GalleryStem leaves only letters, digits, '-', '_'
    // and '.' in it. The command is indented by four spaces, which makes it a code block, where
    // added backslashes would show.
    m << "\n## " << MarkdownEscape(e.name) << (i == 0 ? " (default)" : "") << "\n\n"
      << "![contact sheet of " << MarkdownEscape(e.name) << "](" << e.stem << ".png)\n\n"
      << "![last frame of " << MarkdownEscape(e.name) << "](" << e.stem << "-frame.png)\n\n"
      << "    " << e.command << "\n";
  }
  return m.str();
}

// Takes each preset through choose, start, render, stop and finish, and adds it to entries only
// once both of its pictures are finished, so the index links to nothing that failed. A stop
// request ends the loops early, yet the index pages are still written for the entries made so far.
int RunGallery(const RunContext& context) {
  const Options& o = context.options;
  const int width = o.width.value_or(kDefaultWidth);
  const int height = o.height.value_or(kDefaultHeight);
  const int frames = o.HeadlessFrames();
  const std::string& dir = o.galleryDir;
  std::string error;
  if (!MakeFolders(dir, &error)) {
    PrintError(error);
    return kExitFailure;
  }

  Session session(*context.library, context.addonDir, o.device, "", o.pixelRatio);
  if (int status = AttachAndChoose(context, session, width, height); status != kExitOk) return status;
  const std::vector<std::string> presets = session.Presets();
  if (presets.empty()) {
    PrintError("the add-on found no presets in " + context.addonDir + "/resources/presets");
    return kExitFailure;
  }

  std::vector<GalleryEntry> entries;
  std::vector<std::string> stems;
  for (size_t i = 0; i < presets.size() && !StopRequested(); ++i) {
    GalleryEntry entry;
    entry.name = presets[i];
    entry.stem = GalleryStem(presets[i], stems);
    stems.push_back(entry.stem);
    entry.command = ReproduceCommand(context, entry.name, width, height, frames, entry.stem);

    ContactSheetWriter sheet(dir + "/" + entry.stem + ".png", SheetFrames(frames, o.every));
    SingleFrameWriter last(dir + "/" + entry.stem + "-frame.png", frames);
    if (!session.ChoosePreset(static_cast<int>(i), &error)) {
      PrintError(error);
      return kExitFailure;
    }
    // Each preset from the same seed, as a run of that preset alone would be.
    std::srand(context.seed);
    session.Start();
    ProgressBar progress(StderrIsTerminal(), frames,
                         "preset " + std::to_string(i + 1) + "/" + std::to_string(presets.size()));
    bool ok = true;
    while (session.Frame() < frames && ok && !StopRequested()) {
      session.RenderFrame();
      const uint32_t* pixels = session.Device().Pixels();
      // Frame() is read after RenderFrame, so the sinks get the 1-based number of the frame just
      // drawn. When the sheet fails, the second sink is skipped and error keeps the first reason.
      ok = sheet.Consume(session.Frame(), pixels, width, height, &error) &&
           last.Consume(session.Frame(), pixels, width, height, &error);
      progress.Update(session.Frame());
    }
    progress.Done();
    // Stop comes before the result is looked at, so a failed picture also leaves the preset
    // stopped.
    session.Stop();
    if (!ok || !sheet.Finish(&error) || !last.Finish(&error)) {
      PrintError(error);
      return kExitFailure;
    }
    entries.push_back(entry);
  }
  const std::string device = session.Device().Describe();  // the device goes with End
  if (!session.End(&error)) {
    PrintError(error);
    return kExitFailure;
  }

  std::string heading = std::to_string(entries.size()) + " presets, " + std::to_string(frames) + " frames each at " +
                        std::to_string(width) + "x" + std::to_string(height) + ", seed " +
                        std::to_string(context.seed) + ".";
  if (!WriteText(dir + "/index.html", GalleryHtml(entries, heading), &error) ||
      !WriteText(dir + "/index.md", GalleryMarkdown(entries, heading), &error)) {
    PrintError(error);
    return kExitFailure;
  }
  if (!device.empty()) PrintNote(context, device);
  PrintNote(context, "gallery: " + std::to_string(entries.size()) + " presets in " + dir + "/ (open " + dir +
                         "/index.html)");
  // Checked last, so an interrupted run has its pages and notes before the status reports the
  // signal.
  if (StopRequested()) return ExitStatusAfterStop();
  return kExitOk;
}

}  // namespace preview
