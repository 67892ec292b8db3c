// Writer of the binary property-list format, in steps whose work can be
// shared among threads while the bytes stay those of one walk in order.
// Objects are numbered in the order a walk meets them: the root 0; from 1,
// every other container when it closes and every leaf where it first stands,
// equal leaves one number. Each is written where it is numbered, children
// before their container; the root, though object 0, is written last.
//
// The walk is cut into shares: the slots of the container with the most
// children near the root go in runs to threads, and the frame is everything
// else (the root down to that container and what stands beside it).
//  1. Gather: each share is walked once, every value checked, every leaf
//     looked up among the share's distinct leaves (its entries) and noted as
//     an event in walk order, with the containers' starts and ends.
//  2. Merge (several shares only): per range of hashes, on a thread each,
//     the entries of every share are looked up in the order of the walk, so
//     that each finds the first share it stands in.
//  3. Number (several shares only): each share numbers its own objects, from
//     what the shares before it hold, then takes the numbers of the entries an
//     earlier share has.
//  4. Write: put in parts (or in one string), each run writes its objects
//     at the offset that what the objects before take gives it; to a sink,
//     the frame writes the runs' objects in their turn. The frame writes its
//     own objects, then the offset table and the trailer.
// A share's events are the entries' numbers when it is the only one, so
// writing then reads entries only in order. No step recurses: depth is
// limited by memory only.
#include "platform/binary_writer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/binary_encoding.h"
#include "platform/binary_leaves.h"
#include "platform/binary_memory.h"
#include "platform/binary_shares.h"
#include "platform/threads.h"

namespace plisted {

namespace binary {

namespace {

using Sink = std::function<bool(std::string_view)>;

constexpr char kMagic[] = "bplist00";
constexpr size_t kPieceBytes = size_t{1} << 20;

// The file being made, or a run's part of it: bytes pile up in *text (kept
// at its full size while the length in use is counted here) and, when there
// is a sink, go to it a piece at a time; without one *text keeps them all.
// Or they pile up in room of its own and are put a piece at a time.
class Output {
 public:
  // To put at offsets from at, in pieces; a refused piece sets *stop, which
  // other Outputs see too and stop at.
  Output(const BinaryPut* put, uint64_t at, std::atomic<bool>* stop)
      : room_(kPieceBytes + kPieceBytes / 4),
        data_(static_cast<char*>(room_.data())),
        capacity_(kPieceBytes + kPieceBytes / 4),
        put_(put),
        at_(at),
        stop_(stop) {}
  Output(std::string* text, const Sink* sink)
      : text_(text), start_(text->size()), used_(start_), sink_(sink) {
    if (sink_ != nullptr) text_->reserve(start_ + kPieceBytes + kPieceBytes / 4);
    text_->resize(text_->capacity());
    data_ = text_->data();
    capacity_ = text_->size();
  }
  ~Output() {
    if (text_ != nullptr) text_->resize(used_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Room for n bytes after those made; Commit(end) makes those up to end part of them.
  char* Room(size_t n) {
    if (n > capacity_ - used_) [[unlikely]]
      Grow(used_ + n);
    return data_ + used_;
  }
  void Commit(const char* end) { used_ = static_cast<size_t>(end - data_); }
  // Where the next byte stands.
  uint64_t Offset() const { return handed_ + (used_ - start_); }

  // Hands the bytes made on once a piece's worth has piled up (with force,
  // whatever there is). False once the sink has refused a piece.
  bool Flush(bool force = false) {
    if (!Streams()) return true;
    if (refused_) return false;
    const size_t made = used_ - start_;
    if (made == 0 || (!force && made < kPieceBytes)) return true;
    used_ = start_;
    return Hand({data_ + start_, made});
  }
  // bytes after those made: a long run goes to the sink as a piece of its own.
  bool Append(std::string_view bytes) {
    if (Streams() && bytes.size() >= kPieceBytes) return Flush(true) && Hand(bytes);
    char* p = Room(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    Commit(p + bytes.size());
    return true;
  }
  // bytes made elsewhere, after those made: to a sink in pieces of a piece's
  // size at most.
  bool Pass(std::string_view bytes) {
    if (!Streams()) return Append(bytes);
    if (!Flush(true)) return false;
    for (size_t at = 0; at < bytes.size(); at += kPieceBytes)
      if (!Hand(bytes.substr(at, kPieceBytes))) return false;
    return true;
  }
  // The next bytes put elsewhere: they are passed over.
  bool Skip(uint64_t bytes) {
    if (!Flush(true)) return false;
    handed_ += bytes;
    return true;
  }

 private:
  bool Streams() const { return sink_ != nullptr || put_ != nullptr; }
  bool Hand(std::string_view piece) {
    if (put_ != nullptr) {
      refused_ = stop_->load(std::memory_order_relaxed) || !(*put_)(at_ + handed_, piece);
      if (refused_) stop_->store(true, std::memory_order_relaxed);
    } else {
      refused_ = !(*sink_)(piece);
    }
    handed_ += piece.size();
    return !refused_;
  }
  [[gnu::noinline]] void Grow(size_t total) {
    if (text_ != nullptr) {
      text_->resize(used_);
      text_->reserve(std::max(total, text_->capacity() * 2));
      text_->resize(text_->capacity());
      data_ = text_->data();
      capacity_ = text_->size();
      return;
    }
    const size_t capacity = std::max(total, capacity_ * 2);
    Memory grown(capacity);
    std::memcpy(grown.data(), data_, used_);
    room_ = std::move(grown);
    data_ = static_cast<char*>(room_.data());
    capacity_ = capacity;
  }

  std::string* text_ = nullptr;
  Memory room_;  // with put_
  char* data_;   // text_'s or room_'s
  size_t capacity_;
  const size_t start_ = 0;  // where the file starts in data_
  size_t used_ = 0;
  uint64_t handed_ = 0;  // bytes the sink or put has taken, or passed over
  const Sink* sink_ = nullptr;
  const BinaryPut* put_ = nullptr;
  const uint64_t at_ = 0;              // where put puts the first byte
  std::atomic<bool>* stop_ = nullptr;  // set once a piece was refused
  bool refused_ = false;
};

// Step 4 for one share: its events in order, each object written where it is
// numbered, its offset noted.
class ShareWriter {
 public:
  // runs, for the frame: called where the runs stand with the references
  // waiting, to add theirs and hand on their bytes; it gives the first number
  // after them, 0 to stop.
  using Runs = std::function<uint64_t(std::vector<uint64_t>* refs)>;

  ShareWriter(Share* share, Output* out, unsigned refWidth, uint64_t base)
      : share_(*share), out_(*out), refWidth_(refWidth), next_(base) {}

  // False when the sink refused a piece.
  bool Write(const Runs& runs) {
    return share_.numbers.empty() ? Write<false>(runs) : Write<true>(runs);
  }

 private:
  // A leaf's event is its number, or with kById its entry's id.
  template <bool kById>
  bool Write(const Runs& runs) {
    const Pile<uint32_t>& events = share_.events;
    const uint32_t* numbers = share_.numbers.data();
    for (unsigned b = 0; b < events.blocks(); ++b) {
      for (const uint32_t event : events.Block(b)) {
        bool ok = true;
        switch (event) {
          case kOpen:
            bases_.push_back(refs_.size());
            break;
          case kCloseArray:
          case kCloseDict:
            ok = Close(event == kCloseDict);
            break;
          case kRuns:
            next_ = runs(&refs_);
            ok = next_ != 0;
            break;
          default:
            ok = Leaf(kById ? numbers[event] : event);
        }
        if (!ok) return false;
      }
    }
    if (!share_.frame) share_.topRefs = std::move(refs_);
    return true;
  }

  // The first place of a leaf the share writes has the next number, and its
  // entry is the next of the share's own.
  bool Leaf(uint32_t number) {
    if (number == next_) {
      const Pile<Entry>& entries = share_.entries;
      while (entries[unwritten_].number & kForeign) ++unwritten_;
      Start(next_++);
      if (!Object(entries[unwritten_++].key)) return false;
    }
    return Placed(number);
  }

  bool Close(bool dict) {
    const size_t base = bases_.back();
    bases_.pop_back();
    const uint64_t number = share_.frame && bases_.empty() ? 0 : next_++;
    const size_t n = refs_.size() - base;
    // A big container starts a piece of its own, so pieces stay near their size.
    if (n * refWidth_ > kPieceBytes / 4 && !out_.Flush(true)) return false;
    Start(number);
    char* p = out_.Room(kMaxHead + n * refWidth_);
    if (dict) {
      // Keys and values wait in pairs; the object has the keys, then the values.
      p = PutHead(p, kDict, n / 2);
      p = PutRefs(p, base, n / 2, 2);
      p = PutRefs(p, base + 1, n / 2, 2);
    } else {
      p = PutHead(p, kArray, n);
      p = PutRefs(p, base, n, 1);
    }
    out_.Commit(p);
    refs_.resize(base);
    return Placed(number);
  }

  // Notes where the object numbered number starts: here.
  void Start(uint64_t number) {
    if (number == 0) {
      share_.rootOffset = out_.Offset();
    } else {
      share_.offsets.push_back(out_.Offset());
    }
  }

  // The object numbered number stands in the container open now (or, in a
  // run, the split container).
  bool Placed(uint64_t number) {
    if (!bases_.empty() || !share_.frame) refs_.push_back(number);
    return out_.Flush();
  }

  // The count waiting references from from on, every stride-th of them.
  template <unsigned W>
  char* PutEach(char* p, size_t from, size_t count, size_t stride) const {
    for (size_t i = 0; i < count; ++i) p = PutBig<W>(p, refs_[from + i * stride]);
    return p;
  }
  char* PutRefs(char* p, size_t from, size_t count, size_t stride) const {
    switch (refWidth_) {
      case 1:
        return PutEach<1>(p, from, count, stride);
      case 2:
        return PutEach<2>(p, from, count, stride);
      case 4:
        return PutEach<4>(p, from, count, stride);
      default:
        return PutEach<8>(p, from, count, stride);
    }
  }

  // A leaf's object. False when the sink refused a long string or data
  // value handed on by itself.
  bool Object(const Key& key) {
    char* p = nullptr;
    switch (TagOf(key)) {
      case kTagBoolean:
        p = PutByte(out_.Room(1), key.a != 0 ? kTrue : kFalse);
        break;
      case kTagSigned:
        p = PutSigned(out_.Room(9), static_cast<int64_t>(key.a));
        break;
      case kTagUnsigned:
        p = PutUnsigned(out_.Room(17), key.a);
        break;
      case kTagFloat32:
        p = PutBig<4>(PutByte(out_.Room(5), kReal | 2), key.a);
        break;
      case kTagFloat64:
        p = PutBig<8>(PutByte(out_.Room(9), kReal | 3), key.a);
        break;
      case kTagDate:
        p = PutBig<8>(PutByte(out_.Room(9), kDate), key.a);
        break;
      case kTagString: {
        char bytes[kInline];
        return String(Unpack(key, bytes), Ascii(key));
      }
      case kTagData: {
        char bytes[kInline];
        return Data(Unpack(key, bytes));
      }
      case kTagLongString:
        return String(LongBytes(key), Ascii(key));
      case kTagLongData:
        return Data(LongBytes(key));
    }
    out_.Commit(p);
    return true;
  }

  bool Data(std::string_view bytes) {
    out_.Commit(PutHead(out_.Room(kMaxHead), kData, bytes.size()));
    return out_.Append(bytes);
  }

  bool String(std::string_view text, bool ascii) {
    const size_t n = text.size();
    if (ascii) {
      out_.Commit(PutHead(out_.Room(kMaxHead), kAscii, n));
      return out_.Append(text);
    }
    // The units are made after room for the longest head, then moved up to
    // the head once their count is known.
    char* room = out_.Room(kMaxHead + 2 * n);
    char* units = room + kMaxHead;
    const size_t size = 2 * PutUtf16(units, text);
    char* p = PutHead(room, kUtf16, size / 2);
    std::memmove(p, units, size);
    out_.Commit(p + size);
    return true;
  }

  Share& share_;
  Output& out_;
  const unsigned refWidth_;
  uint64_t next_;               // the number of the next object written
  size_t unwritten_ = 0;        // the id of the next entry to write, or before it
  std::vector<uint64_t> refs_;  // children of the open containers, by number
  std::vector<size_t> bases_;   // where each open container's children start in refs_
};

// The offset table and the trailer, after the last object.
bool Tail(Output* out, const Share& frame, const std::vector<Segment>& segments, uint64_t objects,
          unsigned refWidth) {
  const uint64_t table = out->Offset();
  // The root is written last, so its offset is the largest.
  const unsigned offsetWidth = WidthFor(frame.rootOffset);
  constexpr size_t kBlock = 64 * 1024;
  out->Commit(PutBig(out->Room(offsetWidth), frame.rootOffset, offsetWidth));
  size_t framePlace = 0;  // of the frame's offsets, the next
  for (const Segment& segment : segments) {
    const Pile<uint64_t>& offsets = segment.share->offsets;
    size_t from = segment.share->frame ? framePlace : 0;
    // A leaf as the root is numbered 0 in the only segment, whose base is 0.
    const size_t end = from + segment.objects - (segment.base == 0 ? 1 : 0);
    if (segment.share->frame) framePlace = end;
    for (; from < end; from += kBlock) {
      const size_t to = std::min(end, from + kBlock);
      char* p = out->Room((to - from) * offsetWidth);
      for (size_t i = from; i < to; ++i) p = PutBig(p, segment.byteBase + offsets[i], offsetWidth);
      out->Commit(p);
      if (!out->Flush()) return false;
    }
  }
  char* p = out->Room(32);
  std::memset(p, 0, 6);  // unused, and the sort version
  p = PutByte(PutByte(p + 6, static_cast<uint8_t>(offsetWidth)), static_cast<uint8_t>(refWidth));
  p = PutBig<8>(PutBig<8>(PutBig<8>(p, objects), 0), table);
  out->Commit(p);
  return out->Flush(true);
}

// Runs work(0) to work(count - 1), each once, on up to threads threads, this
// one among them, and returns when all are done. Fewer threads do it when no
// more can be started. What one throws (out of memory) stops the others
// taking more, and is thrown here.
void ShareOut(unsigned threads, size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::exception_ptr thrown;  // guarded by mutex
  const auto take = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < count;) work(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!thrown) thrown = std::current_exception();
      next = count;
    }
  };
  std::vector<std::thread> helpers;
  const size_t wanted = std::min<size_t>(threads, count);
  helpers.reserve(wanted);
  for (size_t t = 1; t < wanted; ++t) {
    try {
      helpers.push_back(StartThread(take));
    } catch (const std::system_error&) {
      break;  // the threads there are take the rest
    }
  }
  take();
  for (std::thread& helper : helpers) helper.join();
  if (thrown) std::rethrow_exception(thrown);
}

// The file for root appended to *out, or handed to *sink (*out then holds
// the piece being made), or put by *put (*out unused).
bool Write(QvTypeRef root, std::string* out, const Sink* sink, const BinaryPut* put,
           std::string* error, unsigned threads) {
  threads = std::max(threads, 1u);
  const Split split = SplitFor(root, threads);
  std::vector<Share> shares(1 + split.runs);
  shares[0].frame = true;
  for (size_t k = 0; k < split.runs; ++k) {
    shares[k + 1].from = static_cast<QvIndex>(split.slots * k / split.runs);
    shares[k + 1].to = static_cast<QvIndex>(split.slots * (k + 1) / split.runs);
  }
  const size_t ranges = split.runs > 0 ? threads : 1;

  // 1. Gather. The first value in walk order that cannot be written is told.
  // A leaf as the root is the only object, numbered 0.
  const QvTypeID rootType = root != nullptr ? QvGetTypeID(root) : 0;
  const uint64_t first =
      rootType == QvArrayGetTypeID() || rootType == QvDictionaryGetTypeID() ? 1 : 0;
  // What the objects take is counted for room made once, the runs' and the
  // string's, and for where the runs' bytes go. The only share handing
  // pieces on needs none.
  const bool inString = sink == nullptr && put == nullptr;
  const bool sized = split.runs > 0 || inString;
  ShareOut(threads, shares.size(),
           [&](size_t s) { Gather(&shares[s], root, split.container, ranges, first, sized); });
  Share& frame = shares[0];
  const auto fail = [&](const Share& share, const std::string& prefix) {
    const std::string at = prefix + share.failedAt;
    if (error != nullptr) *error = "at " + (at.empty() ? "the root" : at) + ": " + share.failure;
    return false;
  };
  if (frame.failed && !frame.failedAfter) return fail(frame, "");
  for (size_t s = 1; s < shares.size(); ++s)
    if (shares[s].failed) return fail(shares[s], frame.splitPath);
  if (frame.failed) return fail(frame, "");

  // The segments in walk order: the frame before the runs, the runs, the
  // frame after them.
  uint64_t entries = 0;
  for (Share& share : shares) {
    share.first = entries;
    entries += share.entries.size();
  }
  if (entries >= UINT32_MAX) {
    if (error != nullptr)
      *error =
          "the tree holds " + std::to_string(entries) + " distinct leaves, more than are numbered";
    return false;
  }
  std::vector<Segment> segments;
  const auto entryCount = [](const Share& s) { return static_cast<uint32_t>(s.entries.size()); };
  if (split.runs == 0) {
    segments.push_back({&frame, 0, entryCount(frame), frame.closed, {}});
  } else {
    segments.push_back({&frame, 0, frame.entriesBefore, frame.closedBefore, {}});
    for (size_t s = 1; s < shares.size(); ++s)
      segments.push_back({&shares[s], 0, entryCount(shares[s]), shares[s].closed, {}});
    segments.push_back(
        {&frame, frame.entriesBefore, entryCount(frame), frame.closed - frame.closedBefore, {}});
  }
  for (Segment& segment : segments) segment.fresh.assign(ranges, 0);

  // 2. Merge.
  if (split.runs == 0) {
    segments[0].fresh[0] = frame.entries.size();
  } else {
    ShareOut(threads, ranges,
             [&](size_t range) { Merge(shares, segments, static_cast<uint32_t>(range)); });
    for (Share& share : shares) std::vector<std::vector<Bucketed>>().swap(share.buckets);
  }
  uint64_t objects = first;
  for (Segment& segment : segments) {
    segment.base = objects;
    segment.objects = segment.closed;
    for (const uint64_t fresh : segment.fresh) segment.objects += fresh;
    objects += segment.objects;
  }

  // 3. Number.
  if (objects >= kRuns) {
    if (error != nullptr)
      *error = "the tree holds " + std::to_string(objects) +
               " distinct values, more objects than are numbered";
    return false;
  }
  if (split.runs > 0) {
    ShareOut(threads, shares.size(), [&](size_t s) {
      Number(&shares[s], segments[s].base, s == 0 ? segments.back().base : 0);
    });
    ShareOut(threads, shares.size(), [&](size_t s) { TakeNumbers(&shares[s], shares); });
  }

  // 4. Write, into room for what each segment's objects take.
  const unsigned refWidth = WidthFor(objects - 1);
  uint64_t objectBytes = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    Segment& segment = segments[i];
    const Share& share = *segment.share;
    uint64_t leafBytes = share.leafBytes, headBytes = share.headBytes, refs = share.refs;
    if (share.frame && split.runs > 0) {
      if (i == 0) {
        leafBytes = share.leafBytesBefore;
        headBytes = share.headBytesBefore;
        refs = share.refsBefore;
      } else {
        leafBytes -= share.leafBytesBefore;
        headBytes -= share.headBytesBefore;
        refs -= share.refsBefore;
      }
    }
    segment.bytes = leafBytes + headBytes + refs * refWidth;
    objectBytes += segment.bytes;
  }
  uint64_t at = sizeof kMagic - 1;
  for (Segment& segment : segments) {
    if (!segment.share->frame) segment.byteBase = at;
    at += segment.bytes;
  }
  // The root is the last object; the offsets take what its offset takes.
  uint64_t rootOffset = sizeof kMagic - 1;
  if (first == 1) {
    const bool dict = rootType == QvDictionaryGetTypeID();
    const auto count =
        static_cast<uint64_t>(dict ? QvDictionaryGetCount(root) : QvArrayGetCount(root));
    rootOffset += objectBytes - HeadSize(count) - (dict ? 2 * count : count) * refWidth;
  }
  const uint64_t fileBytes = sizeof kMagic - 1 + objectBytes + objects * WidthFor(rootOffset) + 32;
  // Shared out, the string is made at its full size and the file put in it.
  const size_t start = out->size();
  BinaryPut inPlace;
  if (inString) {
    Reserve(out, fileBytes);
    if (split.runs > 0) {
      out->resize(start + fileBytes);
      inPlace = [out, start, fileBytes](uint64_t offset, std::string_view piece) {
        if (offset + piece.size() > fileBytes) return false;
        std::memcpy(out->data() + start + offset, piece.data(), piece.size());
        return true;
      };
      put = &inPlace;
    }
  }
  // Put, the runs' bytes go where they belong, made on threads; to a sink,
  // the frame writes them in their turn. A refused piece stops every run soon.
  std::atomic<bool> stop{false};
  if (put != nullptr) {
    ShareOut(threads, split.runs, [&](size_t run) {
      Share& share = shares[run + 1];
      const Segment& segment = segments[run + 1];
      Output bytes(put, segment.byteBase, &stop);
      share.refused =
          !ShareWriter(&share, &bytes, refWidth, segment.base).Write(nullptr) || !bytes.Flush(true);
      share.put = bytes.Offset();
    });
  }
  std::optional<Output> made;
  if (put != nullptr) {
    made.emplace(put, 0, &stop);
  } else {
    made.emplace(out, sink);
  }
  Output& output = *made;
  char* p = output.Room(sizeof kMagic - 1);
  std::memcpy(p, kMagic, sizeof kMagic - 1);
  output.Commit(p + sizeof kMagic - 1);
  bool measured = true;  // each run put as many bytes as counted
  const ShareWriter::Runs runs = [&](std::vector<uint64_t>* refs) -> uint64_t {
    for (size_t s = 1; s < shares.size(); ++s) {
      Share& run = shares[s];
      if (put != nullptr) {
        if (run.refused) return 0;
        measured = run.put == segments[s].bytes;
        if (!measured || !output.Skip(run.put)) return 0;
      } else {
        segments[s].byteBase = 0;  // its offsets are the frame's
        if (!ShareWriter(&run, &output, refWidth, segments[s].base).Write(nullptr)) return 0;
      }
      refs->insert(refs->end(), run.topRefs.begin(), run.topRefs.end());
    }
    return segments.back().base;
  };
  if (ShareWriter(&frame, &output, refWidth, segments[0].base).Write(runs) &&
      Tail(&output, frame, segments, objects, refWidth)) {
    if (!inPlace || output.Offset() == fileBytes) return true;
    measured = false;
  }
  if (inPlace) {
    made.reset();
    out->resize(start);
  }
  if (error != nullptr)
    *error =
        measured ? "the output refused more bytes" : "a part came out at another size than counted";
  return false;
}

}  // namespace

}  // namespace binary

bool WriteBinaryPropertyList(QvTypeRef root, const std::function<bool(std::string_view)>& sink,
                             std::string* error, unsigned threads) {
  std::string piece;
  return binary::Write(root, &piece, &sink, nullptr, error, threads);
}

bool WriteBinaryPropertyList(QvTypeRef root, std::string* out, std::string* error,
                             unsigned threads) {
  return binary::Write(root, out, nullptr, nullptr, error, threads);
}

bool WriteBinaryPropertyListInParts(QvTypeRef root, unsigned threads, const BinaryPut& put,
                                    std::string* error) {
  std::string unused;
  return binary::Write(root, &unused, nullptr, &put, error, threads);
}

}  // namespace plisted
