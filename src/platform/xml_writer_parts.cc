#include "platform/xml_writer_parts.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"
#include "platform/threads.h"
#include "platform/xml_writer.h"

namespace plisted {

namespace {

// Children of the shared container per part, at the least.
constexpr QvIndex kLeastPerPart = 1024;
// A part is measured in pieces this small, which stay in the cache.
constexpr size_t kMeasureBytes = size_t{64} << 10;

// The parts of one document and what their writers tell each other. Part k
// is the children bounds[k] to bounds[k + 1] of container; the children
// before bounds[0] are the document writer's.
struct DocumentParts {
  // Set before the part writers start; only read after.
  QvTypeRef container = nullptr;
  size_t depth = 0;  // the depth the container is opened at
  std::vector<QvIndex> bounds;
  const PartSink* put = nullptr;

  uint64_t at = 0;  // where the document writer's next piece goes: its own

  std::mutex mutex;
  std::condition_variable changed;
  // Bytes before the children taken, once known. Written by the document
  // writer alone (which also reads it without the lock).
  int64_t head PLISTED_GUARDED_BY(mutex) = -1;
  std::vector<int64_t> sizes PLISTED_GUARDED_BY(mutex);  // each part's, once measured (else -1)
  std::exception_ptr thrown PLISTED_GUARDED_BY(mutex);   // what a part's writer threw
  // A writer failed, or the document is done. Set with the lock held, so that
  // a waiter cannot miss it; read without it by writers that are busy.
  std::atomic<bool> stop{false};

  // The document writer is at the first child taken, with all text before
  // it put: waits for the parts' sizes and moves on to after them. False
  // when a part could not be made.
  bool Reached();
  void Fail() {
    const std::lock_guard<std::mutex> lock(mutex);
    stop = true;
    changed.notify_all();
  }
  // Makes part k (on its own thread).
  void MakePart(size_t k);
};

bool DocumentParts::Reached() {
  std::unique_lock<std::mutex> lock(mutex);
  head = static_cast<int64_t>(at);
  changed.notify_all();
  changed.wait(lock,
               [this] { return stop || std::find(sizes.begin(), sizes.end(), -1) == sizes.end(); });
  if (stop) return false;
  for (const int64_t size : sizes) at += static_cast<uint64_t>(size);
  return true;
}

void DocumentParts::MakePart(size_t k) {
  const QvIndex from = bounds[k], to = bounds[k + 1];
  uint64_t size = 0;
  const PieceSink count = [&](std::string_view piece) {
    size += piece.size();
    return !stop;
  };
  if (!WriteXmlChildrenInPieces(container, from, to, depth, count, kMeasureBytes)) {
    Fail();
    return;
  }
  uint64_t offset;
  {
    std::unique_lock<std::mutex> lock(mutex);
    sizes[k] = static_cast<int64_t>(size);
    changed.notify_all();
    changed.wait(lock, [&] {
      return stop ||
             (head >= 0 && std::find(sizes.begin(), sizes.begin() + k, -1) == sizes.begin() + k);
    });
    if (stop) return;
    offset = static_cast<uint64_t>(head);
    for (size_t i = 0; i < k; ++i) offset += static_cast<uint64_t>(sizes[i]);
  }
  uint64_t written = 0;
  const PieceSink sink = [&](std::string_view piece) {
    if (stop || written + piece.size() > size || !(*put)(offset + written, piece)) return false;
    written += piece.size();
    return true;
  };
  if (!WriteXmlChildrenInPieces(container, from, to, depth, sink) || written != size) Fail();
}

// The container with the most children among the first few near the root
// (a look at a few thousand values at most), and the depth it is opened at.
QvTypeRef BiggestNearRoot(QvTypeRef root, size_t* depth) {
  struct Candidate {
    QvTypeRef value;
    size_t depth;
  };
  std::vector<Candidate> queue{{root, 0}};
  QvTypeRef best = nullptr;
  QvIndex bestCount = 0;
  size_t looked = 0;
  for (size_t i = 0; i < queue.size() && looked < 4096; ++i) {
    const auto [value, at] = queue[i];
    const QvTypeID type = QvGetTypeID(value);
    const bool isDict = type == QvDictionaryGetTypeID();
    if (!isDict && type != QvArrayGetTypeID()) continue;
    const QvIndex count = isDict ? QvDictionaryGetCount(value) : QvArrayGetCount(value);
    if (count > bestCount) {
      best = value;
      bestCount = count;
      *depth = at;
    }
    // Only a small container's children are looked at in turn.
    if (at >= 2 || count > 256) continue;
    const QvIndex slots = isDict ? DictionarySlotCount(value) : count;
    for (QvIndex s = 0; s < slots; ++s, ++looked) {
      QvTypeRef child = nullptr;
      if (isDict) {
        QvStringRef key;
        if (!DictionaryGetSlot(value, s, &key, &child)) continue;
      } else {
        child = QvArrayGetValueAtIndex(value, s);
      }
      queue.push_back({child, at + 1});
    }
  }
  return best;
}

}  // namespace

namespace {

// The document on up to threads threads; *started tells whether a part's
// writer was started. What a part's writer threw is thrown here.
bool WriteInParts(QvTypeRef root, unsigned threads, const PartSink& put, const Document* document,
                  bool* started) {
  DocumentParts parts;
  parts.put = &put;
  size_t depth = 0;
  QvTypeRef container = BiggestNearRoot(root, &depth);
  const QvIndex count = container == nullptr ? 0
                        : QvGetTypeID(container) == QvDictionaryGetTypeID()
                            ? DictionarySlotCount(container)
                            : QvArrayGetCount(container);
  const QvIndex partCount = std::min<QvIndex>(threads, count / kLeastPerPart);
  // However this ends (an exception included), the part writers are stopped
  // and waited for first.
  struct PartWriters {
    DocumentParts& parts;
    std::vector<std::thread> threads;
    ~PartWriters() {
      parts.Fail();
      for (std::thread& thread : threads) thread.join();
    }
  } writers{parts, {}};
  if (partCount >= 2) {
    parts.container = container;
    parts.depth = depth;
    // The other parts are measured before they are made, which takes about
    // four fifths of the time making takes: the first part is that much
    // shorter, so that all parts can be made from about the same moment.
    const QvIndex others = partCount - 1;
    const QvIndex first = count * 4 / (4 + 5 * others);
    for (QvIndex k = 0; k <= others; ++k)
      parts.bounds.push_back(first + (count - first) * k / others);
    {
      const std::lock_guard<std::mutex> lock(parts.mutex);
      parts.sizes.assign(parts.bounds.size() - 1, -1);
    }
    for (size_t k = 0; k + 1 < parts.bounds.size(); ++k) {
      try {
        writers.threads.reserve(parts.bounds.size() - 1);
        writers.threads.push_back(StartThread([&parts, k] {
          try {
            parts.MakePart(k);
          } catch (const std::bad_alloc&) {
            // The document's writer throws it.
            const std::lock_guard<std::mutex> lock(parts.mutex);
            if (!parts.thrown) parts.thrown = std::current_exception();
            parts.stop = true;
            parts.changed.notify_all();
          }
        }));
        *started = true;
      } catch (const std::system_error&) {
        parts.Fail();  // the document is then written on this thread alone
        break;
      } catch (const std::bad_alloc&) {
        parts.Fail();
        break;
      }
    }
  }
  const bool shared = !writers.threads.empty() && !parts.stop;
  const PieceSink sink = [&](std::string_view piece) {
    if (shared && parts.stop && parts.head < 0) return false;
    if (!put(parts.at, piece)) return false;
    parts.at += piece.size();
    return true;
  };
  XmlLeftOut leftOut;
  if (shared) {
    leftOut.container = parts.container;
    leftOut.depth = parts.depth;
    leftOut.from = parts.bounds[0];
    leftOut.reached = [&parts] { return parts.Reached(); };
  }
  bool ok = WriteXmlPropertyListInPieces(root, sink, document, kXmlPieceBytes,
                                         shared ? &leftOut : nullptr);
  // A document never reaching the children taken, or failing first, is
  // made without the other writers; they are stopped.
  if (!ok || parts.head < 0) parts.Fail();
  for (std::thread& writer : writers.threads) writer.join();
  writers.threads.clear();
  if (parts.thrown) std::rethrow_exception(parts.thrown);
  if (shared && parts.head >= 0 && parts.stop) ok = false;
  return ok;
}

}  // namespace

bool WriteXmlPropertyListInParts(QvTypeRef root, unsigned threads, const PartSink& put,
                                 const Document* document) {
  if (!root) return false;
  bool started = false;
  try {
    return WriteInParts(root, threads, put, document, &started);
  } catch (const std::bad_alloc&) {
    if (!started) throw;
  }
  // Out of memory with parts made on other threads, all of them stopped now
  // and their memory given back: the whole text again, from its start, on
  // this thread alone. It is the same text, byte for byte.
  uint64_t at = 0;
  const PieceSink sink = [&put, &at](std::string_view piece) {
    if (!put(at, piece)) return false;
    at += piece.size();
    return true;
  };
  return WriteXmlPropertyListInPieces(root, sink, document);
}

}  // namespace plisted
