/*
 * Appends the XML spelling of a single value to the end of the caller's string, leaving what is
 * already there. The functions keep no state between calls; text escaping leans on a helper for
 * characters that need a numeric reference. Numbers are formatted by std::to_chars in a local
 * buffer, so no locale affects them. Only a date can be refused, and that is decided before
 * anything is appended.
 */
#include "platform/xml_spelling.h"

#include <charconv>
#include <cmath>

#include "platform/iso_date.h"

namespace plisted {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// std::to_chars gives hex digits in lower case, so they are raised to upper: 0xE9 becomes "&#xE9;"
// in hex, 13 becomes "&#13;" in decimal.
void AppendReference(std::string* out, uint32_t code, bool hex) {
  char ref[16] = {'&', '#'};
  char* at = ref + 2;
  if (hex) *at++ = 'x';
  char* digits = at;
  at = std::to_chars(at, ref + sizeof ref - 1, code, hex ? 16 : 10).ptr;
  for (char* d = digits; d < at; ++d)
    if (*d >= 'a' && *d <= 'f') *d = static_cast<char>(*d - 'a' + 'A');
  *at++ = ';';
  out->append(ref, static_cast<size_t>(at - ref));
}

}  // namespace

void AppendXmlText(std::string* out, std::string_view text, bool asciiOnly) {
  size_t plain = 0;  // start of the run not yet appended
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A carriage return is escaped because an XML parser would otherwise read it back as a line
    // feed.
    const bool special = c == '&' || c == '<' || c == '>' || (c < 0x20 && c != '\t' && c != '\n');
    if (!special && !(asciiOnly && c >= 0x80)) {
      ++i;
      continue;
    }
    out->append(text.data() + plain, i - plain);
    if (c == '&') {
      out->append("&amp;");
    } else if (c == '<') {
      out->append("&lt;");
    } else if (c == '>') {
      out->append("&gt;");
    } else if (c < 0x80) {
      AppendReference(out, c, false);
    } else {
      // A whole UTF-8 sequence (the text is valid UTF-8) as one reference.
      const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // The mask keeps the lead byte's payload: for C3 A9 n is 2, 0xC3 & 0x1F is 3, and 3 << 6 |
      // 0x29 gives 0xE9.
      uint32_t code = c & (0x7F >> n);
      for (size_t k = 1; k < n && i + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      AppendReference(out, code, true);
      i += n - 1;
    }
    ++i;
    plain = i;
  }
  out->append(text.data() + plain, text.size() - plain);
}

void AppendXmlReal(std::string* out, QvNumberRef number) {
  char buf[64];
  double d = 0;
  float f = 0;
  // A float is formatted as a float: widened to double, 0.1f would come out as
  // 0.10000000149011612.
  const bool isFloat32 = QvNumberGetType(number) == kQvNumberFloat32Type;
  if (isFloat32) {
    QvNumberGetValue(number, kQvNumberFloat32Type, &f);
    d = f;
  } else {
    QvNumberGetValue(number, kQvNumberFloat64Type, &d);
  }
  if (std::isnan(d)) {
    out->append("nan");
  } else if (std::isinf(d)) {
    out->append(d > 0 ? "+infinity" : "-infinity");
  } else {
    auto r = isFloat32 ? std::to_chars(buf, buf + sizeof buf, f)
                       : std::to_chars(buf, buf + sizeof buf, d);
    out->append(buf, static_cast<size_t>(r.ptr - buf));
  }
}

bool AppendXmlDate(std::string* out, QvDateRef date) {
  UtcFields f;
  if (!UtcFromAbsoluteTime(QvDateGetAbsoluteTime(date), &f)) return false;
  char buf[64];
  char* o = buf;
  // Negating in unsigned arithmetic cannot overflow, even for the lowest value.
  uint64_t year = f.year < 0 ? 0 - static_cast<uint64_t>(f.year) : static_cast<uint64_t>(f.year);
  if (f.year < 0) *o++ = '-';
  // Pads to four digits: year 45 gets two zeros, year 0 gets three before its own digit.
  for (uint64_t scale = 1000; scale > year && scale > 1; scale /= 10) *o++ = '0';
  o = std::to_chars(o, buf + sizeof buf, year).ptr;
  const int rest[5] = {f.month, f.day, f.hour, f.minute, f.second};
  const char sep[5] = {'-', '-', 'T', ':', ':'};
  for (int i = 0; i < 5; ++i) {
    *o++ = sep[i];
    *o++ = static_cast<char>('0' + rest[i] / 10);
    *o++ = static_cast<char>('0' + rest[i] % 10);
  }
  *o++ = 'Z';
  out->append(buf, static_cast<size_t>(o - buf));
  return true;
}

void AppendBase64Lines(std::string* out, const uint8_t* bytes, size_t length, size_t perLine,
                       std::string_view lineStart, std::string_view lineEnd) {
  // 76 characters hold 57 bytes. perLine must be at least 4, or the loop would not advance.
  const size_t bytesPerLine = perLine / 4 * 3;
  for (size_t at = 0; at < length; at += bytesPerLine) {
    const size_t n = length - at < bytesPerLine ? length - at : bytesPerLine;
    out->append(lineStart);
    const uint8_t* s = bytes + at;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      const uint32_t v = uint32_t{s[i]} << 16 | uint32_t{s[i + 1]} << 8 | s[i + 2];
      const char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63], kBase64[(v >> 6) & 63],
                            kBase64[v & 63]};
      out->append(quad, 4);
    }
    if (i < n) {
      // One byte left gives two characters and two '=', so 0x4D becomes TQ==; two bytes left give
      // three and one.
      const uint32_t v = uint32_t{s[i]} << 16 | (i + 1 < n ? uint32_t{s[i + 1]} << 8 : 0);
      const char quad[4] = {kBase64[v >> 18], kBase64[(v >> 12) & 63],
                            i + 1 < n ? kBase64[(v >> 6) & 63] : '=', '='};
      out->append(quad, 4);
    }
    out->append(lineEnd);
  }
}

}  // namespace plisted
