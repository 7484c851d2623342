// trace_json.cpp — the recorded values and calls, and their JSON Lines form.
//
// [SECTION] Values and calls
// [SECTION] Writing
// [SECTION] Reading
//
// Floats are written with std::to_chars (the shortest text that reads back to
// the same bits) and always carry a '.' or an exponent, so that a reader can
// tell them from integers; they are read back with std::from_chars. Both are
// independent of the locale.
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include "trace/trace_device.h"

namespace trace {

// [SECTION] Values and calls

TraceValue TraceValue::Int(int64_t v) {
  // Only kind and the one member that belongs to it are set here and in the factories below.
  // Equality and writing look at no member but the one kind selects, so the others can keep their
  // defaults.
  TraceValue value;
  value.kind = Kind::Int;
  value.i = v;
  return value;
}

TraceValue TraceValue::Float(float v) {
  TraceValue value;
  value.kind = Kind::Float;
  value.f = v;
  return value;
}

TraceValue TraceValue::Ints(std::vector<int64_t> v) {
  TraceValue value;
  value.kind = Kind::Ints;
  value.ints = std::move(v);
  return value;
}

TraceValue TraceValue::Floats(std::vector<float> v) {
  TraceValue value;
  value.kind = Kind::Floats;
  value.floats = std::move(v);
  return value;
}

TraceValue TraceValue::Record(std::vector<TraceArgument> v) {
  TraceValue value;
  value.kind = Kind::Record;
  value.fields = std::move(v);
  return value;
}

namespace {

// Comparing bits rather than values makes a NaN equal to the same NaN and keeps 0.0 apart from
// -0.0, so a recorded sign of zero counts as a difference.
bool SameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Resolves one dotted step per call: for "pLight.Diffuse" the head is "pLight", and the search
// goes on for "Diffuse" inside that record's fields. The first argument with a matching name
// decides. The result points into args, so it is valid only while that vector is unchanged.
const TraceValue* FindIn(const std::vector<TraceArgument>& args, std::string_view name) {
  const size_t dot = name.find('.');
  // Without a dot, find gives npos and substr(0, npos) is the whole name, so plain names need no
  // case of their own.
  const std::string_view head = name.substr(0, dot);
  for (const TraceArgument& arg : args) {
    if (arg.name != head) continue;
    if (dot == std::string_view::npos) return &arg.value;
    // A dotted name that meets a value without fields is treated as not found. A light recorded as
    // Null therefore gives nullptr for "pLight.Diffuse", while "pLight" itself is still found.
    if (arg.value.kind != TraceValue::Kind::Record) return nullptr;
    return FindIn(arg.value.fields, name.substr(dot + 1));
  }
  return nullptr;
}

// Shared lookup behind the typed getters of TraceCall. Kinds must match exactly and nothing is
// converted: asking for a Float where an Int was recorded throws, even if the number would fit.
const TraceValue& Expect(const TraceCall& call, std::string_view name, TraceValue::Kind kind) {
  const TraceValue* value = call.Find(name);
  if (value == nullptr || value->kind != kind) {
    throw std::out_of_range(call.call + ": no argument " + std::string(name) + " of the asked kind");
  }
  return *value;
}

}  // namespace

bool TraceValue::operator==(const TraceValue& other) const {
  // Kinds come first, so Int 1 and Float 1.0 differ. This is why the JSON form has to keep
  // integers and floats distinguishable.
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Null: return true;
    case Kind::Int: return i == other.i;
    case Kind::Float: return SameBits(f, other.f);
    case Kind::Ints: return ints == other.ints;
    case Kind::Floats:
      // The vector's own == would compare floats by value, so the sizes are checked and the
      // elements then go through SameBits. The size check also keeps the index within
      // other.floats.
      if (floats.size() != other.floats.size()) return false;
      for (size_t k = 0; k < floats.size(); ++k) {
        if (!SameBits(floats[k], other.floats[k])) return false;
      }
      return true;
    // Compares names and values pairwise in order, coming back to this operator for each field.
    // The same fields in another order are not equal.
    case Kind::Record: return fields == other.fields;
  }
  return false;
}

// Reinterprets the stored word without converting it: 0x3F800000 gives 1.0f. An index past the
// last word throws std::out_of_range through at().
float TraceVertex::Float(size_t index) const { return std::bit_cast<float>(words.at(index)); }

const TraceValue* TraceCall::Find(std::string_view name) const { return FindIn(args, name); }

int64_t TraceCall::Int(std::string_view name) const { return Expect(*this, name, TraceValue::Kind::Int).i; }

float TraceCall::Float(std::string_view name) const { return Expect(*this, name, TraceValue::Kind::Float).f; }

std::vector<int64_t> TraceCall::Ints(std::string_view name) const {
  // Returns a copy, so the result stays usable after the call record is gone, unlike the pointer
  // from Find.
  return Expect(*this, name, TraceValue::Kind::Ints).ints;
}

std::vector<float> TraceCall::Floats(std::string_view name) const {
  return Expect(*this, name, TraceValue::Kind::Floats).floats;
}

bool TraceCall::IsNull(std::string_view name) const {
  // Uses Find instead of Expect, so a missing argument gives false here rather than an exception.
  // True means the argument was recorded and its value is Null.
  const TraceValue* value = Find(name);
  return value != nullptr && value->kind == TraceValue::Kind::Null;
}

std::vector<TraceCall> CallsNamed(const std::vector<TraceCall>& calls, std::string_view name) {
  std::vector<TraceCall> named;
  for (const TraceCall& call : calls) {
    if (call.call == name) named.push_back(call);
  }
  return named;
}

// [SECTION] Writing

std::string FormatFloat(float value) {
  // NaN and the infinities have no JSON number form, so they leave as quoted strings, which
  // NonFinite turns back into floats. They must be caught before to_chars, whose text for them has
  // no '.' and would get ".0" appended.
  if (std::isnan(value)) return "\"NaN\"";
  if (std::isinf(value)) return value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
  char text[64];
  const auto result = std::to_chars(text, text + sizeof(text), value);
  std::string out(text, result.ptr);
  // to_chars gives "1" for 1.0f, which the parser would take for an integer, so it becomes "1.0".
  // Likewise "-0" becomes "-0.0", which keeps its sign because it is read back as a float. "1e+10"
  // already carries its mark and is left alone.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

namespace {

void WriteString(std::ostream& out, std::string_view text) {
  out << '"';
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20,
    // then index kHex out of range. The unsigned copy prevents both.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out << '\\' << c;
    } else if (u < 0x20) {
      static const char* const kHex = "0123456789abcdef";
      out << "\\u00" << kHex[u >> 4] << kHex[u & 15];
    } else {
      out << c;
    }
  }
  out << '"';
}

void WriteValue(std::ostream& out, const TraceValue& value);

// Puts a comma before every field, the first included, because WriteJsonLine has already written
// "frame" and "call". A nested record starts with nothing before it, so WriteValue separates its
// own fields.
void WriteFields(std::ostream& out, const std::vector<TraceArgument>& fields) {
  for (const TraceArgument& field : fields) {
    out << ',';
    WriteString(out, field.name);
    out << ':';
    WriteValue(out, field.value);
  }
}

void WriteValue(std::ostream& out, const TraceValue& value) {
  switch (value.kind) {
    case TraceValue::Kind::Null: out << "null"; break;
    case TraceValue::Kind::Int: out << value.i; break;
    case TraceValue::Kind::Float: out << FormatFloat(value.f); break;
    case TraceValue::Kind::Ints:
      out << '[';
      for (size_t k = 0; k < value.ints.size(); ++k) out << (k ? "," : "") << value.ints[k];
      out << ']';
      break;
    case TraceValue::Kind::Floats:
      out << '[';
      for (size_t k = 0; k < value.floats.size(); ++k) out << (k ? "," : "") << FormatFloat(value.floats[k]);
      out << ']';
      break;
    case TraceValue::Kind::Record: {
      out << '{';
      bool first = true;
      for (const TraceArgument& field : value.fields) {
        if (!first) out << ',';
        first = false;
        WriteString(out, field.name);
        out << ':';
        WriteValue(out, field.value);
      }
      out << '}';
      break;
    }
  }
}

// The number form carries the colour flag: colour words are written as plain integers, the others
// through FormatFloat with a float mark. ToVertices rebuilds isColour from that difference alone.
// Needs isColour to be as long as words.
void WriteVertex(std::ostream& out, const TraceVertex& vertex) {
  out << '[';
  for (size_t k = 0; k < vertex.words.size(); ++k) {
    if (k) out << ',';
    if (vertex.isColour[k]) {
      out << vertex.words[k];
    } else {
      out << FormatFloat(vertex.Float(k));
    }
  }
  out << ']';
}

}  // namespace

void WriteJsonLine(std::ostream& out, const TraceCall& call) {
  out << "{\"frame\":" << call.frame << ",\"call\":";
  WriteString(out, call.call);
  WriteFields(out, call.args);
  // A draw gets the "vertices" member even when it read none, as an empty array. For other calls
  // the vertices are not written.
  if (call.call == "DrawPrimitive") {
    out << ",\"vertices\":[";
    for (size_t k = 0; k < call.vertices.size(); ++k) {
      if (k) out << ',';
      WriteVertex(out, call.vertices[k]);
    }
    out << ']';
  }
  out << "}\n";
}

// [SECTION] Reading

namespace {

// A parsed JSON value, just rich enough for what WriteJsonLine produces.
struct Json {
  // Integer and Number are separate types because the difference in the text decides whether a
  // value becomes an Int or a Float, or a vertex word a colour.
  enum class Type { Null, Integer, Number, String, Array, Object } type = Type::Null;
  int64_t integer = 0;
  float number = 0.0f;
  std::string text;
  std::vector<Json> items;
  // A name and value pair; declared here and defined below, once Json is
  // complete (clang will not make a std::pair of an incomplete Json).
  struct Member;
  std::vector<Member> members;
};

struct Json::Member {
  std::string name;
  Json value;
};

// Recursive descent over one line. pos_ only moves forward, and each Parse method leaves it just
// behind what it consumed. The text is viewed, not copied, so it must outlive the parser; the Json
// returned owns its strings.
class Parser {
 public:
  Parser(std::string_view text, size_t line) : text_(text), line_(line) {}

  Json ParseDocument() {
    Json value = ParseValue(0);
    SkipSpace();
    // ParseValue stops at the end of the first value, so this is what rejects a second object or
    // stray characters on the same line.
    if (pos_ != text_.size()) Fail("text after the object");
    return value;
  }

 private:
  // Bounds the recursion, so deeply nested input ends in an error instead of exhausting the stack.
  // The outermost value has depth 0 and each object or array adds one: depth 32 is still accepted,
  // 33 fails.
  static constexpr int kMaxDepth = 32;

  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error("trace line " + std::to_string(line_) + ": " + what);
  }

  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // Consumes c if it is the next character after white space. On a mismatch the white space stays
  // skipped but nothing else is consumed, so callers can try one character after another, as with
  // ',' and then the closing bracket.
  bool Take(char c) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Json ParseValue(int depth) {
    if (depth > kMaxDepth) Fail("nested too deeply");
    SkipSpace();
    if (pos_ >= text_.size()) Fail("unexpected end");
    const char c = text_[pos_];
    if (c == '{') return ParseObject(depth);
    if (c == '[') return ParseArray(depth);
    if (c == '"') {
      Json value;
      value.type = Json::Type::String;
      value.text = ParseString();
      return value;
    }
    // pos_ is inside the text here, so substr cannot throw, and near the end it merely yields a
    // shorter piece that does not match.
    if (text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return Json{};
    }
    return ParseNumber();
  }

  Json ParseObject(int depth) {
    Json value;
    value.type = Json::Type::Object;
    Take('{');
    if (Take('}')) return value;
    do {
      SkipSpace();
      // ParseString steps over the opening quote unchecked, so it must be verified first. This
      // also rejects a trailing comma: after {"a":1, the next character is '}' and not a quote.
      if (pos_ >= text_.size() || text_[pos_] != '"') Fail("expected a member name");
      std::string name = ParseString();
      if (!Take(':')) Fail("expected ':'");
      // Members are appended in text order with duplicates kept, so arguments and record fields
      // come back in the order they were written, which equality depends on.
      value.members.push_back(Json::Member{std::move(name), ParseValue(depth + 1)});
    } while (Take(','));
    if (!Take('}')) Fail("expected '}'");
    return value;
  }

  Json ParseArray(int depth) {
    Json value;
    value.type = Json::Type::Array;
    Take('[');
    if (Take(']')) return value;
    do {
      value.items.push_back(ParseValue(depth + 1));
    } while (Take(','));
    if (!Take(']')) Fail("expected ']'");
    return value;
  }

  std::string ParseString() {
    ++pos_;  // the opening quote
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ >= text_.size()) Fail("unfinished escape");
        c = text_[pos_++];
        if (c == 'u') {
          if (pos_ + 4 > text_.size()) Fail("unfinished escape");
          unsigned code = 0;
          const auto result = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
          if (result.ptr != text_.data() + pos_ + 4 || code > 0x7f) Fail("unsupported escape");
          c = static_cast<char>(code);
          pos_ += 4;
        } else if (c == 'n') {
          c = '\n';
        } else if (c == 't') {
          c = '\t';
        } else if (c != '"' && c != '\\' && c != '/') {
          Fail("unsupported escape");
        }
      }
      out += c;
    }
    // The loop ends either at the closing quote or at the end of the text; only the first may step
    // forward.
    if (pos_ >= text_.size()) Fail("unfinished string");
    ++pos_;  // the closing quote
    return out;
  }

  Json ParseNumber() {
    size_t end = pos_;
    bool isFloat = false;
    // strchr also matches the terminating zero of its search string, so a zero byte in the input
    // would count as part of a number without the last test.
    while (end < text_.size() && std::strchr("+-0123456789.eE", text_[end]) != nullptr && text_[end] != '\0') {
      if (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E') isFloat = true;
      ++end;
    }
    if (end == pos_) Fail("unexpected character");
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + end;
    Json value;
    std::from_chars_result result{};
    if (isFloat) {
      value.type = Json::Type::Number;
      // Parses straight into a float, so the text is rounded once and the shortest form written by
      // to_chars gives back the same bits.
      result = std::from_chars(first, last, value.number);
    } else {
      value.type = Json::Type::Integer;
      result = std::from_chars(first, last, value.integer);
    }
    // The scan above only gathers plausible characters; from_chars decides. "1-2" stops early and
    // fails on the pointer, "+5" fails because a leading plus is not accepted, and a value out of
    // range sets ec.
    if (result.ec != std::errc() || result.ptr != last) Fail("bad number");
    pos_ = end;
    return value;
  }

  std::string_view text_;
  size_t line_;
  size_t pos_ = 0;
};

float NonFinite(const std::string& text, size_t line) {
  if (text == "NaN") return std::numeric_limits<float>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<float>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<float>::infinity();
  throw std::runtime_error("trace line " + std::to_string(line) + ": unexpected string \"" + text + "\"");
}

// Strings count as floats because that is how NaN and the infinities are spelled. The text itself
// is not checked until ToFloat, where any other string throws.
bool IsFloatJson(const Json& json) { return json.type == Json::Type::Number || json.type == Json::Type::String; }

float ToFloat(const Json& json, size_t line) {
  return json.type == Json::Type::Number ? json.number : NonFinite(json.text, line);
}

TraceValue ToValue(const Json& json, size_t line) {
  switch (json.type) {
    case Json::Type::Null: return TraceValue::Null();
    case Json::Type::Integer: return TraceValue::Int(json.integer);
    case Json::Type::Number:
    case Json::Type::String: return TraceValue::Float(ToFloat(json, line));
    case Json::Type::Array: {
      bool anyFloat = false;
      // The first pass both classifies and validates: a null, array or object inside an array
      // throws here, so the loops below meet only integers and float forms.
      for (const Json& item : json.items) {
        if (IsFloatJson(item)) anyFloat = true;
        else if (item.type != Json::Type::Integer) throw std::runtime_error("trace line " + std::to_string(line) + ": array of records");
      }
      if (!anyFloat) {
        std::vector<int64_t> ints;
        for (const Json& item : json.items) ints.push_back(item.integer);
        return TraceValue::Ints(std::move(ints));
      }
      std::vector<float> floats;
      for (const Json& item : json.items) {
        // One float element makes the whole array Floats, so [1, 2.5] becomes 1.0 and 2.5.
        floats.push_back(item.type == Json::Type::Integer ? static_cast<float>(item.integer) : ToFloat(item, line));
      }
      return TraceValue::Floats(std::move(floats));
    }
    case Json::Type::Object: {
      std::vector<TraceArgument> fields;
      for (const auto& [name, member] : json.members) fields.push_back({name, ToValue(member, line)});
      return TraceValue::Record(std::move(fields));
    }
  }
  return TraceValue::Null();
}

std::vector<TraceVertex> ToVertices(const Json& json, size_t line) {
  const std::string where = "trace line " + std::to_string(line) + ": ";
  if (json.type != Json::Type::Array) throw std::runtime_error(where + "vertices is not an array");
  std::vector<TraceVertex> vertices;
  vertices.reserve(json.items.size());
  for (const Json& item : json.items) {
    if (item.type != Json::Type::Array) throw std::runtime_error(where + "a vertex is not an array");
    TraceVertex vertex;
    for (const Json& word : item.items) {
      if (word.type == Json::Type::Integer) {
        // The parser holds integers in 64 bits, so a colour with its top bit set, such as
        // 4278190335 (0xFF0000FF), arrives as a positive number and narrows to the same 32-bit
        // word.
        vertex.words.push_back(static_cast<uint32_t>(word.integer));
        vertex.isColour.push_back(true);
      } else if (IsFloatJson(word)) {
        vertex.words.push_back(std::bit_cast<uint32_t>(ToFloat(word, line)));
        vertex.isColour.push_back(false);
      } else {
        throw std::runtime_error(where + "a vertex component is not a number");
      }
    }
    vertices.push_back(std::move(vertex));
  }
  return vertices;
}

TraceCall ToCall(const Json& json, size_t line) {
  const std::string where = "trace line " + std::to_string(line) + ": ";
  if (json.type != Json::Type::Object) throw std::runtime_error(where + "not an object");
  TraceCall call;
  bool haveFrame = false;
  bool haveCall = false;
  for (const auto& [name, member] : json.members) {
    // A "frame" or "call" of the wrong type does not match here and falls through to the
    // arguments; unless a proper one also appears, the check at the end then rejects the line. If
    // either is repeated, the last one wins.
    if (name == "frame" && member.type == Json::Type::Integer) {
      call.frame = static_cast<int32_t>(member.integer);
      haveFrame = true;
    } else if (name == "call" && member.type == Json::Type::String) {
      call.call = member.text;
      haveCall = true;
    } else if (name == "vertices") {
      call.vertices = ToVertices(member, line);
    } else {
      call.args.push_back({name, ToValue(member, line)});
    }
  }
  if (!haveFrame || !haveCall) throw std::runtime_error(where + "missing \"frame\" or \"call\"");
  return call;
}

}  // namespace

std::vector<TraceCall> ReadJsonLines(std::istream& in) {
  std::vector<TraceCall> calls;
  std::string text;
  size_t line = 0;
  while (std::getline(in, text)) {
    // Counted before blank lines are skipped, so the number in an error message is the 1-based
    // line of the input.
    ++line;
    // getline removes only the '\n', so a blank line with a Windows ending still holds '\r' and
    // must count as blank. On other lines the parser skips a trailing '\r' as white space.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    calls.push_back(ToCall(Parser(text, line).ParseDocument(), line));
  }
  return calls;
}

}  // namespace trace
