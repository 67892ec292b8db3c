#include "platform/xml_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/iso_date.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr size_t kChunkBytes = size_t{1} << 20;

constexpr char kTabs[kQvXmlMaxIndent + 1] =
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t"
    "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
static_assert(sizeof(kTabs) == kQvXmlMaxIndent + 1);

// For each byte: 0 when it stands as itself in text, 1 when it is written as
// an entity or a character reference.
struct EscapeTable {
  bool escape[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) escape[c] = c != '\t' && c != '\n';
    escape[static_cast<unsigned char>('&')] = true;
    escape[static_cast<unsigned char>('<')] = true;
    escape[static_cast<unsigned char>('>')] = true;
  }
};
constexpr EscapeTable kEscape;

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// One open container: the next child to write and where the children end
// (slots for a dictionary, indices for an array).
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  size_t depth;
  bool isDict;
};

class Writer {
 public:
  Writer(std::string* out, const std::function<bool(std::string_view)>* sink)
      : out_(*out), sink_(sink) {}

  bool Document(QvTypeRef root);

 private:
  void Indent(size_t depth) {
    out_.append(kTabs, depth < kQvXmlMaxIndent ? depth : kQvXmlMaxIndent);
  }
  void Text(std::string_view text);
  bool Leaf(QvTypeRef value, size_t depth);
  void Data(QvTypeRef data, size_t depth);
  bool Real(QvNumberRef number);
  bool Date(QvDateRef date);
  // Hands the text so far to the sink when there is one and enough piled up.
  // False once the sink has refused a piece; it is not called again.
  bool Flush(bool force) {
    if (failed_) return false;
    if (!sink_ || out_.empty() || (!force && out_.size() < kChunkBytes)) return true;
    failed_ = !(*sink_)(out_);
    out_.clear();
    return !failed_;
  }

  std::string& out_;
  const std::function<bool(std::string_view)>* sink_;
  bool failed_ = false;
  QvTypeID stringType_ = QvStringGetTypeID();
  QvTypeID arrayType_ = QvArrayGetTypeID();
  QvTypeID dictType_ = QvDictionaryGetTypeID();
};

// Copies runs of plain bytes at once; only the few bytes XML cannot carry as
// they are get replaced.
void Writer::Text(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && !kEscape.escape[static_cast<unsigned char>(*p)]) ++p;
    out_.append(run, static_cast<size_t>(p - run));
    if (p == end) break;
    switch (*p) {
      case '&':
        out_.append("&amp;");
        break;
      case '<':
        out_.append("&lt;");
        break;
      case '>':
        out_.append("&gt;");
        break;
      default: {
        char ref[8] = {'&', '#'};
        auto r = std::to_chars(ref + 2, ref + sizeof ref - 1, static_cast<unsigned char>(*p));
        *r.ptr++ = ';';
        out_.append(ref, static_cast<size_t>(r.ptr - ref));
      }
    }
    ++p;
  }
}

// Base64 in lines of at most 76 characters less the indentation's width
// (a tab counting eight), never shorter than 16, in whole groups of four.
void Writer::Data(QvTypeRef data, size_t depth) {
  const uint8_t* bytes = QvDataGetBytePtr(data);
  const size_t length = static_cast<size_t>(QvDataGetLength(data));
  const size_t indent = depth < kQvXmlMaxIndent ? depth : kQvXmlMaxIndent;
  const size_t width = indent * 8 + 16 <= 76 ? 76 - indent * 8 : 16;
  const size_t perLine = width / 4 * 3;
  Indent(depth);
  out_.append("<data>\n");
  // Room for all the lines at once, so a big value does not regrow the text
  // (a streamed document hands it out in pieces instead).
  const size_t lines = (length + perLine - 1) / perLine;
  if (!sink_) out_.reserve(out_.size() + lines * (indent + width + 1) + indent + 8);
  char line[kQvXmlMaxIndent + 80];
  std::memcpy(line, kTabs, indent);
  for (size_t at = 0; at < length; at += perLine) {
    const size_t n = length - at < perLine ? length - at : perLine;
    char* o = line + indent;
    const uint8_t* s = bytes + at;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
      const uint32_t v = uint32_t{s[i]} << 16 | uint32_t{s[i + 1]} << 8 | s[i + 2];
      *o++ = kBase64[v >> 18];
      *o++ = kBase64[(v >> 12) & 63];
      *o++ = kBase64[(v >> 6) & 63];
      *o++ = kBase64[v & 63];
    }
    if (i < n) {
      const uint32_t v = uint32_t{s[i]} << 16 | (i + 1 < n ? uint32_t{s[i + 1]} << 8 : 0);
      *o++ = kBase64[v >> 18];
      *o++ = kBase64[(v >> 12) & 63];
      *o++ = i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
      *o++ = '=';
    }
    *o++ = '\n';
    out_.append(line, static_cast<size_t>(o - line));
    // Only a long data value fills a piece by itself; hand it out as it goes.
    if (sink_ && out_.size() >= kChunkBytes && !Flush(true)) return;
  }
  Indent(depth);
  out_.append("</data>\n");
}

bool Writer::Real(QvNumberRef number) {
  char buf[64];
  double d = 0;
  float f = 0;
  const bool isFloat32 = QvNumberGetType(number) == kQvNumberFloat32Type;
  if (isFloat32) {
    QvNumberGetValue(number, kQvNumberFloat32Type, &f);
    d = f;
  } else {
    QvNumberGetValue(number, kQvNumberFloat64Type, &d);
  }
  out_.append("<real>");
  if (std::isnan(d)) {
    out_.append("nan");
  } else if (std::isinf(d)) {
    out_.append(d > 0 ? "+infinity" : "-infinity");
  } else {
    auto r = isFloat32 ? std::to_chars(buf, buf + sizeof buf, f)
                       : std::to_chars(buf, buf + sizeof buf, d);
    out_.append(buf, static_cast<size_t>(r.ptr - buf));
  }
  out_.append("</real>\n");
  return true;
}

bool Writer::Date(QvDateRef date) {
  QvUTCFields f;
  if (!QvAbsoluteTimeToUTCFields(QvDateGetAbsoluteTime(date), &f)) return false;
  char buf[64];
  char* o = buf;
  uint64_t year = f.year < 0 ? 0 - static_cast<uint64_t>(f.year) : static_cast<uint64_t>(f.year);
  if (f.year < 0) *o++ = '-';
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
  out_.append("<date>");
  out_.append(buf, static_cast<size_t>(o - buf));
  out_.append("</date>\n");
  return true;
}

// Writes a value that is not a non-empty container: its line (or lines, for
// data) at depth. False for a value that cannot be written.
bool Writer::Leaf(QvTypeRef value, size_t depth) {
  const QvTypeID type = QvGetTypeID(value);
  if (type == stringType_) {
    Indent(depth);
    out_.append("<string>");
    Text(QvStringView(value));
    out_.append("</string>\n");
    return true;
  }
  if (type == QvDataGetTypeID()) {
    Data(value, depth);
    return true;
  }
  Indent(depth);
  if (type == arrayType_) {
    out_.append("<array/>\n");
  } else if (type == dictType_) {
    out_.append("<dict/>\n");
  } else if (type == QvBooleanGetTypeID()) {
    out_.append(QvBooleanGetValue(value) ? "<true/>\n" : "<false/>\n");
  } else if (type == QvNumberGetTypeID()) {
    const QvNumberType kind = QvNumberGetType(value);
    if (kind == kQvNumberFloat32Type || kind == kQvNumberFloat64Type) return Real(value);
    char buf[32];
    std::to_chars_result r;
    if (kind == kQvNumberUInt64Type) {
      uint64_t u = 0;
      QvNumberGetValue(value, kQvNumberUInt64Type, &u);
      r = std::to_chars(buf, buf + sizeof buf, u);
    } else {
      int64_t i = 0;
      QvNumberGetValue(value, kQvNumberLongLongType, &i);
      r = std::to_chars(buf, buf + sizeof buf, i);
    }
    out_.append("<integer>");
    out_.append(buf, static_cast<size_t>(r.ptr - buf));
    out_.append("</integer>\n");
  } else if (type == QvDateGetTypeID()) {
    return Date(value);
  } else {
    return false;
  }
  return true;
}

bool Writer::Document(QvTypeRef root) {
  if (!root) return false;
  const std::string_view prologue = QvPropertyListGetPrologue(root);
  if (prologue.empty()) {
    out_.append(kDeclaration);
  } else {
    out_.append(prologue);
  }
  out_.append("<plist version=\"1.0\">\n");

  std::vector<Frame> stack;
  // Opens value at depth: a non-empty container gets its start tag and a
  // frame; anything else is written whole.
  auto open = [&](QvTypeRef value, size_t depth) -> bool {
    const QvTypeID type = QvGetTypeID(value);
    if (type == dictType_ && QvDictionaryGetCount(value) > 0) {
      Indent(depth);
      out_.append("<dict>\n");
      stack.push_back({value, 0, QvDictionaryGetSlotCount(value), depth, true});
      return true;
    }
    if (type == arrayType_ && QvArrayGetCount(value) > 0) {
      Indent(depth);
      out_.append("<array>\n");
      stack.push_back({value, 0, QvArrayGetCount(value), depth, false});
      return true;
    }
    return Leaf(value, depth);
  };

  if (!open(root, 0)) return false;
  while (!stack.empty()) {
    if (!Flush(false)) return false;
    Frame& top = stack.back();
    if (top.next == top.end) {
      Indent(top.depth);
      out_.append(top.isDict ? "</dict>\n" : "</array>\n");
      stack.pop_back();
      continue;
    }
    const size_t depth = top.depth + 1;
    QvTypeRef child = nullptr;
    if (top.isDict) {
      QvStringRef key = nullptr;
      if (!QvDictionaryGetSlot(top.container, top.next++, &key, &child)) continue;
      Indent(depth);
      out_.append("<key>");
      Text(QvStringView(key));
      out_.append("</key>\n");
    } else {
      child = QvArrayGetValueAtIndex(top.container, top.next++);
    }
    // top may move when open pushes; it is not used past this point.
    if (!child || !open(child, depth)) return false;
  }
  out_.append("</plist>\n");
  return Flush(true);
}

}  // namespace

bool WriteXmlPropertyList(QvTypeRef root, std::string* out) {
  Writer writer(out, nullptr);
  return writer.Document(root);
}

bool WriteXmlPropertyListChunked(QvTypeRef root,
                                 const std::function<bool(std::string_view)>& sink) {
  std::string buffer;
  buffer.reserve(kChunkBytes + kChunkBytes / 4);
  Writer writer(&buffer, &sink);
  return writer.Document(root);
}
