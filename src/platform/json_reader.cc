// Reader of JSON property lists. One pass over the bytes: open containers
// wait on a stack, the entries read for them on one list, and a container is
// made from its entries when it closes. Line and column are worked out only
// for an error.
#include "platform/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace plisted {

namespace {

// Keys of an object's first this many pairs are shared with equal keys read
// before: the many small objects of a document repeat their keys. The table
// stops growing at kInternedKeysMost keys.
constexpr size_t kInternedKeysUpTo = 64;
constexpr size_t kInternedKeysMost = size_t{1} << 16;

// A name quoted into a message when it is short, so that a message stays one
// short line; it is printable ASCII wherever it is used.
constexpr size_t kQuotedMost = 40;

// One container being read; its entries wait in the reader's list from base on.
struct Frame {
  size_t base;
  bool object;
  QvStringRef key;  // object: the key of the value being read (owned)
};

// What the bytes at p hold as UTF-8: the length of the character (1 to 4),
// 0 when they are not UTF-8, -1 when they begin one that end cuts short.
int Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) return 1;
  int n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  for (int k = 1; k < n; ++k) {
    if (p + k == end) return -1;
    if ((p[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[k] & 0x3F);
    // The shortest form only, no surrogates, nothing past U+10FFFF: checked
    // as soon as the second byte tells.
    if (k == 1 && ((n == 3 && cp < 0x20) || (n == 3 && cp >= 0x360 && cp < 0x380) ||
                   (n == 4 && (cp < 0x10 || cp > 0x10F))))
      return 0;
  }
  return n;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// "U+00A0" for a code point.
std::string CodePointName(uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_';
}

// The bytes that stand for themselves in a string: ASCII other than the
// control characters, the quote and the backslash.
struct PlainInString {
  bool plain[256] = {};
  constexpr PlainInString() {
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainInString kPlainInString;

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t length, std::string* error)
      : begin_(bytes), p_(bytes), end_(bytes + length), error_(error) {
    if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
      begin_ += 3;
      p_ = begin_;
    }
  }

  ~Reader() {
    for (const Frame& frame : stack_) QvRelease(frame.key);
    for (const Pair& entry : entries_) {
      QvRelease(entry.key);
      QvRelease(entry.value);
    }
    for (const auto& [text, key] : keys_) QvRelease(key);
  }

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  QvTypeRef Read() {
    SkipSpace();
    while (true) {
      // p_ is where a value starts.
      QvTypeRef value = nullptr;
      if (!ReadValue(&value)) return nullptr;
      // A finished value goes to the container it belongs to; closing that
      // container finishes another value.
      while (value != nullptr) {
        SkipSpace();
        if (stack_.empty()) {
          if (p_ != end_) {
            QvRelease(value);
            Unexpected(p_, "the end of the input");
            return nullptr;
          }
          return value;
        }
        Frame& top = stack_.back();
        entries_.push_back({top.key, value});
        top.key = nullptr;
        value = nullptr;
        if (p_ == end_) {
          Fail(p_, "unexpected end of input");
          return nullptr;
        }
        const unsigned char close = top.object ? '}' : ']';
        if (*p_ == close) {
          ++p_;
          value = Close();
          continue;
        }
        if (*p_ != ',') {
          Unexpected(p_, top.object ? "',' or '}'" : "',' or ']'");
          return nullptr;
        }
        const unsigned char* comma = p_++;
        SkipSpace();
        if (p_ < end_ && *p_ == close) {
          Fail(comma, top.object ? "trailing comma before '}'" : "trailing comma before ']'");
          return nullptr;
        }
        if (top.object && !ReadKey()) return nullptr;
      }
    }
  }

 private:
  bool Fail(const unsigned char* at, const std::string& what) {
    if (error_ != nullptr) *error_ = Position(at) + ": " + what;
    return false;
  }

  // The error for the byte at `at` where `expected` should stand; false.
  bool Unexpected(const unsigned char* at, const char* expected) {
    if (at == end_) return Fail(at, "unexpected end of input");
    if (*at == '/' && at + 1 < end_ && (at[1] == '/' || at[1] == '*'))
      return Fail(at, "comments are not part of JSON");
    std::string found;
    if (*at > 0x20 && *at < 0x7F) {
      found = std::string("'") + static_cast<char>(*at) + "'";
    } else if (*at < 0x80) {
      found = CodePointName(*at);
    } else {
      // Bytes cut short by the end are not UTF-8 either: the input is
      // malformed here, whatever would have followed.
      const int n = Utf8Length(at, end_);
      if (n <= 0) return Fail(at, "invalid UTF-8");
      uint32_t cp = at[0] & (0x7F >> n);
      for (int k = 1; k < n; ++k) cp = (cp << 6) | (at[k] & 0x3F);
      found = CodePointName(cp);
    }
    return Fail(at, std::string("expected ") + expected + ", found " + found);
  }

  // "line L, column C" of at: lines end at LF, CR LF or a lone CR.
  std::string Position(const unsigned char* at) const {
    size_t line = 1;
    const unsigned char* lineStart = begin_;
    for (const unsigned char* q = begin_; q < at; ++q) {
      if (*q == '\n' || (*q == '\r' && (q + 1 == at || q[1] != '\n'))) {
        ++line;
        lineStart = q + 1;
      }
    }
    return "line " + std::to_string(line) + ", column " +
           std::to_string(static_cast<size_t>(at - lineStart) + 1);
  }

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Reads the value at p_: a leaf, or an empty container, goes to *value
  // (owned); a container with entries is opened, *value stays null and p_ is
  // where its first entry's value starts. False after an error.
  bool ReadValue(QvTypeRef* value) {
    if (p_ == end_) return Fail(p_, "unexpected end of input");
    switch (*p_) {
      case '{':
      case '[': {
        const bool object = *p_ == '{';
        ++p_;
        SkipSpace();
        if (p_ < end_ && *p_ == (object ? '}' : ']')) {
          ++p_;
          *value = object ? QvDictionaryCreateMutable(0) : QvArrayCreateMutable(0);
          return true;
        }
        stack_.push_back({entries_.size(), object, nullptr});
        return !object || ReadKey();
      }
      case '"': {
        std::string_view text;
        if (!ReadString(&text)) return false;
        *value = StringFromValidUTF8(text.data(), text.size());
        return true;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return ReadNumber(value);
      default:
        if (IsWordByte(*p_)) {
          return ReadWord(value);
        }
        return Unexpected(p_, "a value");
    }
  }

  // A key, the colon after it and the white space after that: the key goes
  // to the open object's frame. False after an error.
  bool ReadKey() {
    if (p_ == end_ || *p_ != '"') return Unexpected(p_, "a string key");
    std::string_view text;
    if (!ReadString(&text)) return false;
    Frame& top = stack_.back();
    top.key = entries_.size() - top.base < kInternedKeysUpTo
                  ? Intern(text)
                  : StringFromValidUTF8(text.data(), text.size());
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return Unexpected(p_, "':' after the key");
    ++p_;
    SkipSpace();
    return true;
  }

  // A key equal to text, shared with the equal keys read before (the
  // caller's reference).
  QvStringRef Intern(std::string_view text) {
    auto found = keys_.find(text);
    if (found != keys_.end()) return QvRetain(found->second);
    QvStringRef key = StringFromValidUTF8(text.data(), text.size());
    if (keys_.size() < kInternedKeysMost) keys_.emplace(StringView(key), QvRetain(key));
    return key;
  }

  // The string at p_ (at its opening quote) as UTF-8 in *text, which points
  // into the input or into text_ until the next string; p_ moves past it.
  bool ReadString(std::string_view* text) {
    const unsigned char* start = ++p_;
    if (!ScanStringText()) return false;
    if (p_ == end_) return Fail(p_, "unexpected end of input");
    if (*p_ == '"') {
      *text =
          std::string_view(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
      ++p_;
      return true;
    }
    text_.assign(reinterpret_cast<const char*>(start), static_cast<size_t>(p_ - start));
    while (true) {
      if (!ReadEscape()) return false;
      const unsigned char* run = p_;
      if (!ScanStringText()) return false;
      text_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p_ - run));
      if (p_ == end_) return Fail(p_, "unexpected end of input");
      if (*p_ == '"') {
        ++p_;
        *text = text_;
        return true;
      }
    }
  }

  // Moves p_ over the characters of a string up to its next quote or
  // backslash, or to the end; false for a control character or bytes that
  // are not UTF-8.
  bool ScanStringText() {
    while (p_ < end_) {
      const unsigned char c = *p_;
      if (kPlainInString.plain[c]) {
        ++p_;
      } else if (c == '"' || c == '\\') {
        return true;
      } else if (!StringByte()) {
        return false;
      }
    }
    return true;
  }

  // Moves p_ past the character of a string at p_ that is not ASCII; false
  // for a control character or bytes that are not UTF-8.
  bool StringByte() {
    const unsigned char c = *p_;
    if (c < 0x80)
      return Fail(p_, "unescaped control character " + CodePointName(c) + " in a string");
    const int n = Utf8Length(p_, end_);
    if (n <= 0) return Fail(n < 0 ? end_ : p_, n < 0 ? "unexpected end of input" : "invalid UTF-8");
    p_ += n;
    return true;
  }

  // The four hex digits at `at` as *unit; false with the error set.
  bool Hex4(const unsigned char* escape, const unsigned char* at, uint32_t* unit) {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at + k == end_) return Fail(end_, "unexpected end of input");
      const int d = HexDigit(at[k]);
      if (d < 0) return Fail(escape, "\"\\u\" needs four hex digits");
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    *unit = v;
    return true;
  }

  // The escape at p_ (at its backslash), appended to text_.
  bool ReadEscape() {
    const unsigned char* escape = p_;
    if (p_ + 1 == end_) return Fail(end_, "unexpected end of input");
    const unsigned char c = p_[1];
    p_ += 2;
    switch (c) {
      case '"':
        text_.push_back('"');
        return true;
      case '\\':
        text_.push_back('\\');
        return true;
      case '/':
        text_.push_back('/');
        return true;
      case 'b':
        text_.push_back('\b');
        return true;
      case 'f':
        text_.push_back('\f');
        return true;
      case 'n':
        text_.push_back('\n');
        return true;
      case 'r':
        text_.push_back('\r');
        return true;
      case 't':
        text_.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        if (c > 0x20 && c < 0x7F)
          return Fail(escape, std::string("unknown escape \"\\") + static_cast<char>(c) + "\"");
        return Fail(escape, "unknown escape");
    }
    uint32_t unit = 0;
    if (!Hex4(escape, p_, &unit)) return false;
    p_ += 4;
    const auto lone = [&] {
      return Fail(escape, "lone surrogate \"" +
                              std::string(reinterpret_cast<const char*>(escape), 6) + "\"");
    };
    if (unit >= 0xDC00 && unit <= 0xDFFF) return lone();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // The low half must follow at once, as an escape of its own.
      for (int k = 0; k < 2; ++k) {
        if (p_ + k == end_) return Fail(end_, "unexpected end of input");
        if (p_[k] != "\\u"[k]) return lone();
      }
      uint32_t low = 0;
      if (!Hex4(p_, p_ + 2, &low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return lone();
      p_ += 6;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(&text_, unit);
    return true;
  }

  // The number at p_: an integer when it has neither fraction nor exponent,
  // else a 64-bit real; *value is owned. False after an error.
  bool ReadNumber(QvTypeRef* value) {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return Fail(p_, "unexpected end of input");
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && IsDigit(*p_)) return Fail(start, "leading zero in a number");
    } else if (IsDigit(*p_)) {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    } else {
      return Fail(p_, "expected a digit after '-'");
    }
    const unsigned char* integerEnd = p_;
    bool real = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return Fail(p_, "unexpected end of input");
      if (!IsDigit(*p_)) return Fail(p_, "expected a digit after '.'");
      while (p_ < end_ && IsDigit(*p_)) ++p_;
      real = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return Fail(p_, "unexpected end of input");
      if (!IsDigit(*p_)) return Fail(p_, "expected a digit in the exponent");
      while (p_ < end_ && IsDigit(*p_)) ++p_;
      real = true;
    }
    if (real) return ReadReal(start, value);
    uint64_t magnitude = 0;
    for (const unsigned char* q = negative ? start + 1 : start; q < integerEnd; ++q) {
      const uint64_t digit = *q - '0';
      if (magnitude > (UINT64_MAX - digit) / 10) return Fail(start, "integer out of range");
      magnitude = magnitude * 10 + digit;
    }
    if (negative) {
      if (magnitude > uint64_t{1} << 63) return Fail(start, "integer out of range");
      // -0 is the integer 0; -2^63 wraps to itself.
      const int64_t v = static_cast<int64_t>(0 - magnitude);
      *value = QvNumberCreate(kQvNumberLongLongType, &v);
    } else if (magnitude > static_cast<uint64_t>(INT64_MAX)) {
      *value = QvNumberCreate(kQvNumberUInt64Type, &magnitude);
    } else {
      const int64_t v = static_cast<int64_t>(magnitude);
      *value = QvNumberCreate(kQvNumberLongLongType, &v);
    }
    return true;
  }

  // The real from start to p_ (JSON's syntax, already checked). One too big
  // for a double is refused: it could not be written back. One too small
  // becomes 0 or the nearest subnormal, as other readers of JSON make it.
  bool ReadReal(const unsigned char* start, QvTypeRef* value) {
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    double d = 0;
    const std::from_chars_result r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      const std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
    }
    if (std::isinf(d)) return Fail(start, "real out of range");
    *value = QvNumberCreate(kQvNumberFloat64Type, &d);
    return true;
  }

  // true or false at p_ into *value; null (with its own message) and any
  // other word are refused.
  bool ReadWord(QvTypeRef* value) {
    const unsigned char* start = p_;
    while (p_ < end_ && IsWordByte(*p_)) ++p_;
    const std::string_view word(reinterpret_cast<const char*>(start),
                                static_cast<size_t>(p_ - start));
    if (word == "true" || word == "false") {
      *value = word == "true" ? kQvBooleanTrue : kQvBooleanFalse;
      return true;
    }
    if (word == "null") return Fail(start, "null has no property-list value");
    if (p_ == end_) {
      for (std::string_view name : {"true", "false", "null"})
        if (name.substr(0, word.size()) == word) return Fail(end_, "unexpected end of input");
    }
    if (word.size() > kQuotedMost) return Fail(start, "unknown literal");
    return Fail(start, "unknown literal \"" + std::string(word) + "\"");
  }

  // The container of the top frame, made of its entries (which it takes
  // over); the frame is popped.
  QvTypeRef Close() {
    const Frame& top = stack_.back();
    const Pair* first = entries_.data() + top.base;
    const size_t count = entries_.size() - top.base;
    QvTypeRef made =
        top.object ? DictionaryFromPairs(first, count, false) : ArrayFromPairValues(first, count);
    entries_.resize(top.base);
    stack_.pop_back();
    return made;
  }

  const unsigned char* begin_;
  const unsigned char* p_;
  const unsigned char* end_;
  std::string* error_;
  std::vector<Frame> stack_;
  std::vector<Pair> entries_;                               // of the open containers
  std::string text_;                                        // a string with escapes, decoded
  std::unordered_map<std::string_view, QvStringRef> keys_;  // views of the keys' own text
};

}  // namespace

QvTypeRef ReadJsonPropertyList(const uint8_t* bytes, size_t length, std::string* error) {
  Reader reader(bytes, length, error);
  return reader.Read();
}

}  // namespace plisted
