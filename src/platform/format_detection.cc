// The rule, applied to the characters after a byte-order mark (UTF-8, or
// UTF-16 whose units beyond ASCII stand as one non-ASCII byte each) and after
// white space:
//   "bplist00"                        binary ("bplist" and another version is
//                                     refused by name)
//   a NUL in the first two bytes      XML (whose reader names UTF-16 without
//                                     a byte-order mark)
//   nothing at all                    XML (an empty document is an XML error)
//   "<" then "*", a digit, ">", or    text: typed value or data; with white
//   white space and a hex digit/">"   space first (< 0f>) too
//   "<" then anything else            XML: <?xml, <plist, <!DOCTYPE, <!--
//   "[" / "("                         JSON / text
//   "{" then "}"                      JSON (empty either way)
//   "{" then a key                    a quoted key followed by ":" is JSON;
//                                     by "=", or unquoted, or a comment
//                                     anywhere on the way: text
//   a quoted string                   followed by "=", ";" or a comment (a
//                                     string table): text; else JSON
//   a JSON number, true, false, null  JSON when nothing but white space
//                                     follows; else an unquoted text string
//   "/" or an unquoted-string char    text
//   anything else                     none of the formats
// A string that holds an escape JSON does not know (\U, \012) or a control
// character is text. UTF-16 is read as XML or text only: JSON is UTF-8.
#include "platform/format_detection.h"

#include <cstdio>

#include "platform/binary_reader.h"
#include "platform/text_reader.h"

namespace plisted {

namespace {

// The binary header is "bplist" and a two-character version.
constexpr std::string_view kBinaryPrefix = "bplist";
constexpr size_t kBinaryHeaderBytes = 8;
constexpr char kBeyondAscii = '\x80';

enum class Verdict : uint8_t { kXml, kJson, kText, kUnknown, kMore };

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The characters to look at, and whether they came from UTF-16.
struct Characters {
  std::string_view text;
  std::string decoded;  // UTF-16 units, one character each
  bool utf16 = false;
};

Characters CharactersOf(std::string_view head) {
  Characters out;
  const auto byte = [&head](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 2 &&
      ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool bigEndian = byte(0) == 0xFE;
    for (size_t i = 2; i + 1 < head.size(); i += 2) {
      const unsigned unit = bigEndian ? byte(i) << 8 | byte(i + 1) : byte(i + 1) << 8 | byte(i);
      out.decoded.push_back(unit < 0x80 ? static_cast<char>(unit) : kBeyondAscii);
    }
    out.text = out.decoded;
    out.utf16 = true;
    return out;
  }
  out.text = head;
  if (head.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
    out.text.remove_prefix(3);
  return out;
}

// What the document is when only white space follows position i: `then`
// at its end, text when something else follows.
Verdict OnlySpaceAfter(std::string_view s, size_t i, bool whole, Verdict then) {
  i = SkipSpace(s, i);
  if (i < s.size()) return Verdict::kText;
  return whole ? then : Verdict::kMore;
}

// The end of the quoted string that starts at i, or npos when it does not end
// within s. *json is cleared when it holds what a JSON string cannot.
size_t StringEnd(std::string_view s, size_t i, bool* json) {
  for (size_t j = i + 1; j < s.size(); ++j) {
    const char c = s[j];
    if (c == '"') return j + 1;
    if (static_cast<unsigned char>(c) < 0x20) *json = false;
    if (c == '\\') {
      if (j + 1 < s.size() &&
          std::string_view("\"\\/bfnrtu").find(s[j + 1]) == std::string_view::npos)
        *json = false;
      ++j;
    }
  }
  return std::string_view::npos;
}

// A quoted string at i, and what the next character after it says: text for
// `textAfter` or a comment, JSON otherwise.
Verdict AfterString(std::string_view s, size_t i, bool whole, std::string_view textAfter) {
  bool json = true;
  const size_t end = StringEnd(s, i, &json);
  if (end == std::string_view::npos) return whole ? Verdict::kJson : Verdict::kMore;
  if (!json) return Verdict::kText;
  const size_t next = SkipSpace(s, end);
  if (next == s.size()) return whole ? Verdict::kJson : Verdict::kMore;
  if (s[next] == '/' || textAfter.find(s[next]) != std::string_view::npos) return Verdict::kText;
  return Verdict::kJson;
}

// After "<": XML markup, or text data or a typed value.
Verdict AfterAngle(std::string_view s, size_t i, bool whole) {
  if (i == s.size()) return whole ? Verdict::kXml : Verdict::kMore;
  const char c = s[i];
  if (c == '*' || c == '>' || IsDigit(c)) return Verdict::kText;
  if (!IsSpace(c)) return Verdict::kXml;
  i = SkipSpace(s, i);
  if (i == s.size()) return whole ? Verdict::kXml : Verdict::kMore;
  return IsHexDigit(s[i]) || s[i] == '>' ? Verdict::kText : Verdict::kXml;
}

// After "{": a JSON object or a text dictionary, told by its first key.
Verdict AfterBrace(std::string_view s, size_t i, bool whole) {
  i = SkipSpace(s, i);
  if (i == s.size()) return whole ? Verdict::kJson : Verdict::kMore;
  const char c = s[i];
  if (c == '}') return Verdict::kJson;
  if (c == '/') return Verdict::kText;
  if (c == '"') return AfterString(s, i, whole, "=");
  return IsUnquotedTextCharacter(c) ? Verdict::kText : Verdict::kJson;
}

// The end of the JSON number at i, or npos when none starts there.
size_t JsonNumberEnd(std::string_view s, size_t i) {
  const auto digits = [&s](size_t j) {
    while (j < s.size() && IsDigit(s[j])) ++j;
    return j;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i == s.size() || !IsDigit(s[i])) return std::string_view::npos;
  i = s[i] == '0' ? i + 1 : digits(i);
  if (i < s.size() && s[i] == '.') {
    const size_t end = digits(i + 1);
    if (end == i + 1) return std::string_view::npos;
    i = end;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t end = digits(i);
    if (end == i) return std::string_view::npos;
    i = end;
  }
  return i;
}

Verdict Classify(std::string_view s, bool whole, size_t* at) {
  const size_t i = SkipSpace(s, 0);
  *at = i;
  if (i == s.size()) return whole ? Verdict::kXml : Verdict::kMore;
  const char c = s[i];
  switch (c) {
    case '<':
      return AfterAngle(s, i + 1, whole);
    case '[':
      return Verdict::kJson;
    case '(':
    case '/':
      return Verdict::kText;
    case '{':
      return AfterBrace(s, i + 1, whole);
    case '"':
      return AfterString(s, i, whole, "=;");
    default:
      break;
  }
  if (const size_t end = JsonNumberEnd(s, i); end != std::string_view::npos)
    return OnlySpaceAfter(s, end, whole, Verdict::kJson);
  for (const std::string_view word : {"true", "false", "null"}) {
    if (s.substr(i, word.size()) != word) continue;
    const size_t end = i + word.size();
    if (end < s.size() && IsUnquotedTextCharacter(s[end])) break;
    return OnlySpaceAfter(s, end, whole, Verdict::kJson);
  }
  return IsUnquotedTextCharacter(c) ? Verdict::kText : Verdict::kUnknown;
}

// UTF-32 in either byte order: by its byte-order mark, or by a first
// character below U+0100 (XML's "<", a blank) that has three zero bytes.
bool IsUtf32(std::string_view s) {
  if (s.size() < 4) return false;
  if (s.starts_with(std::string_view("\0\0\xFE\xFF", 4)) ||
      s.starts_with(std::string_view("\xFF\xFE\0\0", 4)))
    return true;
  const bool big = s[0] == '\0' && s[1] == '\0' && s[2] == '\0' && s[3] != '\0';
  const bool little = s[0] != '\0' && s[1] == '\0' && s[2] == '\0' && s[3] == '\0';
  return big || little;
}

std::string Position(std::string_view s, size_t at) {
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (s[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1);
}

// The character at at, as a message shows it.
std::string Shown(const Characters& characters, size_t at) {
  const char c = characters.text[at];
  if (c > ' ' && c < '\x7f') return std::string("\"") + c + "\"";
  if (characters.utf16) return "a character beyond ASCII";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", static_cast<unsigned char>(c));
  return text;
}

}  // namespace

FormatGuess GuessPropertyListFormat(std::string_view head, bool whole, PlistFormat* format,
                                    std::string* error) {
  if (!whole && head.size() < kBinaryHeaderBytes) return FormatGuess::kNeedsMore;
  const auto known = [format](PlistFormat f) {
    *format = f;
    return FormatGuess::kKnown;
  };
  const auto unknown = [error](std::string message) {
    if (error != nullptr) *error = std::move(message);
    return FormatGuess::kUnknown;
  };
  if (IsBinaryPropertyList(reinterpret_cast<const uint8_t*>(head.data()), head.size()))
    return known(PlistFormat::kBinary);
  if (head.starts_with(kBinaryPrefix)) {
    return unknown("a binary property list of version \"" +
                   std::string(head.substr(kBinaryPrefix.size(), 2)) +
                   "\", which is not read (only \"00\")");
  }
  if (IsUtf32(head)) return unknown("UTF-32 text, which is not read (only UTF-8 and UTF-16)");
  const Characters characters = CharactersOf(head);
  if (!characters.utf16 && head.size() >= 2 && (head[0] == '\0' || head[1] == '\0'))
    return known(PlistFormat::kXml);
  size_t at = 0;
  switch (Classify(characters.text, whole, &at)) {
    case Verdict::kXml:
      return known(PlistFormat::kXml);
    case Verdict::kText:
      return known(PlistFormat::kText);
    case Verdict::kJson:
      if (characters.utf16)
        return unknown(Position(characters.text, at) +
                       ": JSON in UTF-16, which is not read (JSON is UTF-8)");
      return known(PlistFormat::kJson);
    case Verdict::kMore:
      return FormatGuess::kNeedsMore;
    case Verdict::kUnknown:
      break;
  }
  return unknown(Position(characters.text, at) +
                 ": not a property list in XML, binary, JSON or text form: it starts with " +
                 Shown(characters, at));
}

}  // namespace plisted
