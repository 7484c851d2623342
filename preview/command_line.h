// command_line.h — what the preview's and the Windows host's command lines
// share: the checks of a value, the options both take (same names, same
// ranges, same one-line errors) and the walk over the words that finds each
// option's value (the next word, or after '=' for a long option).
//
// Plain standard C++, header only: the Windows host is built with another
// tool chain and its option parsing is tested on every platform.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace command_line {

// A whole number in [lo, hi], written in decimal with nothing around it (no
// sign, no spaces).
inline bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
  if (text.empty() || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// WIDTHxHEIGHT, each side from 1 to maxSide.
inline bool ParseSize(const std::string& text, int maxSide, int* w, int* h) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) return false;
  long long a = 0, b = 0;
  if (!ParseInt(text.substr(0, x), 1, maxSide, &a)) return false;
  if (!ParseInt(text.substr(x + 1), 1, maxSide, &b)) return false;
  *w = static_cast<int>(a);
  *h = static_cast<int>(b);
  return true;
}

// A finite number above 0 and at most 100.
inline bool ParseRatio(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0.0 || v > 100.0) return false;
  *out = static_cast<float>(v);
  return true;
}

inline bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// [SECTION] The options both programs take

// Stores a text value; an empty one is refused with `error`.
inline std::string SetText(const std::string& v, std::string* field, const char* error) {
  *field = v;
  return v.empty() ? std::string(error) : std::string();
}

inline std::string SetSeed(const std::string& v, std::optional<uint32_t>* seed) {
  long long n = 0;
  if (!ParseInt(v, 0, 4294967295LL, &n)) return "--seed needs a whole number from 0 to 4294967295, not \"" + v + "\"";
  *seed = static_cast<uint32_t>(n);
  return "";
}

inline std::string SetFrames(const std::string& v, int maxFrames, std::optional<int>* frames) {
  long long n = 0;
  if (!ParseInt(v, 1, maxFrames, &n)) {
    return "--frames needs a whole number from 1 to " + std::to_string(maxFrames) + ", not \"" + v + "\"";
  }
  *frames = static_cast<int>(n);
  return "";
}

inline std::string SetSize(const std::string& v, int maxSide, std::optional<int>* width,
                           std::optional<int>* height) {
  int w = 0, h = 0;
  if (!ParseSize(v, maxSide, &w, &h)) {
    return "--size needs WIDTHxHEIGHT, each from 1 to " + std::to_string(maxSide) + ", not \"" + v + "\"";
  }
  *width = w;
  *height = h;
  return "";
}

inline std::string SetPixelRatio(const std::string& v, float* ratio) {
  if (!ParseRatio(v, ratio)) return "--pixel-ratio needs a number above 0 and at most 100, not \"" + v + "\"";
  return "";
}

inline std::string SetEvery(const std::string& v, int maxFrames, std::optional<int>* every) {
  long long n = 0;
  if (!ParseInt(v, 1, maxFrames, &n)) return "--every needs a whole number from 1 up, not \"" + v + "\"";
  *every = static_cast<int>(n);
  return "";
}

// [SECTION] The table and the walk over the words

// How an option takes its value.
enum class Takes {
  kNothing,
  kValue,         // always: the next word, or after '='
  kNumberIfNext,  // a switch, unless the next word is a whole number (or '=' gives one)
};

template <class O>
struct Option {
  std::vector<std::string> names;
  Takes takes;
  // Returns an error text, or empty; the value is empty for a switch.
  std::function<std::string(O&, const std::string&)> apply;
};

// Applies each word of args (the program name left out) to o through the
// table; returns the first error, or empty.
template <class O>
std::string ApplyWords(const std::vector<Option<O>>& table, const std::vector<std::string>& args, O& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (name.rfind("--", 0) == 0) {
      const size_t eq = name.find('=');
      if (eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        inlineValue = true;
      }
    }
    const Option<O>* option = nullptr;
    for (const Option<O>& candidate : table) {
      for (const std::string& n : candidate.names) {
        if (n == name) option = &candidate;
      }
      if (option != nullptr) break;
    }
    if (option == nullptr) {
      if (name.empty() || name[0] != '-') return "unexpected argument \"" + args[i] + "\" (see --help)";
      return "unknown option " + name + " (see --help)";
    }
    if (option->takes == Takes::kValue && !inlineValue) {
      if (i + 1 >= args.size()) return name + " needs a value (see --help)";
      value = args[++i];
    } else if (option->takes == Takes::kNumberIfNext && !inlineValue) {
      if (i + 1 < args.size() && AllDigits(args[i + 1])) value = args[++i];
    } else if (option->takes == Takes::kNumberIfNext && value.empty()) {
      return name + "= needs a number";
    } else if (option->takes == Takes::kNothing && inlineValue) {
      return name + " takes no value";
    }
    std::string error = option->apply(o, value);
    if (!error.empty()) return error;
  }
  return "";
}

}  // namespace command_line
