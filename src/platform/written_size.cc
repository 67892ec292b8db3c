#include "platform/written_size.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace plisted {

namespace {

uint64_t Add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void AddTo(WrittenSize* total, const WrittenSize& part) {
  total->values = Add(total->values, part.values);
  total->bytes = Add(total->bytes, part.bytes);
}

// The fewest bytes a text of this many UTF-8 bytes takes in XML: UTF-16
// carries a three-byte character in two, and escapes only lengthen it.
uint64_t TextBytes(uint64_t utf8) { return utf8 / 3 * 2 + utf8 % 3 * 2 / 3; }

// The kinds, learnt once for a whole measure.
struct Kinds {
  QvTypeID string = QvStringGetTypeID();
  QvTypeID array = QvArrayGetTypeID();
  QvTypeID dictionary = QvDictionaryGetTypeID();
  QvTypeID data = QvDataGetTypeID();
  QvTypeID number = QvNumberGetTypeID();
  QvTypeID date = QvDateGetTypeID();
  bool IsContainer(QvTypeID type) const { return type == array || type == dictionary; }
};

// The shortest element a leaf of this kind can be written as, with its text.
uint64_t LeafBytes(QvTypeRef value, QvTypeID type, const Kinds& kinds) {
  if (type == kinds.string) {
    const uint64_t text = StringView(value).size();
    return text == 0 ? sizeof "<string/>" - 1 : sizeof "<string></string>" - 1 + TextBytes(text);
  }
  if (type == kinds.data) {
    // Base64 without padding: four characters for every three bytes.
    const uint64_t length = static_cast<uint64_t>(QvDataGetLength(value));
    return sizeof "<data></data>" - 1 + length / 3 * 4 + (length % 3 == 0 ? 0 : length % 3 + 1);
  }
  if (type == kinds.number) {
    return QvNumberIsFloatType(value) ? sizeof "<real>0</real>" - 1
                                      : sizeof "<integer>0</integer>" - 1;
  }
  if (type == kinds.date) return sizeof "<date></date>" - 1;
  return sizeof "<true/>" - 1;  // booleans and anything else
}

// One container being measured: the next child to take and the sum so far.
struct Frame {
  QvTypeRef container;
  bool dictionary;
  QvIndex next;
  QvIndex end;
  WrittenSize total;
  bool holdsContainer;
};

// A container of no more children than this, all of them leaves, is measured
// again wherever it stands instead of being remembered: its parents are
// remembered, so it is measured at most once for each entry that holds it.
constexpr QvIndex kRemeasuredChildren = 64;

Frame Open(QvTypeRef container, QvTypeID type, const Kinds& kinds) {
  const bool dictionary = type == kinds.dictionary;
  const QvIndex end = dictionary ? DictionarySlotCount(container) : QvArrayGetCount(container);
  const bool empty = (dictionary ? QvDictionaryGetCount(container) : end) == 0;
  const uint64_t tags = empty        ? sizeof "<dict/>" - 1
                        : dictionary ? sizeof "<dict></dict>" - 1
                                     : sizeof "<array></array>" - 1;
  return Frame{container, dictionary, 0, end, WrittenSize{1, tags}, false};
}

}  // namespace

WrittenSize MeasureWrittenSize(QvTypeRef value) {
  if (value == nullptr) return {};
  const Kinds kinds;
  const QvTypeID type = QvGetTypeID(value);
  if (!kinds.IsContainer(type)) return WrittenSize{1, LeafBytes(value, type, kinds)};
  // The measures of finished containers, so one that is shared is walked once.
  std::unordered_map<QvTypeRef, WrittenSize> measured;
  std::vector<Frame> stack{Open(value, type, kinds)};
  while (true) {
    Frame& frame = stack.back();
    if (frame.next < frame.end) {
      QvTypeRef child = nullptr;
      if (frame.dictionary) {
        QvStringRef key = nullptr;
        if (!DictionaryGetSlot(frame.container, frame.next++, &key, &child)) continue;
        const uint64_t text = StringView(key).size();
        frame.total.bytes = Add(frame.total.bytes, sizeof "<key></key>" - 1 + TextBytes(text));
      } else {
        child = QvArrayGetValueAtIndex(frame.container, frame.next++);
      }
      const QvTypeID childType = QvGetTypeID(child);
      if (!kinds.IsContainer(childType)) {
        AddTo(&frame.total, WrittenSize{1, LeafBytes(child, childType, kinds)});
        continue;
      }
      frame.holdsContainer = true;
      if (auto known = measured.find(child); known != measured.end()) {
        AddTo(&frame.total, known->second);
      } else {
        stack.push_back(
            Open(child, childType, kinds));  // frame is not used again before it is reached anew
      }
      continue;
    }
    const Frame done = frame;
    stack.pop_back();
    if (stack.empty()) return done.total;
    if (done.holdsContainer || done.end > kRemeasuredChildren) {
      measured.emplace(done.container, done.total);
    }
    AddTo(&stack.back().total, done.total);
  }
}

bool FreeBytesFor(const std::string& path, uint64_t* freeBytes) {
  // A save writes beside the file itself, so a symbolic link's target counts.
  std::string dir = path;
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    dir = resolved;
    std::free(resolved);
  }
  const size_t slash = dir.rfind('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) != 0 || fs.f_blocks == 0) return false;  // no figures
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;  // root may use the reserve
  *freeBytes = unit != 0 && blocks > UINT64_MAX / unit ? UINT64_MAX : blocks * unit;
  return true;
}

bool CheckWritable(QvTypeRef root, const std::string& path, std::string* reason) {
  if (root == nullptr) return true;
  const WrittenSize size = MeasureWrittenSize(root);
  if (size.values > kMaxWrittenValues) {
    *reason = "it would be written as more than " + std::to_string(kMaxWrittenValues) +
              " values (a container that several entries share is written out for each)";
    return false;
  }
  uint64_t freeBytes = 0;
  if (FreeBytesFor(path, &freeBytes) && size.bytes > freeBytes) {
    *reason = "it would take at least " + std::to_string(size.bytes) +
              " bytes, and its file system has " + std::to_string(freeBytes) + " free";
    return false;
  }
  return true;
}

}  // namespace plisted
