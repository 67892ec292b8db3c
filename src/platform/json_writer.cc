// Writer of JSON property lists. The tree is walked twice with an explicit
// stack: once to find a value without a JSON form (so that a refusal comes
// before any text and costs no buffer as big as the document), then to make
// the text, handed out whenever a megabyte of it is ready.
#include "platform/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <vector>

#include "platform/walk_path.h"

namespace plisted {

namespace {

constexpr size_t kPieceBytes = size_t{1} << 20;

constexpr char kSpaces[2 * kJsonMaxIndent + 1] =
    "                                                                "
    "                                                                ";
static_assert(sizeof(kSpaces) == 2 * kJsonMaxIndent + 1);

// For each byte, what stands for it inside a JSON string: length 0 when it
// stands as itself.
struct EscapeTable {
  char text[256][6] = {};
  unsigned char length[256] = {};
  constexpr EscapeTable() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int c = 0; c < 0x20; ++c) Set(c, {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}, 6);
    Set('"', {'\\', '"'}, 2);
    Set('\\', {'\\', '\\'}, 2);
    Set('\b', {'\\', 'b'}, 2);
    Set('\f', {'\\', 'f'}, 2);
    Set('\n', {'\\', 'n'}, 2);
    Set('\r', {'\\', 'r'}, 2);
    Set('\t', {'\\', 't'}, 2);
  }
  constexpr void Set(int c, std::array<char, 6> escape, unsigned char n) {
    for (int k = 0; k < 6; ++k) text[c][k] = escape[k];
    length[c] = n;
  }
};
constexpr EscapeTable kEscape;

// One open container: the next child position and where the positions end
// (slots for a dictionary, indices for an array).
struct Frame {
  QvTypeRef container;
  QvIndex next;
  QvIndex end;
  bool dict;
  bool wroteOne = false;
};

Frame FrameOf(QvTypeRef container, bool dict) {
  return {container, 0, dict ? DictionarySlotCount(container) : QvArrayGetCount(container), dict};
}

// The next child of frame (borrowed) and its key (null in an array), or
// false when none is left; frame.next moves past it.
bool NextChild(Frame& frame, QvStringRef* key, QvTypeRef* child) {
  *key = nullptr;
  while (frame.next < frame.end) {
    const QvIndex at = frame.next++;
    if (!frame.dict) {
      *child = QvArrayGetValueAtIndex(frame.container, at);
      return true;
    }
    if (DictionaryGetSlot(frame.container, at, key, child)) return true;
  }
  return false;
}

// What keeps a leaf out of JSON, as the start of a message ("the date"), or
// null when it has a JSON form. *tail is the rest of the message.
const char* Unwritable(QvTypeRef value, const char** tail) {
  static constexpr char kNoForm[] = " has no JSON form";
  const QvTypeID type = QvGetTypeID(value);
  *tail = kNoForm;
  if (type == QvStringGetTypeID() || type == QvBooleanGetTypeID()) return nullptr;
  if (type == QvDateGetTypeID()) return "the date";
  if (type == QvDataGetTypeID()) return "the data";
  if (type != QvNumberGetTypeID()) return "the value of an unknown kind";
  if (!QvNumberIsFloatType(value)) return nullptr;
  double d = 0;
  QvNumberGetValue(value, kQvNumberFloat64Type, &d);
  if (std::isfinite(d)) return nullptr;
  *tail = std::isnan(d) ? " is not a number, which JSON cannot hold"
                        : " is infinite, which JSON cannot hold";
  return "the real";
}

bool IsContainer(QvTypeRef value, bool* dict) {
  const QvTypeID type = QvGetTypeID(value);
  *dict = type == QvDictionaryGetTypeID();
  return *dict || type == QvArrayGetTypeID();
}

// Appends a real in the shortest form that reads back as the same value of
// its kind, laid out as common JSON writers lay it out: plain digits with a
// fraction (at least ".0") for exponents from -4 to 15, else d.ddde+XX.
template <typename Float>
void AppendReal(std::string* out, Float value) {
  char sci[64];
  char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<size_t>(end - sci)));
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
  if (exponent < -4 || exponent >= 16) {
    out->append(sci, end);
    return;
  }
  const char* p = sci;
  if (*p == '-') out->push_back(*p++);
  char digits[32];
  size_t count = 0;
  for (; p < e; ++p)
    if (*p != '.') digits[count++] = *p;
  // The point goes after the first exponent + 1 digits.
  if (exponent < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exponent - 1), '0');
    out->append(digits, count);
    return;
  }
  const size_t point = static_cast<size_t>(exponent) + 1;
  if (point >= count) {
    out->append(digits, count);
    out->append(point - count, '0');
    out->append(".0");
    return;
  }
  out->append(digits, point);
  out->push_back('.');
  out->append(digits + point, count - point);
}

class Writer {
 public:
  Writer(std::string* out, const std::function<bool(std::string_view)>* sink)
      : out_(*out), sink_(sink) {}

  bool Write(QvTypeRef root, std::string* error) {
    Value(root);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      QvStringRef key;
      QvTypeRef child;
      if (!NextChild(top, &key, &child)) {
        const bool dict = top.dict;
        stack_.pop_back();
        out_.push_back('\n');
        Indent(stack_.size());
        out_.push_back(dict ? '}' : ']');
        continue;
      }
      if (top.wroteOne) out_.push_back(',');
      top.wroteOne = true;
      out_.push_back('\n');
      Indent(stack_.size());
      if (key != nullptr) {
        String(StringView(key));
        out_.append(": ");
      }
      Value(child);
      if (sink_ != nullptr && out_.size() >= kPieceBytes && !Hand(error)) return false;
    }
    out_.push_back('\n');
    return sink_ == nullptr || Hand(error);
  }

 private:
  bool Hand(std::string* error) {
    if (!(*sink_)(out_)) {
      if (error != nullptr) *error = "the output stopped taking the text";
      return false;
    }
    out_.clear();
    return true;
  }

  void Indent(size_t depth) { out_.append(kSpaces, 2 * std::min(depth, kJsonMaxIndent)); }

  // A leaf, an empty container, or the start of a container (pushed).
  void Value(QvTypeRef value) {
    bool dict;
    if (IsContainer(value, &dict)) {
      const Frame frame = FrameOf(value, dict);
      if ((dict ? QvDictionaryGetCount(value) : frame.end) == 0) {
        out_.append(dict ? "{}" : "[]");
        return;
      }
      out_.push_back(dict ? '{' : '[');
      stack_.push_back(frame);
      return;
    }
    const QvTypeID type = QvGetTypeID(value);
    if (type == QvStringGetTypeID()) {
      String(StringView(value));
    } else if (type == QvBooleanGetTypeID()) {
      out_.append(BooleanValue(value) ? "true" : "false");
    } else {
      Number(value);
    }
  }

  void Number(QvNumberRef number) {
    char digits[24];
    switch (QvNumberGetType(number)) {
      case kQvNumberFloat32Type: {
        float f = 0;
        QvNumberGetValue(number, kQvNumberFloat32Type, &f);
        AppendReal(&out_, f);
        return;
      }
      case kQvNumberFloat64Type: {
        double d = 0;
        QvNumberGetValue(number, kQvNumberFloat64Type, &d);
        AppendReal(&out_, d);
        return;
      }
      case kQvNumberUInt64Type: {
        uint64_t u = 0;
        QvNumberGetValue(number, kQvNumberUInt64Type, &u);
        out_.append(digits, static_cast<size_t>(
                                std::to_chars(digits, digits + sizeof digits, u).ptr - digits));
        return;
      }
      case kQvNumberLongLongType:
        break;
    }
    int64_t i = 0;
    QvNumberGetValue(number, kQvNumberLongLongType, &i);
    out_.append(digits,
                static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, i).ptr - digits));
  }

  void String(std::string_view text) {
    out_.push_back('"');
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (kEscape.length[c] == 0) continue;
      out_.append(text.data() + run, i - run);
      out_.append(kEscape.text[c], kEscape.length[c]);
      run = i + 1;
    }
    out_.append(text.data() + run, text.size() - run);
    out_.push_back('"');
  }

  std::string& out_;
  const std::function<bool(std::string_view)>* sink_;
  std::vector<Frame> stack_;
};

}  // namespace

bool CheckJsonWritable(QvTypeRef root, std::string* error) {
  std::vector<Frame> frames;
  QvTypeRef value = root;
  while (true) {
    bool dict;
    if (IsContainer(value, &dict)) {
      frames.push_back(FrameOf(value, dict));
    } else {
      const char* tail;
      if (const char* what = Unwritable(value, &tail)) {
        if (error != nullptr)
          *error = what + (" at " + WalkPath(std::span<const Frame>(frames), ":")) + tail;
        return false;
      }
    }
    QvStringRef key;
    while (!frames.empty() && !NextChild(frames.back(), &key, &value)) frames.pop_back();
    if (frames.empty()) return true;
  }
}

bool WriteJsonPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                           std::string* error) {
  if (!CheckJsonWritable(root, error)) return false;
  std::string piece;
  piece.reserve(kPieceBytes + kPieceBytes / 8);
  Writer writer(&piece, &sink);
  return writer.Write(root, error);
}

bool WriteJsonPropertyList(QvTypeRef root, std::string* out, std::string* error) {
  if (!CheckJsonWritable(root, error)) return false;
  Writer writer(out, nullptr);
  return writer.Write(root, error);
}

}  // namespace plisted
