// fuzz_xml_reader — CXmlDocument over arbitrary bytes.
//
// The input is the whole file. Every tag the reader finds is queried (its
// name, its text, the tags inside it by a few names, including names taken
// from the document itself), and so are arbitrary positions, with the
// reader's promises checked on each answer: positions name a '<' that a '>'
// follows, names and texts fit their areas and are bytes of the document.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "presets/xml_document.h"

namespace {

// The reader loads from a path: one file per fuzzing process.
const std::string& ScratchFile() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/rillora-fuzz-xml-" +
                    std::to_string(::getpid()) + ".xml";
    std::atexit([] { std::remove(ScratchFile().c_str()); });
    return p;
  }();
  return path;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_xml_reader: broken promise: %s\n", what);
    std::abort();
  }
}

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// FindNextTag's answer: 0, or the index after the first '<' at or after
// `from` that a '>' follows.
void CheckTag(const uint8_t* data, int32_t size, int32_t from, int32_t tag) {
  int64_t open = from < 0 ? 0 : from;
  while (open < size && data[open] != '<') ++open;
  bool closed = false;
  for (int64_t k = open + 1; k < size && !closed; ++k) closed = data[k] == '>';
  Check(tag == (open < size && closed ? open + 1 : 0), "FindNextTag names the first closed tag");
}

void CheckName(const uint8_t* data, int32_t size, int32_t pos, const char* name) {
  if (name == nullptr) return;
  const size_t length = std::strlen(name);
  Check(length < rillora::CXmlDocument::kNameSize, "a name fits its area");
  Check(pos >= 0 && pos + static_cast<int64_t>(length) <= size, "a name lies inside the document");
  Check(std::memcmp(data + pos, name, length) == 0, "a name is the document's bytes");
}

void CheckText(int32_t size, const char* text) {
  if (text == nullptr) return;
  const size_t length = std::strlen(text);
  Check(length < rillora::CXmlDocument::kTextSize, "a text fits its area");
  Check(length <= static_cast<size_t>(size), "a text is no longer than the document");
  Check(std::strchr(text, '<') == nullptr, "a text stops before the next '<'");
  Check(length == 0 || !IsBlank(static_cast<uint8_t>(text[0])), "a text starts after the blanks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FILE* file = std::fopen(ScratchFile().c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, size, 1, file) == 1;
  std::fclose(file);
  if (!written) return 0;
  const auto length = static_cast<int32_t>(size);

  rillora::CXmlDocument doc;
  const int loaded = doc.LoadFile(ScratchFile().c_str());
  // Removed at once: a fuzzing run that ends by time or by a finding leaves
  // the process without running exit handlers.
  std::remove(ScratchFile().c_str());
  Check(loaded == (size == 0 ? rillora::CXmlDocument::kNothingRead : rillora::CXmlDocument::kLoaded),
        "LoadFile reads a file whole, and an empty one as nothing");
  if (loaded != 0) {
    Check(doc.FindNextTag(0) == 0, "an empty document has no tag");
    return 0;
  }

  static const char* const kNames[] = {"screensaver", "quality", "effect", "texture", "a", "", "/screensaver"};
  int tags = 0;
  for (int32_t pos = doc.FindNextTag(0); pos > 0 && tags < 200; ++tags) {
    const char* name = doc.TagNameAt(pos);
    Check(name != nullptr, "a found tag has a name");
    CheckName(data, length, pos, name);
    const std::string own = name;
    CheckText(length, doc.ElementText(pos));
    if (tags < 24) {
      for (const char* wanted : kNames) {
        const int32_t inside = doc.FindTagInside(pos, wanted);
        Check(inside == 0 || (inside > pos && inside <= length && data[inside - 1] == '<'),
              "FindTagInside names a later tag");
      }
      const int32_t again = doc.FindTagInside(pos, own.c_str());
      Check(again == 0 || again > pos, "FindTagInside looks after the parent");
    }
    const int32_t next = doc.FindNextTag(pos);
    CheckTag(data, length, pos, next);
    Check(next == 0 || next > pos, "FindNextTag moves on");
    pos = next;
  }

  // Arbitrary positions, the ends of the buffer and beyond.
  const int32_t probes[] = {-1, 0, 1, length - 1, length, length + 1, INT32_MAX, INT32_MIN,
                            size > 2 ? static_cast<int32_t>((data[0] | data[1] << 8) % (size + 2)) : 0};
  for (int32_t pos : probes) {
    CheckTag(data, length, pos, doc.FindNextTag(pos));
    const char* name = doc.TagNameAt(pos);
    if (name != nullptr) CheckName(data, length, pos, name);
    CheckText(length, doc.ElementText(pos));
    const int32_t inside = doc.FindTagInside(pos, "quality");
    Check(inside >= 0 && inside <= length, "FindTagInside stays inside the document");
  }
  doc.Unload();
  Check(doc.FindNextTag(0) == 0 && doc.TagNameAt(1) == nullptr && doc.ElementText(1) == nullptr,
        "an unloaded document is empty");
  return 0;
}
