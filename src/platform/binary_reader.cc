// Reader of the binary property-list format. The file is a header, the
// objects, an offset table giving each object's position and a 32-byte
// trailer describing the table. Containers are read with an explicit stack of
// open containers, so nesting is limited by memory only.
#include "platform/binary_reader.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/iso_date.h"
#include "platform/key_table.h"
#include "platform/threads.h"
#include "platform/utf.h"
#include "platform/value_arena.h"

namespace plisted {

namespace {

constexpr char kMagic[] = "bplist00";
constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;
// Keys of a dictionary's first this many pairs are shared with equal keys.
constexpr uint64_t kSharedKeysUpTo = 64;
// A string, data or key object whose contents take at least this many bytes
// of the file is read once and its value shared by every reference to it
// (leaves are never changed in place). Shorter ones are copied for each.
constexpr uint64_t kSharedLeafBytes = 64;
// The tree may hold at most this many values, and copies of leaves whose
// contents take this many bytes of the file (a shared leaf counts once), per
// byte of the file, and a few more. Real files hold about one value for
// every ten bytes and two bytes of text for every one. A copy takes less
// than kSharedLeafBytes and its reference at least one byte, so references
// to leaves never pass the byte limit: only containers referred to again and
// again, which are copied too, can.
constexpr uint64_t kValuesPerFileByte = 16;
constexpr uint64_t kValuesBeyond = 1000;
constexpr uint64_t kTextBytesPerFileByte = kSharedLeafBytes;
constexpr uint64_t kTextBytesBeyond = 1 << 16;

// One container whose children are being read; they wait on the reader's
// entries (from base on) until the container is made from them at its end.
struct Frame {
  size_t base;
  uint64_t object;
  uint64_t refs;    // byte offset of the first reference
  uint64_t count;   // entries (pairs for a dictionary)
  uint64_t next;    // next entry to read
  uint64_t end;     // where reading its entries stops: count, or a part's end
  uint64_t split;   // where the parts read by other readers begin (else kNoSplit)
  QvStringRef key;  // key of the entry being read (owned until it goes into the entries)
  bool dict;
  // Its entries came from several readers, whose equal keys are not one
  // value: a repeated key is found by text.
  bool mixed = false;
};

constexpr uint64_t kNoSplit = UINT64_MAX;

// Where an object's contents start and how long they are.
struct Contents {
  uint64_t start;
  uint64_t length;
};

std::string Hex(unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%02x", value);
  return buffer;
}

const char* KindName(uint8_t marker) {
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x08 || marker == 0x09) return "a boolean";
      if (marker == 0x00) return "a null object";
      if (marker == 0x0F) return "a fill byte";
      return "an unknown object";
    case 0x1:
      return "an integer";
    case 0x2:
      return "a real";
    case 0x3:
      return marker == 0x33 ? "a date" : "an unknown object";
    case 0x4:
      return "a data object";
    case 0x5:
    case 0x6:
      return "a string";
    case 0x8:
      return "a UID";
    case 0xA:
      return "an array";
    case 0xB:
      return "an ordered set";
    case 0xC:
      return "a set";
    case 0xD:
      return "a dictionary";
    default:
      return "an unknown object";
  }
}

class Reader;

// Some entries of a big container, read by a reader of their own on a
// thread of its own, for the document's reader to take over. Both fields
// but the thread are the part's thread's until it has been joined.
struct Part {
  std::unique_ptr<Reader> reader;
  bool read = false;  // its entries were read whole
  std::thread thread;
};

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t length, std::string* error, unsigned threads = 1,
         uint64_t minSplit = 4096)
      : bytes_(bytes), length_(length), error_(error), threads_(threads), minSplit_(minSplit) {}
  // A reader of entries from..to of the container frame describes, which the
  // reader main has open; it stops at to. Its errors are its own.
  Reader(const Reader& main, const Frame& frame, uint64_t from, uint64_t to)
      : bytes_(main.bytes_),
        length_(main.length_),
        error_(&ownError_),
        threads_(1),
        minSplit_(main.minSplit_),
        trailer_(main.trailer_),
        offsetSize_(main.offsetSize_),
        refSize_(main.refSize_),
        objectCount_(main.objectCount_),
        topObject_(main.topObject_),
        tableOffset_(main.tableOffset_),
        budget_(main.budget_ - main.made_),
        byteBudget_(main.byteBudget_ - main.copied_),
        onPath_(main.onPath_) {
    Frame bottom = frame;
    bottom.base = 0;
    bottom.next = from;
    bottom.end = to;
    bottom.split = kNoSplit;
    stack_.push_back(bottom);
    inPart_ = true;
  }

  ~Reader() {
    StopParts();
    for (const Frame& frame : stack_) QvRelease(frame.key);
    for (const Pair& entry : entries_) {
      QvRelease(entry.key);
      QvRelease(entry.value);
    }
  }

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  QvTypeRef Read() {
    if (!ReadTrailer()) return nullptr;
    onPath_.assign((objectCount_ + 63) / 64, 0);
    budget_ = kValuesPerFileByte * length_ + kValuesBeyond;
    byteBudget_ = kTextBytesPerFileByte * length_ + kTextBytesBeyond;

    QvTypeRef result = nullptr;
    if (!Visit(topObject_, &result)) return nullptr;
    if (!Walk(&result)) return nullptr;
    return result;
  }

  // A part's reader: reads its entries; false after an error.
  bool ReadPart() {
    QvTypeRef none = nullptr;
    return Walk(&none);
  }

 private:
  // Reads the entries of the open containers until the stack is empty (the
  // root then goes to *result) or, for a part, until its end.
  bool Walk(QvTypeRef* result) {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.split) [[unlikely]] {
        TakeParts(frame);
        continue;
      }
      if (frame.next == frame.end) {
        if (inPart_ && stack_.size() == 1) return true;  // a part's end
        QvTypeRef done = Make(frame);
        SetOnPath(frame.object, false);
        stack_.pop_back();
        if (stack_.empty()) {
          *result = done;
        } else {
          Attach(stack_.back(), done);
        }
        continue;
      }
      // frame stays valid until Visit pushes the next container.
      uint64_t entry = frame.next++;
      uint64_t at = frame.refs + entry * refSize_;
      if (frame.dict) {
        uint64_t keyObject = Ref(at);
        if (!CheckRef(at, frame.object, keyObject)) return false;
        // The keys of a dictionary past its first few pairs are mostly its
        // own (ids, names): sharing them would only fill the cache.
        frame.key = Key(at, frame.object, entry, keyObject, entry < kSharedKeysUpTo);
        if (!frame.key) return false;
        at += frame.count * refSize_;
      }
      uint64_t parent = frame.object;
      uint64_t child = Ref(at);
      if (!CheckRef(at, parent, child)) return false;
      if (OnPath(child)) {
        return Refuse(at, parent,
                      "reference to object " + std::to_string(child) +
                          " leads back to a container that holds it");
      }
      QvTypeRef leaf = nullptr;
      if (!Visit(child, &leaf)) return false;
      if (leaf) Attach(stack_.back(), leaf);
    }
    return true;
  }

  // ---- sharing out a big container ----
  // Starts readers for the entries of the container just opened from its
  // split on, when it is big and no other container is shared out now.
  // Each part's reader gets a copy of what it needs of this one's state;
  // the file's bytes are only read, by every thread.
  // A part that cannot be given its memory or its thread is never read, and
  // so never used: this reader reads its entries itself.
  void StartParts(Frame& frame) {
    if (threads_ < 2 || !parts_.empty() || frame.count < minSplit_) return;
    const uint64_t share = frame.count / threads_;
    if (share == 0) return;
    frame.split = share;
    sharedOut_ = true;
    for (unsigned k = 1; k < threads_; ++k) {
      const uint64_t to = k + 1 == threads_ ? frame.count : share * (k + 1);
      try {
        parts_.reserve(threads_ - 1);
        auto part = std::make_unique<Part>();
        part->reader = std::make_unique<Reader>(*this, frame, share * k, to);
        Part* p = part.get();
        parts_.push_back(std::move(part));
        p->thread = StartThread([p] {
          const ValueArenaScope arena;
          try {
            p->read = p->reader->ReadPart();
          } catch (const std::bad_alloc&) {
            // Not used: this reader meets the shortage itself.
          }
        });
      } catch (const std::system_error&) {
        partsMissing_ = true;  // no more threads
        break;
      } catch (const std::bad_alloc&) {
        partsMissing_ = true;
        break;
      }
    }
  }

 public:
  // Whether a container's children were shared out among threads.
  bool sharedOut() const { return sharedOut_; }

 private:
  // At the split of the container shared out: takes the parts over when
  // every one was read whole and the tree stays within its budget; else
  // reads on itself, so that the error is the one reading in order meets.
  void TakeParts(Frame& frame) {
    frame.split = kNoSplit;
    bool all = !partsMissing_;
    partsMissing_ = false;
    uint64_t made = 0, copied = 0;
    for (auto& part : parts_) {
      if (part->thread.joinable()) part->thread.join();
      all = all && part->read;
      made += part->reader->made_;
      copied += part->reader->copied_;
    }
    if (all && made <= budget_ - made_ && copied <= byteBudget_ - copied_) {
      for (auto& part : parts_) {
        std::vector<Pair>& taken = part->reader->entries_;
        entries_.insert(entries_.end(), taken.begin(), taken.end());
        taken.clear();
      }
      made_ += made;
      copied_ += copied;
      frame.next = frame.count;
      frame.mixed = true;
    }
    parts_.clear();
  }

  void StopParts() {
    for (auto& part : parts_)
      if (part->thread.joinable()) part->thread.join();
    parts_.clear();
  }

  // ---- errors ----
  std::nullptr_t FailAt(uint64_t at, std::string_view what, const std::string& wrong) {
    if (error_) {
      *error_ = "at byte " + std::to_string(at) + " while reading ";
      error_->append(what);
      *error_ += ": " + wrong;
    }
    return nullptr;
  }
  std::nullptr_t Fail(uint64_t at, uint64_t object, const std::string& wrong) {
    return FailAt(at, "object " + std::to_string(object), wrong);
  }
  bool Refuse(uint64_t at, uint64_t object, const std::string& wrong) {
    Fail(at, object, wrong);
    return false;
  }

  // ---- raw big-endian fields ----
  uint64_t Unsigned(uint64_t at, unsigned size) const {
    const uint8_t* p = bytes_ + at;
    // The usual sizes in one load each.
    switch (size) {
      case 1:
        return *p;
      case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return FromBigEndian(v);
      }
      case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return FromBigEndian(v);
      }
      case 8: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return FromBigEndian(v);
      }
      default: {
        uint64_t value = 0;
        for (unsigned i = 0; i < size; ++i) value = (value << 8) | p[i];
        return value;
      }
    }
  }
  template <typename T>
  static T FromBigEndian(T v) {
    if constexpr (std::endian::native == std::endian::big) return v;
    if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
    if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
    return __builtin_bswap64(v);
  }
  uint64_t Ref(uint64_t at) const { return Unsigned(at, refSize_); }

  bool ReadTrailer() {
    if (length_ < kHeaderSize || std::memcmp(bytes_, kMagic, kHeaderSize) != 0) {
      FailAt(0, "the header", "not a binary property list");
      return false;
    }
    if (length_ < kHeaderSize + kTrailerSize) {
      FailAt(kHeaderSize, "the trailer",
             "a file of " + std::to_string(length_) + " bytes is too short to hold the trailer");
      return false;
    }
    trailer_ = length_ - kTrailerSize;
    offsetSize_ = bytes_[trailer_ + 6];
    refSize_ = bytes_[trailer_ + 7];
    objectCount_ = Unsigned(trailer_ + 8, 8);
    topObject_ = Unsigned(trailer_ + 16, 8);
    tableOffset_ = Unsigned(trailer_ + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8) {
      FailAt(trailer_ + 6, "the trailer",
             "offset size " + std::to_string(offsetSize_) + " is not between 1 and 8");
      return false;
    }
    if (refSize_ < 1 || refSize_ > 8) {
      FailAt(trailer_ + 7, "the trailer",
             "object reference size " + std::to_string(refSize_) + " is not between 1 and 8");
      return false;
    }
    if (objectCount_ == 0) {
      FailAt(trailer_ + 8, "the trailer", "the object count is 0");
      return false;
    }
    if (topObject_ >= objectCount_) {
      FailAt(trailer_ + 16, "the trailer",
             "top object " + std::to_string(topObject_) + " is not below the object count " +
                 std::to_string(objectCount_));
      return false;
    }
    if (tableOffset_ < kHeaderSize) {
      FailAt(trailer_ + 24, "the trailer",
             "offset table offset " + std::to_string(tableOffset_) + " is inside the header");
      return false;
    }
    if (tableOffset_ > trailer_ || objectCount_ > (trailer_ - tableOffset_) / offsetSize_) {
      FailAt(trailer_ + 24, "the trailer",
             "an offset table at byte " + std::to_string(tableOffset_) + " with " +
                 std::to_string(objectCount_) + " entries of size " + std::to_string(offsetSize_) +
                 " runs past the trailer");
      return false;
    }
    return true;
  }

  // The position of an object, checked against the object area.
  bool Offset(uint64_t object, uint64_t* offset) {
    uint64_t at = tableOffset_ + object * offsetSize_;
    uint64_t value = Unsigned(at, offsetSize_);
    if (value >= length_) {
      FailAt(at, "the offset table",
             "offset " + std::to_string(value) + " is past the end of the file");
      return false;
    }
    if (value >= tableOffset_) {
      FailAt(at, "the offset table",
             "offset " + std::to_string(value) + " is not before the offset table");
      return false;
    }
    if (value < kHeaderSize) {
      FailAt(at, "the offset table", "offset " + std::to_string(value) + " is inside the header");
      return false;
    }
    *offset = value;
    return true;
  }

  bool CheckRef(uint64_t at, uint64_t object, uint64_t ref) {
    if (ref < objectCount_) return true;
    Fail(at, object,
         "reference " + std::to_string(ref) + " is not below the object count " +
             std::to_string(objectCount_));
    return false;
  }

  bool Spend(uint64_t at, uint64_t object) {
    if (++made_ <= budget_) return true;
    Fail(at, object,
         "the tree would hold more than " + std::to_string(budget_) +
             " values, too many for a file of " + std::to_string(length_) + " bytes");
    return false;
  }
  // Counts the bytes of the file that object's contents take, copied (at
  // its offset).
  bool SpendBytes(uint64_t at, uint64_t object, uint64_t bytes) {
    copied_ += bytes;
    if (copied_ <= byteBudget_) [[likely]]
      return true;
    return RefuseBytes(at, object);
  }
  __attribute__((noinline, cold)) bool RefuseBytes(uint64_t at, uint64_t object) {
    return Refuse(at, object,
                  "the tree would hold more than " + std::to_string(byteBudget_) +
                      " bytes of text and data, too much for a file of " + std::to_string(length_) +
                      " bytes");
  }

  // The element count of the object at offset, from its marker's low nibble
  // or, when that is 0xF, from the integer that follows; *start is where the
  // contents begin. unit is the size of one element, checked against the file.
  bool Length(uint64_t offset, uint64_t object, uint64_t unit, Contents* contents) {
    uint64_t count = bytes_[offset] & 0x0F;
    uint64_t start = offset + 1;
    if (count == 0x0F) {
      if (start >= tableOffset_) {
        Fail(start, object, "the length runs past the end of the objects");
        return false;
      }
      uint8_t marker = bytes_[start];
      if ((marker >> 4) != 0x1) {
        Fail(start, object, "length marker " + Hex(marker) + " is not an integer");
        return false;
      }
      unsigned size = 1u << (marker & 0x0F);
      if (size > 8) {
        Fail(start, object, "a length of " + std::to_string(size) + " bytes is not supported");
        return false;
      }
      if (size > tableOffset_ - start - 1) {
        Fail(start, object, "the length runs past the end of the objects");
        return false;
      }
      count = Unsigned(start + 1, size);
      if (size == 8 && (count >> 63)) {
        Fail(start, object, "the length is negative");
        return false;
      }
      start += 1 + size;
    }
    if (count > (tableOffset_ - start) / unit) {
      Fail(start, object,
           "contents of " + std::to_string(count) + " entries of size " + std::to_string(unit) +
               " run past the end of the objects");
      return false;
    }
    *contents = {start, count};
    return true;
  }

  // Fixed-size contents right after the marker.
  bool Fixed(uint64_t offset, uint64_t object, uint64_t size) {
    if (size <= tableOffset_ - offset - 1) return true;
    Fail(offset + 1, object,
         "a value of " + std::to_string(size) + " bytes runs past the end of the objects");
    return false;
  }

  QvTypeRef Integer(uint64_t offset, uint64_t object) {
    uint64_t size = uint64_t{1} << (bytes_[offset] & 0x0F);
    if (size > 16) {
      return Fail(offset, object,
                  "an integer of " + std::to_string(size) + " bytes is not supported");
    }
    if (!Fixed(offset, object, size)) return nullptr;
    uint64_t at = offset + 1;
    if (size == 16) {
      uint64_t high = Unsigned(at, 8);
      uint64_t low = Unsigned(at + 8, 8);
      if (high == 0) return UnsignedNumber(low);
      if (high == ~uint64_t{0} && (low >> 63)) return SignedNumber(static_cast<int64_t>(low));
      return Fail(offset, object, "a 16-byte integer is out of range");
    }
    uint64_t raw = Unsigned(at, static_cast<unsigned>(size));
    if (size == 8) return SignedNumber(static_cast<int64_t>(raw));
    return UnsignedNumber(raw);
  }
  static QvTypeRef SignedNumber(int64_t value) {
    return QvNumberCreate(kQvNumberLongLongType, &value);
  }
  static QvTypeRef UnsignedNumber(uint64_t value) {
    if (value > static_cast<uint64_t>(INT64_MAX))
      return QvNumberCreate(kQvNumberUInt64Type, &value);
    int64_t small = static_cast<int64_t>(value);
    return QvNumberCreate(kQvNumberLongLongType, &small);
  }

  double Double(uint64_t at) const {
    uint64_t raw = Unsigned(at, 8);
    double value;
    std::memcpy(&value, &raw, sizeof value);
    return value;
  }

  QvTypeRef Real(uint64_t offset, uint64_t object) {
    uint64_t size = uint64_t{1} << (bytes_[offset] & 0x0F);
    if (size != 4 && size != 8) {
      return Fail(offset, object, "a real of " + std::to_string(size) + " bytes is not supported");
    }
    if (!Fixed(offset, object, size)) return nullptr;
    if (size == 4) {
      uint32_t raw = static_cast<uint32_t>(Unsigned(offset + 1, 4));
      float value;
      std::memcpy(&value, &raw, sizeof value);
      return QvNumberCreate(kQvNumberFloat32Type, &value);
    }
    double value = Double(offset + 1);
    return QvNumberCreate(kQvNumberFloat64Type, &value);
  }

  QvTypeRef Date(uint64_t offset, uint64_t object) {
    if (!Fixed(offset, object, 8)) return nullptr;
    double at = Double(offset + 1);
    if (!std::isfinite(at)) return Fail(offset, object, "the date is not a finite number");
    static_assert(kMaxDateDistance == 1e14, "the message below names the limit");
    if (std::fabs(at) > kMaxDateDistance) {
      char text[64];
      std::snprintf(text, sizeof text, "%g", at);
      return Fail(offset, object,
                  std::string("the date ") + text + " is more than 1e14 seconds from 2001-01-01");
    }
    return QvDateCreate(at);
  }

  // Where the contents of the string or data object at offset lie (a
  // UTF-16 string's length counts its units); false after an error.
  bool TextContents(uint64_t offset, uint64_t object, Contents* contents) {
    return Length(offset, object, (bytes_[offset] >> 4) == 0x6 ? 2 : 1, contents);
  }

  // Decodes the string object at offset, whose contents are where
  // TextContents says, into text_ (valid UTF-8); false after an error.
  bool StringText(uint64_t offset, uint64_t object, const Contents& contents) {
    text_.clear();
    if ((bytes_[offset] >> 4) == 0x5) {
      const uint8_t* p = bytes_ + contents.start;
      if (const uint8_t* bad = FindNonASCII(p, p + contents.length)) {
        Fail(contents.start + static_cast<uint64_t>(bad - p), object,
             "byte " + Hex(*bad) + " in an ASCII string is not ASCII");
        return false;
      }
      text_.assign(reinterpret_cast<const char*>(p), contents.length);
      return true;
    }
    size_t stoppedAt = 0;
    if (AppendUTF16AsUTF8(bytes_ + contents.start, 2 * contents.length, true, &text_, &stoppedAt) !=
        UTF16Status::kDone) {
      // A high surrogate at the end lacks its other half as much as one
      // before any other unit.
      const uint64_t at = contents.start + stoppedAt;
      Fail(at, object,
           "unpaired surrogate " + Hex(static_cast<unsigned>(Unsigned(at, 2))) +
               " in a UTF-16 string");
      return false;
    }
    return true;
  }

  bool OnPath(uint64_t object) const { return (onPath_[object / 64] >> (object % 64)) & 1; }
  void SetOnPath(uint64_t object, bool on) {
    const uint64_t bit = uint64_t{1} << (object % 64);
    onPath_[object / 64] = on ? onPath_[object / 64] | bit : onPath_[object / 64] & ~bit;
  }

  // The bytes of the file that contents (TextContents') of the object at
  // offset take.
  uint64_t ContentBytes(uint64_t offset, const Contents& contents) const {
    return (bytes_[offset] >> 4) == 0x6 ? 2 * contents.length : contents.length;
  }

  // A dictionary key (the caller's reference; null after an error). Shared,
  // it is one value with every other use of the same key object or the same
  // text; a long key is always shared with the other uses of its object.
  QvStringRef Key(uint64_t at, uint64_t dict, uint64_t entry, uint64_t object, bool share) {
    if (share) {
      if (QvStringRef found = keysByObject_.Find(object)) return QvRetain(found);
    }
    uint64_t offset;
    if (!Offset(object, &offset)) return nullptr;
    uint8_t marker = bytes_[offset];
    if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6) {
      return Fail(at, dict,
                  "key " + std::to_string(entry) + " is " + KindName(marker) + ", not a string");
    }
    Contents contents;
    if (!TextContents(offset, object, &contents)) return nullptr;
    const uint64_t size = ContentBytes(offset, contents);
    const bool isLong = size >= kSharedLeafBytes;
    if (!share && isLong) {
      if (QvStringRef found = keysByObject_.Find(object)) return QvRetain(found);
    }
    if (!StringText(offset, object, contents)) return nullptr;
    if (!SpendBytes(offset, object, size)) return nullptr;
    if (!share && !isLong) return StringFromValidUTF8(text_.data(), text_.size());
    const QvStringRef key = share ? QvRetain(keysByText_.Intern(text_).key)
                                  : StringFromValidUTF8(text_.data(), text_.size());
    keysByObject_.Add(object, key);
    return key;
  }

  // A string or data leaf: the shared value of a long one read before, or
  // the object's value, made (and noted, when long) now. False after an error.
  bool TextLeaf(uint64_t offset, uint64_t object, QvTypeRef* leaf) {
    Contents contents;
    if (!TextContents(offset, object, &contents)) return false;
    const uint64_t size = ContentBytes(offset, contents);
    const bool isLong = size >= kSharedLeafBytes;
    if (isLong) {
      if (QvTypeRef found = leavesByObject_.Find(object)) {
        *leaf = QvRetain(found);
        return true;
      }
    }
    if (!SpendBytes(offset, object, size)) return false;
    if ((bytes_[offset] >> 4) == 0x4) {
      *leaf = QvDataCreate(bytes_ + contents.start, static_cast<QvIndex>(contents.length));
    } else {
      if (!StringText(offset, object, contents)) return false;
      *leaf = StringFromValidUTF8(text_.data(), text_.size());
    }
    if (isLong) leavesByObject_.Add(object, *leaf);
    return true;
  }

  // Reads object: a leaf goes to *leaf (owned), a container is pushed on the
  // stack and *leaf stays null. False after an error.
  bool Visit(uint64_t object, QvTypeRef* leaf) {
    uint64_t offset;
    if (!Offset(object, &offset)) return false;
    if (!Spend(offset, object)) return false;
    uint8_t marker = bytes_[offset];
    Contents contents;
    switch (marker >> 4) {
      case 0x0:
        if (marker == 0x08) {
          *leaf = kQvBooleanFalse;
          return true;
        }
        if (marker == 0x09) {
          *leaf = kQvBooleanTrue;
          return true;
        }
        if (marker == 0x00) return Refuse(offset, object, "null objects are not supported");
        if (marker == 0x0F) return Refuse(offset, object, "fill bytes are not supported");
        break;
      case 0x1:
        *leaf = Integer(offset, object);
        return *leaf != nullptr;
      case 0x2:
        *leaf = Real(offset, object);
        return *leaf != nullptr;
      case 0x3:
        if (marker != 0x33) break;
        *leaf = Date(offset, object);
        return *leaf != nullptr;
      case 0x4:
      case 0x5:
      case 0x6:
        return TextLeaf(offset, object, leaf);
      case 0x8:
        return Refuse(offset, object, "UID objects are not supported");
      case 0xA:
      case 0xD: {
        bool dict = (marker >> 4) == 0xD;
        if (!Length(offset, object, dict ? 2 * refSize_ : refSize_, &contents)) return false;
        stack_.push_back(Frame{entries_.size(), object, contents.start, contents.length, 0,
                               contents.length, kNoSplit, nullptr, dict});
        SetOnPath(object, true);
        StartParts(stack_.back());
        return true;
      }
      case 0xB:
        return Refuse(offset, object, "ordered set objects are not supported");
      case 0xC:
        return Refuse(offset, object, "set objects are not supported");
      default:
        break;
    }
    return Refuse(offset, object, "unknown object marker " + Hex(marker));
  }

  // Hands an owned child to the open container on top of the stack.
  void Attach(Frame& parent, QvTypeRef child) {
    entries_.push_back({parent.key, child});
    parent.key = nullptr;
  }

  // Whether the keys of a few pairs are distinct values, through a small
  // table of the keys seen; false (to be checked by text) for many pairs.
  static bool KeysDistinct(const Pair* pairs, size_t count) {
    constexpr size_t kSlots = 64;
    if (count > kSlots / 2) return false;
    QvStringRef seen[kSlots] = {};
    for (size_t i = 0; i < count; ++i) {
      const QvStringRef key = pairs[i].key;
      size_t h = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ULL >> 58;
      while (seen[h] != nullptr) {
        if (seen[h] == key) return false;
        h = (h + 1) % kSlots;
      }
      seen[h] = key;
    }
    return true;
  }

  // The container of frame's entries, which it takes over. Equal key texts
  // are one key value here, so a dictionary of a few pairs is checked for a
  // repeated key by identity.
  QvTypeRef Make(const Frame& frame) {
    const Pair* first = entries_.data() + frame.base;
    const size_t count = entries_.size() - frame.base;
    QvTypeRef made;
    if (frame.dict) {
      made = DictionaryFromPairs(first, count, !frame.mixed && KeysDistinct(first, count));
    } else {
      made = ArrayFromPairValues(first, count);
    }
    entries_.resize(frame.base);
    return made;
  }

  const uint8_t* bytes_;
  uint64_t length_;
  std::string* error_;
  unsigned threads_;
  uint64_t minSplit_;
  uint64_t trailer_ = 0;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  uint64_t objectCount_ = 0;
  uint64_t topObject_ = 0;
  uint64_t tableOffset_ = 0;
  uint64_t budget_ = 0;  // values the tree may hold
  uint64_t made_ = 0;
  uint64_t byteBudget_ = 0;  // bytes of text and data it may copy
  uint64_t copied_ = 0;
  std::vector<uint64_t> onPath_;  // one bit for each object: an open container
  std::vector<Frame> stack_;
  std::vector<Pair> entries_;  // children of the open containers
  std::string text_;
  ValuesByObject keysByObject_;
  KeyTable keysByText_;
  ValuesByObject leavesByObject_;             // long strings and data, shared
  std::vector<std::unique_ptr<Part>> parts_;  // of the container shared out now
  std::string ownError_;                      // a part's reader's error
  bool inPart_ = false;                       // this reader reads a part
  bool sharedOut_ = false;                    // parts were started
  bool partsMissing_ = false;                 // some of the parts now shared out were not made
};

}  // namespace

bool IsBinaryPropertyList(const uint8_t* bytes, size_t length) {
  return length >= kHeaderSize && std::memcmp(bytes, kMagic, kHeaderSize) == 0;
}

QvTypeRef ReadBinaryPropertyList(const uint8_t* bytes, size_t length, std::string* error,
                                 unsigned threads, uint64_t minSplit) {
  if (threads > 1) {
    // Out of memory with parts read on other threads: all they and this
    // reader hold is given back, and the file is read on one thread.
    auto reader = std::make_unique<Reader>(bytes, length, error, threads, minSplit);
    try {
      return reader->Read();
    } catch (const std::bad_alloc&) {
      if (!reader->sharedOut()) throw;
    }
  }
  Reader reader(bytes, length, error, 1, minSplit);
  return reader.Read();
}

}  // namespace plisted
