#include "presets/xml_document.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "crt/crt.h"
#include "maths/input_file.h"

namespace rillora {

namespace {

// Copies count bytes into a result area of `size` bytes, cut to fit, and
// terminates it.
const char* CopyCut(char* area, size_t size, const char* from, size_t count) {
  if (count > size - 1) count = size - 1;
  std::memcpy(area, from, count);
  area[count] = '\0';
  return area;
}

}  // namespace

namespace {

// Letter case folded as _stricmp folds it in the C locale: ASCII only.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

CXmlDocument::CXmlDocument() {
  nameBuffer[0] = '\0';
  textBuffer[0] = '\0';
}

CXmlDocument::~CXmlDocument() = default;

int CXmlDocument::LoadFile(const char* path) { return LoadFile(path, kMaxPresetFileBytes); }

int CXmlDocument::LoadFile(const char* path, uint64_t maxBytes) {
  // A document replaces whatever was loaded before, also when this load
  // fails.
  Unload();

  FILE* opened = nullptr;
  size_t size = 0;
  switch (OpenInputFile(path, maxBytes, &opened, &size)) {
    case InputFileStatus::kOpened:
      break;
    case InputFileStatus::kCannotOpen:
      return kCannotOpen;
    case InputFileStatus::kTooLarge:
      // No buffer is ever made for it.
      return kNoMemory;
    case InputFileStatus::kNoSize:
      // The size cannot be told: nothing can be read.
      return kNothingRead;
  }
  const InputFile file(opened);
  if (size > static_cast<size_t>(INT32_MAX)) {
    // More than a signed 32-bit length can hold (only with a raised limit).
    return kNoMemory;
  }

  length = static_cast<int32_t>(size);
  buffer.reset(new (std::nothrow) char[size]);
  if (buffer == nullptr) {
    length = 0;
    return kNoMemory;
  }
  // One item of `length` bytes: an empty file delivers no item either. The
  // read takes no more than the size found, whatever the file holds now.
  if (std::fread(buffer.get(), size, 1, file.get()) != 1) {
    buffer.reset();
    length = 0;
    return kNothingRead;
  }
  IndexClosers();
  return kLoaded;
}

// The queries below scan forward for a '>' (or a blank) that may lie far
// away or nowhere; knowing where the last ones are answers "is there one
// after here" at once, so a hostile document cannot make each query read
// to its end.
void CXmlDocument::IndexClosers() {
  lastClose = -1;
  lastNameEnd = -1;
  lastOpen = -1;
  for (int32_t i = length - 1; i >= 0 && (lastClose < 0 || lastNameEnd < 0 || lastOpen < 0); --i) {
    const char c = buffer[i];
    if (c == '<' && lastOpen < 0) lastOpen = i;
    if (c == '>' && lastClose < 0) lastClose = i;
    if ((c == '>' || IsXmlBlank(c)) && lastNameEnd < 0) lastNameEnd = i;
  }
}

void CXmlDocument::Unload() {
  buffer.reset();
  length = 0;
  lastClose = -1;
  lastNameEnd = -1;
  lastOpen = -1;
  nameBuffer[0] = '\0';
  textBuffer[0] = '\0';
}

int32_t CXmlDocument::FindNextTag(int32_t pos) const {
  if (pos < 0) pos = 0;
  int32_t open = pos;
  while (open < length && buffer[open] != '<') ++open;
  if (open >= length) return 0;
  // A second '<' before the '>' is passed over like any other byte: the tag
  // is closed when any '>' follows.
  return lastClose > open ? open + 1 : 0;
}

const char* CXmlDocument::TagNameAt(int32_t pos) {
  if (pos < 0 || pos >= length || pos > lastNameEnd) return nullptr;
  // A name is cut to the area's size, so the scan never needs to look
  // further than that: a longer name is cut whatever ends it.
  const int32_t limit = pos + static_cast<int32_t>(std::min<int64_t>(kNameSize, length - pos));
  int32_t end = pos;
  while (end < limit && buffer[end] != '>' && !IsXmlBlank(buffer[end])) ++end;
  return CopyCut(nameBuffer, kNameSize, buffer.get() + pos, static_cast<size_t>(end - pos));
}

bool CXmlDocument::NameRestIs(int32_t pos, size_t skip, const char* want) const {
  // The name ends at a blank, a '>' or the buffer's end, and is cut to the
  // name area; both rules as in TagNameAt.
  auto endsAt = [&](size_t i) {
    if (i >= kNameSize - 1 || static_cast<int64_t>(pos) + static_cast<int64_t>(i) >= length) return true;
    const char c = buffer[static_cast<size_t>(pos) + i];
    return c == '>' || IsXmlBlank(c);
  };
  if (skip > 0 && endsAt(0)) return want[0] == '\0';
  for (size_t i = skip;; ++i) {
    const char w = want[i - skip];
    if (endsAt(i)) return w == '\0';
    if (w == '\0' || FoldAscii(buffer[static_cast<size_t>(pos) + i]) != FoldAscii(w)) return false;
  }
}

bool CXmlDocument::TagNameIs(int32_t pos, const char* name) const {
  if (name == nullptr || pos < 0 || pos >= length || pos > lastNameEnd) return false;
  return NameRestIs(pos, 0, name);
}

int32_t CXmlDocument::FindTagInside(int32_t parent, const char* name) {
  int32_t stop = 0;
  return FindTagInside(parent, name, &stop);
}

int32_t CXmlDocument::FindTagInside(int32_t parent, const char* name, int32_t* stop) {
  *stop = INT32_MAX;
  if (name == nullptr) return 0;
  const char* parentName = TagNameAt(parent);
  if (parentName == nullptr) return 0;
  char parentCopy[kNameSize];
  std::memcpy(parentCopy, parentName, kNameSize);

  // The names are compared where they stand: most tags differ from both
  // names in their first characters, so a tag costs a few byte compares
  // whatever its length.
  for (int32_t pos = FindNextTag(parent); pos > 0; pos = FindNextTag(pos)) {
    if (pos > lastNameEnd) return 0;  // cannot happen after FindNextTag
    // The match test comes first, so a wanted name that is also the end
    // name still matches.
    if (NameRestIs(pos, 0, name)) {
      *stop = pos;
      return pos;
    }
    // The end test drops the first character whatever it is: the parent's
    // end tag, and any one-character-plus-parent-name tag, end the search.
    if (NameRestIs(pos, 1, parentCopy)) {
      *stop = pos;
      return 0;
    }
  }
  return 0;
}

const char* CXmlDocument::ElementText(int32_t pos) {
  if (pos < 0 || pos >= length) return nullptr;
  // The scan begins inside the start tag: one markup level open.
  int32_t markup = 1;
  int32_t level = 0;
  int32_t start = -1;
  // The last byte is never taken as a text start, so buffer[i + 1] is always
  // inside the buffer below.
  for (int32_t i = pos; i < length - 1; ++i) {
    const char c = buffer[i];
    if (c == '<') {
      ++markup;
      if (buffer[i + 1] == '/') {
        --level;
      } else {
        ++level;
      }
    } else if (c == '>') {
      --markup;
    } else if (IsXmlBlank(c)) {
      // blanks never start a text
    } else if (markup == 0 && level == 0) {
      start = i;
      break;
    }
  }
  if (start < 0) return nullptr;

  for (int32_t end = start; end < length; ++end) {
    if (buffer[end] == '<') {
      return CopyCut(textBuffer, kTextSize, buffer.get() + start, static_cast<size_t>(end - start));
    }
  }
  // Text running to the end of the file without a following '<'.
  textBuffer[0] = '\0';
  return textBuffer;
}

// ElementText from pos looks for the first byte i > pos that is neither
// markup nor blank where both its counts are 0. Both counts are differences
// of running totals over the whole buffer — markup: '<' minus '>'; level:
// '<' not followed by '/' minus '<' followed by '/' — so the wanted byte is
// the first text byte after pos whose totals are (markup total at pos − 1,
// level total at pos). One forward pass keeps the positions still waiting,
// by the totals they wait for, and answers them as such bytes go by.
std::vector<CXmlDocument::TextSpan> CXmlDocument::ElementTextSpans(const std::vector<int32_t>& positions) const {
  std::vector<TextSpan> spans(positions.size());
  std::vector<size_t> order(positions.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return positions[a] < positions[b]; });

  auto key = [](int64_t markup, int64_t level) { return static_cast<uint64_t>(markup) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(level); };
  struct Waiting {
    int64_t markup;
    int64_t level;
    size_t query;
  };
  std::unordered_multimap<uint64_t, Waiting> waiting;
  size_t next = 0;
  // Positions outside the buffer find nothing, as in ElementText.
  while (next < order.size() && positions[order[next]] < 0) ++next;

  int64_t markup = 0;
  int64_t level = 0;
  // The last byte is never a text start (ElementText stops before it).
  for (int32_t i = 0; i < length - 1; ++i) {
    while (next < order.size() && positions[order[next]] == i) {
      waiting.emplace(key(markup - 1, level), Waiting{markup - 1, level, order[next]});
      ++next;
    }
    const char c = buffer[i];
    if (c == '<') {
      ++markup;
      level += buffer[i + 1] == '/' ? -1 : 1;
    } else if (c == '>') {
      --markup;
    } else if (!IsXmlBlank(c) && !waiting.empty()) {
      auto [first, last] = waiting.equal_range(key(markup, level));
      for (auto it = first; it != last;) {
        if (it->second.markup == markup && it->second.level == level) {
          TextSpan& span = spans[it->second.query];
          span.found = true;
          span.start = i;
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  for (TextSpan& span : spans) {
    if (!span.found) continue;
    // The text runs to the next '<'; without one it is the empty string.
    if (lastOpen < span.start) {
      span.length = 0;
      continue;
    }
    int32_t end = span.start;
    const int32_t limit = span.start + static_cast<int32_t>(kTextSize);
    while (end < limit && buffer[end] != '<') ++end;
    span.length = std::min<int32_t>(end - span.start, static_cast<int32_t>(kTextSize) - 1);
  }
  return spans;
}

const char* CXmlDocument::TextOfSpan(const TextSpan& span) {
  if (!span.found) return nullptr;
  return CopyCut(textBuffer, kTextSize, buffer.get() + span.start, static_cast<size_t>(span.length));
}

}  // namespace rillora
