/*
 * Turns the text of XML leaf elements into values and decodes the references found in text. Each
 * Parse function works alone on the view it is given, with no state between calls beyond
 * ParseData's constant table. Integers and dates first try a quick form that needs no trimming,
 * then fall back to a fuller reading; reals and data have a single path. On failure each returns
 * false with an offset into its own input, which the parser's ReadLeaf maps back to a document
 * position. AppendReference instead works on raw document bytes, and the parser calls it in the
 * middle of a text to append one character at a time to its buffer.
 */
#include "platform/xml_leaves.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/iso_date.h"
#include "platform/utf.h"
#include "platform/xml_scan.h"

namespace plisted {

namespace {

// Returns false so that a caller can fail with a single return statement. The parsers fail before
// they assign *value, so after a failure there is nothing to release.
bool Wrong(LeafError* error, size_t offset, std::string message) {
  error->offset = offset;
  error->message = std::move(message);
  return false;
}

// Where t (a part of text) starts in text.
size_t OffsetIn(std::string_view text, std::string_view t) {
  // Subtracts pointers, so t must be a view into the bytes of text itself and not into a copy.
  return static_cast<size_t>(t.data() - text.data());
}

}  // namespace

bool ParseInteger(std::string_view text, QvTypeRef* value, LeafError* error) {
  // Most integers are a few decimal digits and nothing else.
  if (!text.empty() && text.size() <= 18) {
    // Eighteen digits give at most 999999999999999999, well below 2^63, so this loop needs no
    // overflow check.
    int64_t v = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
      // Unsigned arithmetic turns characters below '0' into huge numbers, so the one comparison
      // with 9 rejects bytes on both sides of the digits. A sign, white space or "0x" stops the
      // loop and goes to the fuller reading below.
      const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    if (i == text.size()) {
      *value = QvNumberCreate(kQvNumberLongLongType, &v);
      return true;
    }
  }
  const std::string_view t = Trim(text);
  const size_t at = OffsetIn(text, t);
  std::string_view digits = t;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  // A sign was already taken off, so a second one, as in "+-5" or "0x-5", is refused here.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-')
    return Wrong(error, at, "bad integer");
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // Checked before the range, because from_chars passes over all matching digits even when they
  // overflow: twenty nines and an 'x' are a bad integer, twenty nines alone are out of range.
  if (ptr != digits.data() + digits.size()) return Wrong(error, at, "bad integer");
  if (ec == std::errc::result_out_of_range) return Wrong(error, at, "integer out of range");
  if (ec != std::errc()) return Wrong(error, at, "bad integer");
  if (negative) {
    // A negative number may reach 2^63, one more than a positive int64_t. For -9223372036854775808
    // the unsigned subtraction below wraps to 2^63 again, which converts to the smallest int64_t
    // without a signed overflow.
    if (magnitude > uint64_t{1} << 63) return Wrong(error, at, "integer out of range");
    const int64_t v = static_cast<int64_t>(0 - magnitude);
    *value = QvNumberCreate(kQvNumberLongLongType, &v);
  } else if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *value = QvNumberCreate(kQvNumberUInt64Type, &magnitude);
  } else {
    const int64_t v = static_cast<int64_t>(magnitude);
    *value = QvNumberCreate(kQvNumberLongLongType, &v);
  }
  return true;
}

// Takes the sign off first and applies it last, so "-0.0" keeps its negative zero and "-1e999"
// becomes negative infinity. "nan" is compared with the whole trimmed text, so a signed one is
// refused.
__attribute__((noinline)) bool ParseReal(std::string_view text, QvTypeRef* value,
                                         LeafError* error) {
  const std::string_view t = Trim(text);
  const size_t at = OffsetIn(text, t);
  double v;
  std::string_view body = t;
  const bool negative = !body.empty() && body[0] == '-';
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (EqualsNoCase(body, "inf") || EqualsNoCase(body, "infinity")) {
    v = negative ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
  } else if (EqualsNoCase(t, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // from_chars would itself take a '-' or spellings of infinity and NaN. Requiring a digit or a
    // point first keeps out "--5" and "+-5".
    if (body.empty() || !(body[0] == '.' || (body[0] >= '0' && body[0] <= '9')))
      return Wrong(error, at, "bad real");
    auto [ptr, ec] =
        std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    if (ptr != body.data() + body.size()) return Wrong(error, at, "bad real");
    if (ec == std::errc::result_out_of_range) {
      // Too large gives an infinity, too small zero, as other readers do.
      const std::string copy(body);
      // from_chars leaves v unset when out of range, so strtod supplies the result. It needs a
      // terminated string, which a slice of the document is not, hence the copy.
      v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
      return Wrong(error, at, "bad real");
    }
    if (negative) v = -v;
  }
  *value = QvNumberCreate(kQvNumberFloat64Type, &v);
  return true;
}

// The year may have more digits or a leading '-', and the seconds a fraction.
__attribute__((noinline)) bool ParseDate(std::string_view text, QvTypeRef* value,
                                         LeafError* error) {
  // The usual form, YYYY-MM-DDTHH:MM:SSZ and nothing else, read at once.
  if (text.size() == 20) {
    static constexpr char kShape[] = "0000-00-00T00:00:00Z";
    bool usual = true;
    // kShape has fourteen '0' places, so n stays within this array even though a digit is stored
    // before the loop sees that it was wrong.
    int digits[14];
    int n = 0;
    for (size_t i = 0; i < 20 && usual; ++i) {
      if (kShape[i] == '0') {
        const unsigned digit = static_cast<unsigned char>(text[i]) - '0';
        usual = digit <= 9;
        digits[n++] = static_cast<int>(digit);
      } else {
        usual = text[i] == kShape[i];
      }
    }
    if (usual) {
      // Joins two neighbouring digits: for 2024, two(0) is 20 and two(2) is 24, giving 20 * 100 +
      // 24.
      const auto two = [&](int at) { return digits[at] * 10 + digits[at + 1]; };
      const UtcFields fields{two(0) * 100 + two(2), two(4), two(6), two(8), two(10), two(12)};
      QvAbsoluteTime when;
      if (!AbsoluteTimeFromUtc(fields, &when)) return Wrong(error, 0, "impossible date");
      *value = QvDateCreate(when);
      return true;
    }
  }
  const std::string_view t = Trim(text);
  const size_t at = OffsetIn(text, t);
  size_t i = 0;
  // Reads a run of digits at i and moves i past it. It also fails when another digit follows the
  // longest run allowed, so a month written "011" is refused rather than cut to "01".
  auto number = [&](size_t minDigits, size_t maxDigits, int64_t* out) {
    size_t n = 0;
    int64_t v = 0;
    while (i < t.size() && n < maxDigits && t[i] >= '0' && t[i] <= '9') {
      // Only the first 18 digits count: more do not fit, and only the
      // fraction, whose digits are read as text, has more.
      if (n < 18) v = v * 10 + (t[i] - '0');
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
  bool negativeYear = expect('-');
  int64_t year, month, day, hour, minute, second;
  if (!number(4, 12, &year) || !expect('-') || !number(2, 2, &month) || !expect('-') ||
      !number(2, 2, &day) || !expect('T') || !number(2, 2, &hour) || !expect(':') ||
      !number(2, 2, &minute) || !expect(':') || !number(2, 2, &second))
    return Wrong(error, at, "bad date");
  double fraction = 0;
  if (expect('.')) {
    // i is already past the point, so one back includes it: ".25" becomes "0.25" for strtod.
    const size_t fracStart = i - 1;
    int64_t ignored;
    if (!number(1, 64, &ignored)) return Wrong(error, at, "bad date");
    const std::string copy("0" + std::string(t.substr(fracStart, i - fracStart)));
    fraction = std::strtod(copy.c_str(), nullptr);
  }
  // The 'Z' must be the last character of the trimmed text; a date with no zone or with an offset
  // such as "+01:00" is refused.
  if (!expect('Z') || i != t.size()) return Wrong(error, at, "bad date");
  UtcFields fields{negativeYear ? -year : year, static_cast<int>(month),  static_cast<int>(day),
                   static_cast<int>(hour),      static_cast<int>(minute), static_cast<int>(second)};
  QvAbsoluteTime when;
  if (!AbsoluteTimeFromUtc(fields, &when)) return Wrong(error, at, "impossible date");
  *value = QvDateCreate(when + fraction);
  return true;
}

__attribute__((noinline)) bool ParseData(std::string_view text, QvTypeRef* value,
                                         LeafError* error) {
  // Built once, on first use. Values from 0 to 63 are base64 digits, -1 is a bad character, -2
  // white space and -3 padding, so the loop below needs one lookup for each byte.
  static const auto kTable = [] {
    std::array<int8_t, 256> table{};
    table.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    table[' '] = table['\t'] = table['\n'] = table['\r'] = -2;
    table['='] = -3;
    return table;
  }();
  std::string bytes;
  // An upper bound: three bytes for each four characters, plus room for a last partial group.
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int count = 0;    // 6-bit values in the current group
  int padding = 0;  // '=' seen after the group's values
  for (size_t i = 0; i < text.size(); ++i) {
    const int8_t v = kTable[static_cast<unsigned char>(text[i])];
    if (v >= 0) {
      // Once padding is seen no digit may follow, so two padded pieces joined together are
      // refused.
      if (padding) return Wrong(error, i, "misplaced base64 padding");
      group = (group << 6) | static_cast<uint32_t>(v);
      if (++count == 4) {
        // Four values make 24 bits, and the casts keep the low eight of each shift. "TWFu" holds
        // 19, 22, 5 and 46, which gives the bytes of "Man".
        bytes.push_back(static_cast<char>(group >> 16));
        bytes.push_back(static_cast<char>(group >> 8));
        bytes.push_back(static_cast<char>(group));
        group = 0;
        count = 0;
      }
    } else if (v == -2) {
      continue;
    } else if (v == -3) {
      // Padding needs two or three values before it and may only fill the group to four: "TQ=="
      // passes, while "T=" and "TWE==" do not.
      if (count < 2 || count + padding >= 4) return Wrong(error, i, "misplaced base64 padding");
      ++padding;
    } else {
      return Wrong(error, i, "bad base64 character");
    }
  }
  // A single value holds six bits, too few for a byte.
  if (count == 1) return Wrong(error, text.size(), "incomplete base64 group");
  if (count == 2) {
    // Two values are 12 bits: the top eight are the byte and the low four are dropped. Three
    // values, 18 bits, give two bytes and drop two bits in the same way.
    bytes.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    bytes.push_back(static_cast<char>(group >> 10));
    bytes.push_back(static_cast<char>(group >> 2));
  }
  *value = DataFromBuffer(std::move(bytes));
  return true;
}

namespace {

// What may stand in a reference's name (letters, digits and a few marks).
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
         c == '_' || c == '-' || c == '.' || c == ':';
}

// The character reference at p (its '&', followed by "&#"): "&#" and decimal
// digits, or "&#x" and hexadecimal ones, any number of them zeros in front
// as XML allows, then ';'. The value is read from at most eight significant
// digits: more are beyond every code point.
bool AppendCharacterReference(const char* p, const char* end, std::string* out, const char** next,
                              LeafError* error) {
  const char* q = p + 2;
  const bool hex = q < end && *q == 'x';
  if (hex) ++q;
  const auto isDigit = [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  // Kept apart from significant so that "&#;", with no digits at all, can be told from a number
  // made only of zeros.
  const char* digits = q;
  while (q < end && *q == '0') ++q;
  const char* significant = q;
  while (q < end && isDigit(*q)) ++q;
  if (q < end && *q != ';') {
    // Something else: a bad reference if a name's characters run on to a
    // ';', else no reference at all.
    while (q < end && IsNameCharacter(*q)) ++q;
    // The offset of end matters: the parser's Fail takes an error exactly at the window's end as a
    // call for more input, and the text is read again when the window can be refilled.
    if (q >= end) return Wrong(error, static_cast<size_t>(end - p), "unexpected end of input");
    return Wrong(error, 0, *q == ';' ? "bad character reference" : "bare '&' in text");
  }
  if (q >= end) return Wrong(error, static_cast<size_t>(end - p), "unexpected end of input");
  if (q == digits) return Wrong(error, 0, "bad character reference");
  uint32_t cp = 0;
  // Eight digits fit in 32 bits in either base, so from_chars cannot overflow here and its result
  // needs no check.
  if (q - significant > 8) return Wrong(error, 0, "character reference to an invalid code point");
  if (q != significant) std::from_chars(significant, q, cp, hex ? 16 : 10);
  // Surrogates are not characters and have no valid UTF-8 form, so they are refused along with
  // values past the last code point.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return Wrong(error, 0, "character reference to an invalid code point");
  AppendUTF8(out, cp);
  *next = q + 1;
  return true;
}

}  // namespace

// Writes *next only on success. The parser passes its own position as both p and *next, and on
// failure adds the error's offset to that unchanged position.
bool AppendReference(const char* p, const char* end, std::string* out, const char** next,
                     LeafError* error) {
  if (end - p >= 2 && p[1] == '#') return AppendCharacterReference(p, end, out, next, error);
  const char* q = p + 1;
  const char* semi = q;
  while (semi < end && semi - q < 64 && IsNameCharacter(*semi)) ++semi;
  if (semi >= end) return Wrong(error, static_cast<size_t>(end - p), "unexpected end of input");
  // Also reached when 64 name characters pass without a ';', which bounds the search after a stray
  // '&'.
  if (*semi != ';' || semi == q) return Wrong(error, 0, "bare '&' in text");
  const std::string_view body(q, semi - q);
  char c;
  if (body == "lt")
    c = '<';
  else if (body == "gt")
    c = '>';
  else if (body == "amp")
    c = '&';
  else if (body == "quot")
    c = '"';
  else if (body == "apos")
    c = '\'';
  else
    return Wrong(error, 0, "unknown entity" + Quoted(" &", body, ";"));
  out->push_back(c);
  *next = semi + 1;
  return true;
}

}  // namespace plisted
