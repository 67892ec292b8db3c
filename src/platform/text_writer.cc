#include "platform/text_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/iso_date.h"
#include "platform/text_reader.h"
#include "platform/walk_path.h"

namespace plisted {

namespace {

constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr size_t kIndentStep = 4;
constexpr char kSpaces[kTextMaxIndent * kIndentStep + 1] =
    "                                                                "
    "                                                                "
    "                                                                "
    "                                                                ";
static_assert(sizeof(kSpaces) == kTextMaxIndent * kIndentStep + 1);

// Whether a string must be quoted: it is empty, holds a character an
// unquoted string cannot, or holds //, which a reader could take for the
// start of a comment.
bool NeedsQuotes(std::string_view text) {
  if (text.empty()) return true;
  for (const char c : text)
    if (!IsUnquotedTextCharacter(c)) return true;
  return text.find("//") != std::string_view::npos;
}

// The characters a quoted string cannot hold as they are.
bool NeedsEscape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// One open container: the next child to write and where the children end
// (slots for a dictionary, indices for an array), and the key of the child
// being written, for an error's path.
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  bool dict;
};

class Writer {
 public:
  Writer(const std::function<bool(std::string_view)>* sink, std::string* out, std::string* error)
      : sink_(sink), out_(*out), error_(error) {}

  bool Write(QvTypeRef root) {
    if (!Value(root)) return false;
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      const size_t depth = stack_.size();
      QvTypeRef child = nullptr;
      if (top.dict) {
        QvStringRef key = nullptr;
        while (top.next < top.end && !DictionaryGetSlot(top.container, top.next, &key, &child))
          ++top.next;
        if (top.next < top.end) {
          ++top.next;
          Indent(depth);
          String(StringView(key));
          out_.append(" = ");
        }
      } else if (top.next < top.end) {
        child = QvArrayGetValueAtIndex(top.container, top.next++);
        Indent(depth);
      }
      if (child == nullptr) {
        const bool dict = top.dict;
        stack_.pop_back();
        Indent(depth - 1);
        out_.push_back(dict ? '}' : ')');
        End();
      } else if (!Value(child)) {
        return false;
      }
      if (sink_ != nullptr && out_.size() >= kChunkBytes && !Flush()) return false;
    }
    return sink_ == nullptr || Flush();
  }

 private:
  // Writes value after what its line holds so far: a non-empty container is
  // opened, anything else written whole and its line ended.
  bool Value(QvTypeRef value) {
    if (value == nullptr) return Refuse("value", "it is missing");
    const QvTypeID type = QvGetTypeID(value);
    if (type == QvDictionaryGetTypeID() && QvDictionaryGetCount(value) > 0) {
      out_.append("{\n");
      stack_.push_back({value, 0, DictionarySlotCount(value), true});
      return true;
    }
    if (type == QvArrayGetTypeID() && QvArrayGetCount(value) > 0) {
      out_.append("(\n");
      stack_.push_back({value, 0, QvArrayGetCount(value), false});
      return true;
    }
    if (!Leaf(value, type)) return false;
    End();
    return true;
  }

  // What ends a value's line: ';' in a dictionary, ',' in an array but after
  // its last element.
  void End() {
    if (stack_.empty()) {
      out_.push_back('\n');
    } else if (stack_.back().dict) {
      out_.append(";\n");
    } else {
      out_.append(stack_.back().next < stack_.back().end ? ",\n" : "\n");
    }
  }

  bool Leaf(QvTypeRef value, QvTypeID type) {
    if (type == QvStringGetTypeID()) {
      String(StringView(value));
    } else if (type == QvDictionaryGetTypeID()) {
      out_.append("{}");
    } else if (type == QvArrayGetTypeID()) {
      out_.append("()");
    } else if (type == QvDataGetTypeID()) {
      Data(value);
    } else if (type == QvBooleanGetTypeID()) {
      out_.append(BooleanValue(value) ? "<*BY>" : "<*BN>");
    } else if (type == QvNumberGetTypeID()) {
      Number(value);
    } else if (type == QvDateGetTypeID()) {
      return Date(QvDateGetAbsoluteTime(value));
    } else {
      return Refuse("value", "it is of an unknown kind");
    }
    return true;
  }

  void String(std::string_view text) {
    if (!NeedsQuotes(text)) {
      out_.append(text);
      return;
    }
    out_.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (!NeedsEscape(c)) continue;
      out_.append(text.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"':
          out_.append("\\\"");
          break;
        case '\\':
          out_.append("\\\\");
          break;
        case '\n':
          out_.append("\\n");
          break;
        case '\t':
          out_.append("\\t");
          break;
        default: {
          const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                static_cast<char>('0' + ((c >> 3) & 7)),
                                static_cast<char>('0' + (c & 7))};
          out_.append(octal, sizeof octal);
        }
      }
    }
    out_.append(text.substr(run));
    out_.push_back('"');
  }

  // Lowercase hex, a space after every four bytes but the last.
  void Data(QvDataRef data) {
    static constexpr char kHex[] = "0123456789abcdef";
    const uint8_t* bytes = QvDataGetBytePtr(data);
    const size_t length = static_cast<size_t>(QvDataGetLength(data));
    out_.push_back('<');
    for (size_t i = 0; i < length; ++i) {
      if (i > 0 && i % 4 == 0) out_.push_back(' ');
      const char pair[] = {kHex[bytes[i] >> 4], kHex[bytes[i] & 15]};
      out_.append(pair, 2);
    }
    out_.push_back('>');
  }

  // Integers as they are; reals in the shortest form that reads back equal.
  void Number(QvNumberRef number) {
    char text[64];
    char* end = text;
    switch (QvNumberGetType(number)) {
      case kQvNumberUInt64Type: {
        uint64_t u = 0;
        QvNumberGetValue(number, kQvNumberUInt64Type, &u);
        end = std::to_chars(text, text + sizeof text, u).ptr;
        break;
      }
      case kQvNumberFloat32Type:
      case kQvNumberFloat64Type: {
        out_.append("<*R");
        Real(number);
        out_.push_back('>');
        return;
      }
      default: {
        int64_t i = 0;
        QvNumberGetValue(number, kQvNumberLongLongType, &i);
        end = std::to_chars(text, text + sizeof text, i).ptr;
      }
    }
    out_.append("<*I");
    out_.append(text, static_cast<size_t>(end - text));
    out_.push_back('>');
  }

  void Real(QvNumberRef number) {
    double d = 0;
    QvNumberGetValue(number, kQvNumberFloat64Type, &d);
    if (std::isnan(d)) {
      out_.append("nan");
      return;
    }
    if (std::isinf(d)) {
      out_.append(d > 0 ? "+infinity" : "-infinity");
      return;
    }
    char text[64];
    if (QvNumberGetType(number) == kQvNumberFloat32Type) {
      // The shortest text of the 32-bit value, when read as a 64-bit real
      // (the reader makes every real one), still rounds to it.
      const float f = static_cast<float>(d);
      const char* end = std::to_chars(text, text + sizeof text, f).ptr;
      double back = 0;
      std::from_chars(text, end, back);
      if (static_cast<float>(back) == f) {
        out_.append(text, static_cast<size_t>(end - text));
        return;
      }
    }
    const char* end = std::to_chars(text, text + sizeof text, d).ptr;
    out_.append(text, static_cast<size_t>(end - text));
  }

  // YYYY-MM-DD HH:MM:SS +0000, with the fewest digits of a fraction of a
  // second that read back to the same time when there is one.
  bool Date(QvAbsoluteTime at) {
    if (!std::isfinite(at)) return Refuse("date", "it is not a finite number");
    UtcFields f;
    if (!UtcFromAbsoluteTime(at, &f))
      return Refuse("date", "it is more than 1e14 seconds from 2001-01-01");
    char text[64];
    char* o = text;
    const uint64_t year =
        f.year < 0 ? 0 - static_cast<uint64_t>(f.year) : static_cast<uint64_t>(f.year);
    if (f.year < 0) *o++ = '-';
    for (uint64_t scale = 1000; scale > year && scale > 1; scale /= 10) *o++ = '0';
    o = std::to_chars(o, text + sizeof text, year).ptr;
    const int fields[5] = {f.month, f.day, f.hour, f.minute, f.second};
    const char separators[5] = {'-', '-', ' ', ':', ':'};
    for (int i = 0; i < 5; ++i) {
      *o++ = separators[i];
      *o++ = static_cast<char>('0' + fields[i] / 10);
      *o++ = static_cast<char>('0' + fields[i] % 10);
    }
    out_.append("<*D");
    out_.append(text, static_cast<size_t>(o - text));
    const std::string fraction = SecondFractionDigits(at);
    if (!fraction.empty()) {
      out_.push_back('.');
      out_.append(fraction);
    }
    out_.append(" +0000>");
    return true;
  }

  void Indent(size_t depth) {
    if (depth > kTextMaxIndent) depth = kTextMaxIndent;
    out_.append(kSpaces, depth * kIndentStep);
  }

  bool Flush() {
    if (out_.empty()) return true;
    const bool ok = (*sink_)(out_);
    out_.clear();
    if (!ok && error_ != nullptr) error_->clear();
    return ok;
  }

  bool Refuse(const char* what, const char* why) {
    if (error_ != nullptr)
      *error_ = std::string("the ") + what + " at " +
                WalkPath(std::span<const Frame>(stack_), ":") + " cannot be written: " + why;
    return false;
  }

  const std::function<bool(std::string_view)>* sink_;
  std::string& out_;
  std::string* error_;
  std::vector<Frame> stack_;
};

}  // namespace

bool WriteTextPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                           std::string* error) {
  std::string buffer;
  Writer writer(&sink, &buffer, error);
  return writer.Write(root);
}

bool WriteTextPropertyList(QvTypeRef root, std::string* out, std::string* error) {
  Writer writer(nullptr, out, error);
  return writer.Write(root);
}

}  // namespace plisted
