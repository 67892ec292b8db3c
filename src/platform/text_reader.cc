// Reader of the old text property-list format. The input is first brought to
// UTF-8 (UTF-16 is converted) and its first byte that is not valid UTF-8 is
// noted; then one loop over a pointer reads it, with an explicit stack of
// open containers. The children of every open container wait in one list of
// entries, and a container is made from its entries when it closes. Line and
// column are worked out only when an error is reported.
#include "platform/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/iso_date.h"
#include "platform/utf.h"

namespace plisted {

namespace {

// ---- UTF-8 and UTF-16 ----

void AppendUTF8(std::string* out, uint32_t cp) {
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

// The length of the valid UTF-8 sequence at p and its code point, or 0 when
// the bytes there are not one (overlong forms and surrogates included).
size_t DecodeUTF8(const char* s, const char* end, uint32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const size_t left = static_cast<size_t>(end - s);
  const unsigned char c = p[0];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  size_t n;
  uint32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 1, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 2, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 3, v = c & 0x07;
  } else {
    return 0;
  }
  if (left <= n) return 0;
  for (size_t k = 1; k <= n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[k] & 0x3F);
  }
  if ((n == 2 && v < 0x800) || (n == 3 && v < 0x10000) || v > 0x10FFFF ||
      (v >= 0xD800 && v <= 0xDFFF))
    return 0;
  *cp = v;
  return n + 1;
}

// The first byte from which the text is not valid UTF-8, or end.
const char* FindInvalidUTF8(const char* p, const char* end) {
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    uint32_t cp;
    const size_t n = DecodeUTF8(p, end, &cp);
    if (n == 0) return p;
    p += n;
  }
  return end;
}

// UTF-16 code units, after the byte-order mark, to UTF-8. False at an
// unpaired surrogate or at an end in the middle of a character (*truncated);
// out then holds what came before.
bool ConvertUTF16(const uint8_t* bytes, size_t length, bool bigEndian, std::string* out,
                  bool* truncated) {
  out->reserve(length + length / 2);
  *truncated = false;
  auto unit = [&](size_t at) {
    return bigEndian ? static_cast<uint32_t>(bytes[at] << 8 | bytes[at + 1])
                     : static_cast<uint32_t>(bytes[at + 1] << 8 | bytes[at]);
  };
  size_t i = 0;
  while (i + 1 < length) {
    uint32_t cp = unit(i);
    i += 2;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= length) {
        *truncated = true;
        return false;
      }
      const uint32_t low = unit(i);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      i += 2;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    AppendUTF8(out, cp);
  }
  *truncated = i != length;
  return !*truncated;
}

// Line breaks are LF, CR LF or a lone CR; columns count bytes of UTF-8 from 1.
std::string PositionText(const char* begin, const char* end, const char* at) {
  size_t line = 1;
  const char* lineStart = begin;
  for (const char* q = begin; q < at; ++q) {
    if (*q == '\n' || (*q == '\r' && (q + 1 == end || q[1] != '\n'))) {
      ++line;
      lineStart = q + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " +
         std::to_string(static_cast<size_t>(at - lineStart) + 1);
}

// ---- classes of characters ----

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct UnquotedTable {
  bool of[256] = {};
  constexpr UnquotedTable() {
    for (int c = 'a'; c <= 'z'; ++c) of[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) of[c] = true;
    for (int c = '0'; c <= '9'; ++c) of[c] = true;
    for (unsigned char c : {'_', '$', '+', '/', ':', '.', '-'}) of[c] = true;
  }
};
constexpr UnquotedTable kUnquoted;

bool IsStringStart(char c) { return c == '"' || IsUnquotedTextCharacter(c); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- the bodies of typed values (<*I...>, <*R...>, <*D...>) ----

// A decimal integer with an optional sign; null with *why set when it is not one.
QvTypeRef TypedInteger(std::string_view body, const char** why) {
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  *why = "bad integer in typed value";
  if (body.empty() || body[0] < '0' || body[0] > '9') return nullptr;
  uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
  if (ptr != body.data() + body.size()) return nullptr;
  *why = "integer out of range in typed value";
  if (ec != std::errc()) return nullptr;
  if (negative) {
    if (magnitude > uint64_t{1} << 63) return nullptr;
    const int64_t v = static_cast<int64_t>(0 - magnitude);
    return QvNumberCreate(kQvNumberLongLongType, &v);
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return QvNumberCreate(kQvNumberUInt64Type, &magnitude);
  const int64_t v = static_cast<int64_t>(magnitude);
  return QvNumberCreate(kQvNumberLongLongType, &v);
}

// A decimal real with an optional sign, or inf, infinity or nan in any case;
// too large a real is an infinity, too small zero.
QvTypeRef TypedReal(std::string_view body) {
  std::string_view digits = body;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  double v;
  if (EqualsNoCase(digits, "inf") || EqualsNoCase(digits, "infinity")) {
    v = std::numeric_limits<double>::infinity();
  } else if (EqualsNoCase(body, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    if (digits.empty() || !(digits[0] == '.' || (digits[0] >= '0' && digits[0] <= '9')))
      return nullptr;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                                           std::chars_format::general);
    if (ptr != digits.data() + digits.size()) return nullptr;
    if (ec == std::errc::result_out_of_range) {
      const std::string copy(digits);
      v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
      return nullptr;
    }
  }
  if (negative) v = -v;
  return QvNumberCreate(kQvNumberFloat64Type, &v);
}

// YYYY-MM-DD HH:MM:SS +HHMM: the year may have more digits or a leading '-',
// the seconds a fraction, and the offset from UTC is + or - hours and
// minutes. Null with *why set when it is not such a date or no such time.
QvTypeRef TypedDate(std::string_view t, const char** why) {
  *why = "bad date in typed value";
  size_t i = 0;
  auto number = [&](size_t minDigits, size_t maxDigits, int64_t* out) {
    size_t n = 0;
    int64_t v = 0;
    while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
      v = v * 10 + (t[i] - '0');
      ++i, ++n;
    }
    *out = v;
    return n >= minDigits && (i >= t.size() || t[i] < '0' || t[i] > '9');
  };
  auto expect = [&](char c) {
    if (i < t.size() && t[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  const bool negativeYear = expect('-');
  int64_t year, month, day, hour, minute, second;
  if (!number(4, 12, &year) || !expect('-') || !number(2, 2, &month) || !expect('-') ||
      !number(2, 2, &day) || !expect(' ') || !number(2, 2, &hour) || !expect(':') ||
      !number(2, 2, &minute) || !expect(':') || !number(2, 2, &second))
    return nullptr;
  std::string_view fraction;
  if (expect('.')) {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == from) return nullptr;
    fraction = t.substr(from, i - from);
  }
  int64_t offset;
  if (!expect(' ')) return nullptr;
  const bool west = expect('-');
  if ((!west && !expect('+')) || !number(4, 4, &offset) || i != t.size() || offset / 100 > 23 ||
      offset % 100 > 59)
    return nullptr;
  *why = "impossible date in typed value";
  const UtcFields fields{negativeYear ? -year : year, static_cast<int>(month),
                         static_cast<int>(day),       static_cast<int>(hour),
                         static_cast<int>(minute),    static_cast<int>(second)};
  QvAbsoluteTime local;
  if (!AbsoluteTimeFromUtc(fields, &local)) return nullptr;
  const double seconds = static_cast<double>(offset / 100 * 3600 + offset % 100 * 60);
  const double whole = west ? local + seconds : local - seconds;
  if (std::fabs(whole) > kMaxDateDistance) return nullptr;
  if (fraction.empty()) return QvDateCreate(whole);
  return QvDateCreate(AddSecondFraction(static_cast<int64_t>(whole), fraction));
}

// ---- the reader ----

// What the open container on top of the stack waits for.
enum class Expect : uint8_t {
  kKeyOrClose,    // a dictionary's next key, or its end
  kEquals,        // '=' after a key
  kValue,         // a dictionary's value after '='
  kSemicolon,     // ';' after a dictionary's value
  kValueOrClose,  // an array's next element, or its end
  kCommaOrClose,  // ',' or ')' after an array's element
};

struct Frame {
  size_t base;      // the container's entries start here
  QvStringRef key;  // the key whose value is awaited (owned), else null
  Expect expect;
  bool dict;
  bool bare;  // a string table's pairs without braces, ending at the end of input
};

class Reader {
 public:
  Reader(const char* text, size_t length, std::string* error)
      : begin_(text),
        p_(text),
        end_(text + length),
        bad_(FindInvalidUTF8(text, text + length)),
        error_(error) {}
  ~Reader() {
    for (const Frame& frame : stack_) QvRelease(frame.key);
    for (const Pair& entry : entries_) {
      QvRelease(entry.key);
      QvRelease(entry.value);
    }
    QvRelease(root_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The root (the caller's), or null after an error.
  QvTypeRef Read() {
    if (!Skip()) return nullptr;
    if (p_ == end_) {
      if (bad_ != end_) return FailNull(bad_, "");
      return QvDictionaryCreateMutable(0);
    }
    QvTypeRef first = nullptr;
    if (!Value(&first, "a value")) return nullptr;
    bool rootString = false;
    if (first != nullptr) {
      root_ = first;
      // A string followed by '=' is the first key of a string table.
      if (QvGetTypeID(first) == QvStringGetTypeID()) {
        rootString = true;
        if (!Skip()) return nullptr;
        if (p_ < end_ && *p_ == '=') {
          ++p_;
          root_ = nullptr;
          rootString = false;
          stack_.push_back({0, first, Expect::kValue, true, true});
        }
      }
    }
    if (!Walk() || !Skip()) return nullptr;
    if (p_ != end_) {
      Expected(rootString ? "'=' or the end of input" : "the end of input");
      return nullptr;
    }
    if (bad_ != end_) return FailNull(bad_, "");
    QvTypeRef root = root_;
    root_ = nullptr;
    return root;
  }

 private:
  // Records the error at at, unless the text is not valid UTF-8 there or
  // before: the first invalid byte is then the error. Always false.
  bool Fail(const char* at, const std::string& message) {
    if (error_ == nullptr) return false;
    if (bad_ != end_ && bad_ <= at) {
      *error_ = PositionText(begin_, end_, bad_) + ": invalid UTF-8";
    } else {
      *error_ = PositionText(begin_, end_, at) + ": " + message;
    }
    return false;
  }
  std::nullptr_t FailNull(const char* at, const std::string& message) {
    Fail(at, message);
    return nullptr;
  }

  // What stands at at, for a message: the end of input, a printable ASCII
  // character in quotes, or a code point.
  std::string Found(const char* at) const {
    if (at >= end_) return "the end of input";
    const unsigned char c = static_cast<unsigned char>(*at);
    if (c >= 0x21 && c <= 0x7E) return std::string("'") + static_cast<char>(c) + "'";
    uint32_t cp = 0xFFFD;
    if (at < bad_) DecodeUTF8(at, end_, &cp);
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
  }
  bool Unexpected(const char* at, const std::string& what) {
    return Fail(at, "expected " + what + ", found " + Found(at));
  }
  bool Expected(const std::string& what) { return Unexpected(p_, what); }

  // Moves past white space and comments; false at a comment left open.
  bool Skip() {
    while (p_ < end_) {
      const char c = *p_;
      if (IsSpace(c)) {
        ++p_;
        continue;
      }
      if (c != '/' || end_ - p_ < 2) break;
      if (p_[1] == '/') {
        p_ += 2;
        while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
      } else if (p_[1] == '*') {
        const std::string_view rest(p_ + 2, static_cast<size_t>(end_ - p_ - 2));
        const size_t close = rest.find("*/");
        if (close == std::string_view::npos) return Fail(p_, "unclosed comment");
        p_ = rest.data() + close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Reads the open containers' contents until the stack is empty.
  bool Walk() {
    while (!stack_.empty()) {
      if (!Skip()) return false;
      Frame& top = stack_.back();
      const char c = p_ < end_ ? *p_ : '\0';
      const bool more = p_ < end_;
      switch (top.expect) {
        case Expect::kKeyOrClose:
          if (top.bare ? !more : more && c == '}') {
            if (more) ++p_;
            Close();
          } else if (more && IsStringStart(c)) {
            top.key = String();
            if (top.key == nullptr) return false;
            top.expect = Expect::kEquals;
          } else {
            return Expected(top.bare ? "a key" : "a key or '}'");
          }
          break;
        case Expect::kEquals:
          if (!more || c != '=') return Expected("'='");
          ++p_;
          top.expect = Expect::kValue;
          break;
        case Expect::kSemicolon:
          if (!more || c != ';') return Expected("';'");
          ++p_;
          top.expect = Expect::kKeyOrClose;
          break;
        case Expect::kCommaOrClose:
          if (more && c == ',') {
            ++p_;
            top.expect = Expect::kValueOrClose;
          } else if (more && c == ')') {
            ++p_;
            Close();
          } else {
            return Expected("',' or ')'");
          }
          break;
        case Expect::kValueOrClose:
        case Expect::kValue: {
          if (top.expect == Expect::kValueOrClose && more && c == ')') {
            ++p_;
            Close();
            break;
          }
          // Value may open a container: top is not used after it.
          QvTypeRef leaf = nullptr;
          if (!Value(&leaf, top.expect == Expect::kValue ? "a value" : "a value or ')'"))
            return false;
          if (leaf != nullptr) Deliver(leaf);
          break;
        }
      }
    }
    return true;
  }

  // At a value: a container is opened (pushed) and *leaf stays null; any
  // other value goes to *leaf (owned). False after an error; what names what
  // was expected here.
  bool Value(QvTypeRef* leaf, const char* what) {
    if (p_ == end_) return Expected(what);
    switch (*p_) {
      case '{':
        ++p_;
        stack_.push_back({entries_.size(), nullptr, Expect::kKeyOrClose, true, false});
        return true;
      case '(':
        ++p_;
        stack_.push_back({entries_.size(), nullptr, Expect::kValueOrClose, false, false});
        return true;
      case '<':
        *leaf = end_ - p_ >= 2 && p_[1] == '*' ? Typed() : Data();
        return *leaf != nullptr;
      default:
        if (!IsStringStart(*p_)) return Expected(what);
        *leaf = String();
        return *leaf != nullptr;
    }
  }

  // Hands an owned value to the open container on top of the stack, or
  // makes it the root.
  void Deliver(QvTypeRef value) {
    if (stack_.empty()) {
      root_ = value;
      return;
    }
    Frame& top = stack_.back();
    entries_.push_back({top.key, value});
    top.key = nullptr;
    top.expect = top.dict ? Expect::kSemicolon : Expect::kCommaOrClose;
  }

  // Makes the container on top of the stack from its entries and hands it on.
  void Close() {
    const Frame& top = stack_.back();
    const Pair* first = entries_.data() + top.base;
    const size_t count = entries_.size() - top.base;
    QvTypeRef made =
        top.dict ? DictionaryFromPairs(first, count, false) : ArrayFromPairValues(first, count);
    entries_.resize(top.base);
    stack_.pop_back();
    Deliver(made);
  }

  // A quoted or unquoted string at p_ (owned), or null after an error.
  QvStringRef String() {
    if (*p_ == '"') return Quoted();
    // A comment may follow at once: '*' never belongs to the string. Two
    // slashes do (a://b), so a line comment needs white space before it.
    const char* start = p_;
    while (p_ < end_ && IsUnquotedTextCharacter(*p_) &&
           !(*p_ == '/' && end_ - p_ >= 2 && p_[1] == '*'))
      ++p_;
    return StringFromValidUTF8(start, static_cast<size_t>(p_ - start));
  }

  QvStringRef Quoted() {
    const char* open = p_;
    const char* q = p_ + 1;
    const char* run = q;
    bool escaped = false;
    scratch_.clear();
    while (true) {
      while (q < end_ && *q != '"' && *q != '\\') ++q;
      if (q == end_) return FailNull(open, "unclosed quoted string");
      if (bad_ < q) return FailNull(bad_, "");
      if (*q == '"') {
        p_ = q + 1;
        if (!escaped) return StringFromValidUTF8(run, static_cast<size_t>(q - run));
        scratch_.append(run, q);
        return StringFromValidUTF8(scratch_.data(), scratch_.size());
      }
      escaped = true;
      scratch_.append(run, q);
      if (!Escape(open, &q)) return nullptr;
      run = q;
    }
  }

  // Four hex digits at q as a UTF-16 unit; false when they are not there.
  bool Unit(const char* q, uint32_t* unit) const {
    if (end_ - q < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int digit = HexValue(q[k]);
      if (digit < 0) return false;
      v = v << 4 | static_cast<uint32_t>(digit);
    }
    *unit = v;
    return true;
  }

  // The escape at *q (a backslash) appended to scratch_ as UTF-8; *q moves
  // past it. False after an error.
  bool Escape(const char* open, const char** q) {
    const char* at = *q;
    const char* r = at + 1;
    if (r == end_) return Fail(open, "unclosed quoted string");
    char plain = 0;
    switch (*r) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case 'n':
        plain = '\n';
        break;
      case 't':
        plain = '\t';
        break;
      case 'r':
        plain = '\r';
        break;
      case 'a':
        plain = '\a';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'v':
        plain = '\v';
        break;
      default:
        break;
    }
    if (plain != 0) {
      scratch_.push_back(plain);
      *q = r + 1;
      return true;
    }
    if (*r >= '0' && *r <= '7') {
      // One to three octal digits: a Latin-1 byte's character.
      uint32_t v = 0;
      int digits = 0;
      for (; digits < 3 && r < end_ && *r >= '0' && *r <= '7'; ++digits, ++r)
        v = v * 8 + (*r - '0');
      if (v > 0xFF) return Fail(at, "octal escape above \\377");
      AppendUTF8(&scratch_, v);
      *q = r;
      return true;
    }
    if (*r == 'U' || *r == 'u') {
      const std::string name = std::string("'\\") + *r + "'";
      uint32_t unit = 0;
      for (int k = 1; k <= 4; ++k) {
        if (r + k == end_) return Fail(open, "unclosed quoted string");
        if (HexValue(r[k]) < 0) return Unexpected(r + k, "four hex digits after " + name);
      }
      Unit(r + 1, &unit);
      const char* next = r + 5;
      const std::string spelled(at, 6);
      if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail(at, "unpaired surrogate '" + spelled + "'");
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        uint32_t low = 0;
        if (end_ - next < 2 || next[0] != '\\' || (next[1] != 'U' && next[1] != 'u') ||
            !Unit(next + 2, &low) || low < 0xDC00 || low > 0xDFFF)
          return Fail(at, "unpaired surrogate '" + spelled + "'");
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        next += 6;
      }
      AppendUTF8(&scratch_, unit);
      *q = next;
      return true;
    }
    return Unexpected(r, "an escape after '\\'");
  }

  // Hex digits in either case between < and >, white space anywhere among
  // them.
  QvTypeRef Data() {
    const char* open = p_;
    std::string bytes;
    int high = -1;
    for (const char* q = p_ + 1;; ++q) {
      if (q == end_) return FailNull(open, "unclosed data");
      const char c = *q;
      if (c == '>') {
        if (high >= 0) return FailNull(open, "odd number of hex digits in data");
        p_ = q + 1;
        return DataFromBuffer(std::move(bytes));
      }
      if (IsSpace(c)) continue;
      const int digit = HexValue(c);
      if (digit < 0) {
        Unexpected(q, "a hex digit or '>' in data");
        return nullptr;
      }
      if (high < 0) {
        high = digit;
      } else {
        bytes.push_back(static_cast<char>(high << 4 | digit));
        high = -1;
      }
    }
  }

  // <*I12>, <*R1.5>, <*BY> or <*BN>, <*D2001-01-01 00:00:00 +0000>.
  QvTypeRef Typed() {
    const char* open = p_;
    const char* kind = p_ + 2;
    if (kind == end_) return FailNull(open, "unclosed typed value");
    if (*kind != 'I' && *kind != 'R' && *kind != 'B' && *kind != 'D') {
      Unexpected(kind, "I, R, B or D after '<*'");
      return nullptr;
    }
    const void* close = std::memchr(kind + 1, '>', static_cast<size_t>(end_ - kind - 1));
    if (close == nullptr) return FailNull(open, "unclosed typed value");
    const char* stop = static_cast<const char*>(close);
    const std::string_view body(kind + 1, static_cast<size_t>(stop - kind - 1));
    QvTypeRef value = nullptr;
    const char* why = nullptr;
    switch (*kind) {
      case 'I':
        value = TypedInteger(body, &why);
        break;
      case 'R':
        value = TypedReal(body);
        why = "bad real in typed value";
        break;
      case 'B':
        value = body == "Y" ? kQvBooleanTrue : body == "N" ? kQvBooleanFalse : nullptr;
        why = "bad boolean in typed value";
        break;
      default:
        value = TypedDate(body, &why);
        break;
    }
    if (value == nullptr) return FailNull(open, why);
    p_ = stop + 1;
    return value;
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  const char* const bad_;  // the first byte that is not valid UTF-8, or end_
  std::string* error_;
  std::vector<Frame> stack_;
  std::vector<Pair> entries_;  // the children of the open containers
  QvTypeRef root_ = nullptr;
  std::string scratch_;  // a quoted string's text with its escapes undone
};

}  // namespace

bool IsUnquotedTextCharacter(char c) { return kUnquoted.of[static_cast<unsigned char>(c)]; }

QvTypeRef ReadTextPropertyList(const uint8_t* bytes, size_t length, std::string* error) {
  std::string converted;
  const char* text = reinterpret_cast<const char*>(bytes);
  size_t size = length;
  if (length >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    bool truncated;
    if (!ConvertUTF16(bytes + 2, length - 2, bytes[0] == 0xFE, &converted, &truncated)) {
      if (error) {
        const char* end = converted.data() + converted.size();
        *error =
            PositionText(converted.data(), end, end) +
            (truncated ? ": UTF-16 text ends in the middle of a character" : ": invalid UTF-16");
      }
      return nullptr;
    }
    text = converted.data();
    size = converted.size();
  } else if (length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    text += 3;
    size -= 3;
  } else if (length >= 2 && (bytes[0] == 0 ? bytes[1] != 0 : bytes[1] == 0 && bytes[0] != '"')) {
    // A quote may hold a NUL; any other start with one NUL is UTF-16.
    if (error) *error = "line 1, column 1: UTF-16 without a byte-order mark";
    return nullptr;
  }
  Reader reader(text, size, error);
  return reader.Read();
}

}  // namespace plisted
