// Checks of the binary writer, shared by its fuzz target, the replay of kept
// inputs and the unit tests. A tree comes from the input (read as a binary or
// XML document, else built from the bytes as a little program); what the
// writer makes of it must read back identical (kinds, bits and order) and
// write again byte for byte, and a refusal must leave no output. Every check
// returns the empty text when all is well, else what went wrong.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/binary_reader.h"
#include "platform/binary_writer.h"
#include "platform/iso_date.h"
#include "platform/value.h"
#include "platform/xml_reader.h"

#include "fuzz_checks.h"

namespace plisted {

namespace fuzzcheck {

// A number's kind and its bits.
inline std::pair<QvNumberType, uint64_t> NumberBits(QvNumberRef number) {
  const QvNumberType type = QvNumberGetType(number);
  uint64_t bits = 0;
  if (type == kQvNumberFloat32Type) {
    float f = 0;
    QvNumberGetValue(number, type, &f);
    bits = std::bit_cast<uint32_t>(f);
  } else {
    QvNumberGetValue(number, type, &bits);
  }
  return {type, bits};
}

// Whether two trees are the same to the bit: kinds, number kinds, the bits
// of reals and dates, texts, bytes, and the order of arrays and
// dictionaries. Iterative.
inline bool IdenticalTrees(QvTypeRef a, QvTypeRef b) {
  std::vector<std::pair<QvTypeRef, QvTypeRef>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    const QvTypeID type = QvGetTypeID(x);
    if (type != QvGetTypeID(y)) return false;
    if (type == QvStringGetTypeID()) {
      if (StringView(x) != StringView(y)) return false;
    } else if (type == QvNumberGetTypeID()) {
      if (NumberBits(x) != NumberBits(y)) return false;
    } else if (type == QvDateGetTypeID()) {
      if (std::bit_cast<uint64_t>(QvDateGetAbsoluteTime(x)) !=
          std::bit_cast<uint64_t>(QvDateGetAbsoluteTime(y)))
        return false;
    } else if (type == QvDataGetTypeID()) {
      const QvIndex n = QvDataGetLength(x);
      if (n != QvDataGetLength(y) ||
          std::memcmp(QvDataGetBytePtr(x), QvDataGetBytePtr(y), static_cast<size_t>(n)) != 0)
        return false;
    } else if (type == QvBooleanGetTypeID()) {
      if (x != y) return false;
    } else if (type == QvArrayGetTypeID()) {
      const QvIndex n = QvArrayGetCount(x);
      if (n != QvArrayGetCount(y)) return false;
      for (QvIndex i = 0; i < n; ++i)
        pending.emplace_back(QvArrayGetValueAtIndex(x, i), QvArrayGetValueAtIndex(y, i));
    } else if (type == QvDictionaryGetTypeID()) {
      if (QvDictionaryGetCount(x) != QvDictionaryGetCount(y)) return false;
      // The pairs in order, past the empty slots of either.
      QvIndex i = 0, j = 0;
      const QvIndex xs = DictionarySlotCount(x), ys = DictionarySlotCount(y);
      while (true) {
        QvStringRef xk = nullptr, yk = nullptr;
        QvTypeRef xv = nullptr, yv = nullptr;
        while (i < xs && !DictionaryGetSlot(x, i, &xk, &xv)) ++i;
        while (j < ys && !DictionaryGetSlot(y, j, &yk, &yv)) ++j;
        if (i == xs || j == ys) break;
        if (StringView(xk) != StringView(yk)) return false;
        pending.emplace_back(xv, yv);
        ++i;
        ++j;
      }
    } else {
      return false;
    }
  }
  return true;
}

// Whether the tree holds a date the binary format cannot carry.
inline bool HasUnwritableDate(QvTypeRef root) {
  std::vector<QvTypeRef> pending{root};
  while (!pending.empty()) {
    QvTypeRef v = pending.back();
    pending.pop_back();
    const QvTypeID type = QvGetTypeID(v);
    if (type == QvDateGetTypeID()) {
      const double at = QvDateGetAbsoluteTime(v);
      if (!std::isfinite(at) || std::fabs(at) > kMaxDateDistance) return true;
    } else {
      for (QvIndex i = 0; i < ChildPositions(v); ++i)
        if (QvTypeRef child = ChildAt(v, i)) pending.push_back(child);
    }
  }
  return false;
}

// A tree made from any bytes, read as a little program of one-byte
// operations and their operands: open an array or a dictionary (inside the
// open one), close it, remove a child, or add a leaf of any kind, the last
// leaf again (the same value in two places), under one of a few keys in a
// dictionary (a repeated key replaces). Dates are mostly in range, now and
// then any 64 bits. Iterative; caller releases.
inline QvTypeRef TreeFromBytes(const uint8_t* bytes, size_t length) {
  size_t at = 0;
  const auto next = [&]() -> uint8_t { return at < length ? bytes[at++] : 0; };
  const auto word = [&](unsigned size) {
    uint64_t w = 0;
    for (unsigned i = 0; i < size; ++i) w = (w << 8) | next();
    return w;
  };
  static constexpr std::string_view kPieces[] = {
      "a", "b", "K", ":", "\\", " ", {"\0", 1}, "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  static const char* const kKeys[] = {"", "a", "b", "key", "K\xc3\xa9", "a:b"};
  QvTypeRef root = QvArrayCreateMutable(0);
  std::vector<QvTypeRef> open{root};  // borrowed: each is held by its parent
  Holder last;
  // Puts an owned value into the open container.
  const auto place = [&](QvTypeRef value) {
    QvTypeRef parent = open.back();
    if (QvGetTypeID(parent) == QvDictionaryGetTypeID()) {
      const char* key = kKeys[next() % std::size(kKeys)];
      Holder k(StringFromBytes(key, std::strlen(key)));
      DictionarySetValue(parent, k.get(), value);
    } else {
      QvArrayAppendValue(parent, value);
    }
    QvRelease(value);
  };
  while (at < length) {
    const uint8_t op = next() % 13;
    QvTypeRef leaf = nullptr;
    switch (op) {
      case 0:
      case 1: {
        QvTypeRef container = op == 0 ? QvArrayCreateMutable(0) : QvDictionaryCreateMutable(0);
        place(container);  // held by its parent from here on
        open.push_back(container);
        continue;
      }
      case 2:
        if (open.size() > 1) open.pop_back();
        continue;
      case 3: {
        std::string text;
        for (int n = next() % 20; n > 0; --n) {
          text += kPieces[next() % std::size(kPieces)];
        }
        leaf = StringFromBytes(text.data(), text.size());
        break;
      }
      case 4: {
        const int64_t v = static_cast<int64_t>(word(8)) >> (next() % 64);
        leaf = QvNumberCreate(kQvNumberLongLongType, &v);
        break;
      }
      case 5: {
        const uint64_t v = word(8) | (uint64_t{1} << 63);
        leaf = QvNumberCreate(kQvNumberUInt64Type, &v);
        break;
      }
      case 6: {
        const float v = std::bit_cast<float>(static_cast<uint32_t>(word(4)));
        leaf = QvNumberCreate(kQvNumberFloat32Type, &v);
        break;
      }
      case 7: {
        const double v = std::bit_cast<double>(word(8));
        leaf = QvNumberCreate(kQvNumberFloat64Type, &v);
        break;
      }
      case 8: {
        const bool anyBits = next() % 8 == 0;
        const uint64_t w = word(8);
        leaf = QvDateCreate(anyBits ? std::bit_cast<double>(w)
                                    : static_cast<double>(static_cast<int32_t>(w)) / 4);
        break;
      }
      case 9: {
        std::string data;
        for (int n = next() % 40; n > 0; --n) data += static_cast<char>(next());
        leaf = DataFromBuffer(std::move(data));
        break;
      }
      case 10:
        leaf = QvRetain(next() & 1 ? kQvBooleanTrue : kQvBooleanFalse);
        break;
      case 11:
        if (last.get() == nullptr) continue;
        leaf = QvRetain(last.get());
        break;
      default: {
        // Removing a pair leaves an empty slot in a dictionary.
        QvTypeRef parent = open.back();
        if (QvGetTypeID(parent) == QvDictionaryGetTypeID()) {
          const char* key = kKeys[next() % std::size(kKeys)];
          Holder k(StringFromBytes(key, std::strlen(key)));
          QvDictionaryRemoveValue(parent, k.get());
        } else if (QvArrayGetCount(parent) > 0) {
          QvArrayRemoveValueAtIndex(parent, QvArrayGetCount(parent) - 1);
        }
        continue;
      }
    }
    last.reset(QvRetain(leaf));
    place(leaf);
  }
  // A first byte with its high bit set makes a single value the root.
  if (length > 0 && (bytes[0] & 0x80) && QvArrayGetCount(root) == 1) {
    QvTypeRef only = QvRetain(QvArrayGetValueAtIndex(root, 0));
    QvRelease(root);
    return only;
  }
  return root;
}

// Writes root in all three forms, and on three threads, which must agree; a
// written file must read back identical and write again to the same bytes, a
// refusal must come with a position, leave no output and be for a date out
// of range.
inline std::string CheckBinaryWrite(QvTypeRef root) {
  const std::string prefix = "prefix";
  std::string out = prefix, error;
  const bool written = WriteBinaryPropertyList(root, &out, &error);
  std::string streamed, streamError;
  size_t pieces = 0;
  const bool streamWritten = WriteBinaryPropertyList(
      root,
      [&](std::string_view piece) {
        streamed.append(piece);
        ++pieces;
        return true;
      },
      &streamError);
  if (written != streamWritten || error != streamError)
    return "the string and the streaming forms disagree: " + error + " / " + streamError;
  if (!written) {
    if (out != prefix) return "a refused write left bytes behind";
    if (pieces != 0) return "a refused write handed out pieces";
    if (error.rfind("at ", 0) != 0) return "the refusal says not where: " + error;
    if (!HasUnwritableDate(root)) return "a writable tree was refused: " + error;
    return "";
  }
  if (out.compare(0, prefix.size(), prefix) != 0)
    return "the string form changed what it appends to";
  const std::string_view file = std::string_view(out).substr(prefix.size());
  if (streamed != file) return "the streaming form gave other bytes";
  std::string shared, parts;
  if (!WriteBinaryPropertyList(root, &shared, &error, 3) || shared != file)
    return "writing on three threads gave other bytes";
  std::mutex mutex;
  const auto put = [&](uint64_t offset, std::string_view piece) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (offset + piece.size() > parts.size()) parts.resize(offset + piece.size());
    parts.replace(offset, piece.size(), piece);
    return true;
  };
  if (!WriteBinaryPropertyListInParts(root, 3, put, &error) || parts != file)
    return "writing in parts gave other bytes";
  std::string readError;
  Holder back(ReadBinaryPropertyList(reinterpret_cast<const uint8_t*>(file.data()), file.size(),
                                     &readError));
  if (back.get() == nullptr) return "the written file does not read back: " + readError;
  if (!IdenticalTrees(root, back.get())) return "the file read back differs from the tree written";
  std::string again;
  if (!WriteBinaryPropertyList(back.get(), &again, &error))
    return "the tree read back cannot be written: " + error;
  if (again != file) return "writing the tree read back gives other bytes";
  return "";
}

inline std::string CheckBinaryWriterInput(const uint8_t* bytes, size_t length) {
  std::string error;
  Holder root(IsBinaryPropertyList(bytes, length) ? ReadBinaryPropertyList(bytes, length, &error)
                                                  : ReadXmlPropertyList(bytes, length, &error));
  if (root.get() == nullptr) root.reset(TreeFromBytes(bytes, length));
  return CheckBinaryWrite(root.get());
}

}  // namespace fuzzcheck

}  // namespace plisted
