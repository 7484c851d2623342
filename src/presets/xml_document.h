// xml_document.h — CXmlDocument, the plug-in's own minimal reader for preset
// files.
//
// It reads a whole file into memory and answers positional queries by
// scanning the raw bytes: where is the next tag, what is the name of the tag
// at a position, where is the next tag of a name inside an element, and what
// is an element's text. It builds no tree, validates nothing, decodes nothing
// (no entities, no CDATA, comments are tags like any other) and never writes.
//
// A position is the index of the byte just after a tag's '<', so it is at
// least 1 and 0 means "no tag". Blanks are exactly space, tab, line feed and
// carriage return. Names are compared ignoring ASCII letter case.
//
// Limits: names are cut to 31 characters and texts to 1023 to fit the result
// areas; no query reads past the end of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace rillora {

class CXmlDocument {
 public:
  static constexpr size_t kNameSize = 32;    // 31 characters and the terminator
  static constexpr size_t kTextSize = 1024;  // 1023 characters and the terminator

  // LoadFile results.
  static constexpr int kLoaded = 0;
  static constexpr int kCannotOpen = -1;
  static constexpr int kNoMemory = -2;
  static constexpr int kNothingRead = -3;  // also an empty file

  CXmlDocument();
  virtual ~CXmlDocument();
  CXmlDocument(const CXmlDocument&) = delete;
  CXmlDocument& operator=(const CXmlDocument&) = delete;

  // Reads the whole file (mode "rb", through crt::fopen) into the buffer.
  // Only a regular file of at most kMaxPresetFileBytes is read (see
  // maths/input_file.h); anything else cannot be opened (kCannotOpen), and a
  // larger file gets no buffer (kNoMemory) without a byte of it being read.
  // Every call first empties the document, so after any failure it is empty
  // and every query finds nothing, whatever was loaded before.
  int LoadFile(const char* path);
  // The same with another size limit (tests and benchmarks of large
  // documents).
  int LoadFile(const char* path, uint64_t maxBytes);
  // Releases the buffer and empties both result areas.
  void Unload();

  // Position of the first tag whose '<' lies at or after pos and that is
  // closed by a '>', or 0.
  int32_t FindNextTag(int32_t pos) const;
  // The name starting at pos, up to the first blank or '>' (an end tag keeps
  // its '/'), or null when neither follows. Lives in the name area until the
  // next call.
  const char* TagNameAt(int32_t pos);
  // Whether TagNameAt(pos) would give `name`, compared without regard to
  // ASCII letter case, without copying the name (false where it gives null).
  bool TagNameIs(int32_t pos, const char* name) const;
  // Position of the next tag named `name` after the parent's start tag, or 0
  // once a tag whose name minus its first character is the parent's name
  // (its end tag) is met first.
  int32_t FindTagInside(int32_t parent, const char* name);
  // The same, and *stop receives the position of the tag that ended the
  // search (the match or the end tag), or INT32_MAX when the tags ran out.
  // Every tag between the parent and *stop is neither, so a later parent of
  // the same name that lies before *stop gets the same answer.
  int32_t FindTagInside(int32_t parent, const char* name, int32_t* stop);
  // The element's text: from the first non-blank byte outside all markup at
  // the element's level up to the next '<' (trailing blanks kept). Null when
  // there is none; the empty string when the text runs to the end of the
  // file. Lives in the text area until the next call.
  const char* ElementText(int32_t pos);

  // What ElementText would return for each of many positions, found in one
  // pass over the document (a hostile document can make each single scan
  // run to its end): the text's first byte and its length as cut to fit the
  // text area, or found false where ElementText returns null.
  struct TextSpan {
    bool found = false;
    int32_t start = 0;
    int32_t length = 0;
  };
  std::vector<TextSpan> ElementTextSpans(const std::vector<int32_t>& positions) const;
  // The span's text in the text area, as ElementText leaves it; null for a
  // span not found.
  const char* TextOfSpan(const TextSpan& span);

  int32_t Length() const { return length; }

 private:
  void IndexClosers();
  // Whether the name at pos, from its character `skip` (0 or 1) on, equals
  // `want` ignoring ASCII case; a name shorter than `skip` has an empty rest.
  bool NameRestIs(int32_t pos, size_t skip, const char* want) const;

  std::unique_ptr<char[]> buffer;  // the file's bytes as read; not terminated
  int32_t length = 0;
  int32_t lastClose = -1;    // index of the last '>', or -1
  int32_t lastNameEnd = -1;  // index of the last '>' or blank, or -1
  int32_t lastOpen = -1;     // index of the last '<', or -1
  char nameBuffer[kNameSize];
  char textBuffer[kTextSize];
};

// Space, tab, line feed and carriage return; nothing else.
bool IsXmlBlank(char c);

}  // namespace rillora
