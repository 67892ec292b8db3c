// Reading and writing on several threads when memory runs out: a part read
// or made on another thread that cannot have its memory is done again by the
// thread of the whole document, and when that thread runs out while parts
// are out, everything is done again on it alone. The value and the text are
// what one thread gives. Allocations are made to fail on purpose by this
// program's own operator new, which takes every allocation of the test
// binary and fails only while a test asks it to.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/binary_reader.h"
#include "platform/binary_writer.h"
#include "platform/value.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"
#include "platform/xml_writer_parts.h"

#include "../support/writer_trees.h"

namespace {

enum FailMode : int {
  kNoFailures,
  kOtherThreads,          // every allocation on a thread but the test's fails
  kOtherThreadsThenOnce,  // and the test's own first one after such a failure
};

std::atomic<int> gMode{kNoFailures};
std::atomic<std::thread::id> gTestThread{};
std::atomic<int> gOtherFailures{0};
std::atomic<int> gOwnFailures{0};

void* Allocate(std::size_t size) {
  if (gMode.load(std::memory_order_relaxed) != kNoFailures) [[unlikely]] {
    if (std::this_thread::get_id() != gTestThread.load()) {
      ++gOtherFailures;
      throw std::bad_alloc();
    }
    if (gMode == kOtherThreadsThenOnce && gOtherFailures > 0) {
      gMode = kOtherThreads;
      ++gOwnFailures;
      throw std::bad_alloc();
    }
  }
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

// Failures as asked for, from its making to its end.
class Failures {
 public:
  explicit Failures(FailMode mode) {
    gTestThread = std::this_thread::get_id();
    gOtherFailures = 0;
    gOwnFailures = 0;
    gMode = mode;
  }
  ~Failures() { gMode = kNoFailures; }
  Failures(const Failures&) = delete;
  Failures& operator=(const Failures&) = delete;
  // Whether allocations failed as the mode asks: on another thread, and
  // then on the test's own.
  static bool Failed(FailMode mode) {
    return gOtherFailures > 0 && gOwnFailures == (mode == kOtherThreadsThenOnce ? 1 : 0);
  }
};

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
  return operator new(size, nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace plisted {

namespace {

std::string Xml(QvTypeRef root) {
  std::string text;
  EXPECT_TRUE(WriteXmlPropertyList(root, &text));
  return text;
}

// A document of 6000 tracks read in pieces through a window of 64 KiB, with
// parts of at least 64 KiB read ahead on three more threads.
QvTypeRef ReadXmlOnFourThreads(const std::string& text, size_t* taken) {
  const std::string_view head = std::string_view(text).substr(0, 64);
  size_t at = head.size();
  const XmlByteSource source = [&](char* buffer, size_t capacity) -> ssize_t {
    const size_t n = std::min(capacity, text.size() - at);
    text.copy(buffer, n, at);
    at += n;
    return static_cast<ssize_t>(n);
  };
  const XmlByteRereader reread = [&](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
    if (offset >= text.size()) return 0;
    return static_cast<ssize_t>(text.copy(buffer, capacity, offset));
  };
  XmlSharing sharing;
  sharing.documentBytes = text.size();
  sharing.threads = 4;
  sharing.leastPerThread = 64 << 10;
  sharing.partsTaken = taken;
  std::string error;
  QvTypeRef root =
      ReadXmlPropertyListInPieces(head, source, reread, &error, nullptr, 64 << 10, sharing);
  EXPECT_NE(root, nullptr) << error;
  return root;
}

TEST(OutOfMemoryTest, XmlPartsThatFailAreReadByTheWholeDocumentsReader) {
  Holder library(test::Library(6000));
  const std::string text = Xml(library.get());
  size_t taken = 0;
  Holder shared(ReadXmlOnFourThreads(text, &taken));
  ASSERT_GT(taken, 0u) << "the document was not shared out at all";
  for (FailMode mode : {kOtherThreads, kOtherThreadsThenOnce}) {
    SCOPED_TRACE(mode);
    Holder root;
    {
      const Failures failures(mode);
      root.reset(ReadXmlOnFourThreads(text, &taken));
      EXPECT_TRUE(Failures::Failed(mode));
    }
    EXPECT_EQ(taken, 0u);
    ASSERT_NE(root.get(), nullptr);
    EXPECT_EQ(Xml(root.get()), text);
  }
}

TEST(OutOfMemoryTest, BinaryPartsThatFailAreReadByTheWholeDocumentsReader) {
  Holder library(test::Library(3000));
  std::string bytes, error;
  ASSERT_TRUE(WriteBinaryPropertyList(library.get(), &bytes, &error)) << error;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::string text = Xml(library.get());
  for (FailMode mode : {kOtherThreads, kOtherThreadsThenOnce}) {
    SCOPED_TRACE(mode);
    Holder root;
    {
      const Failures failures(mode);
      root.reset(ReadBinaryPropertyList(data, bytes.size(), &error, 4, 2));
      EXPECT_TRUE(Failures::Failed(mode));
    }
    ASSERT_NE(root.get(), nullptr) << error;
    EXPECT_EQ(Xml(root.get()), text);
  }
}

// Parts put at their places, as a file takes them; a part may be put again.
TEST(OutOfMemoryTest, TextMadeInPartsIsMadeOnOneThreadWhenAPartFails) {
  Holder library(test::Library(9000));
  const std::string whole = Xml(library.get());
  for (FailMode mode : {kOtherThreads, kOtherThreadsThenOnce}) {
    SCOPED_TRACE(mode);
    std::string out(whole.size(), '\0');
    std::mutex mutex;
    const PartSink put = [&](uint64_t offset, std::string_view piece) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (offset + piece.size() > out.size()) return false;
      out.replace(offset, piece.size(), piece);
      return true;
    };
    bool made = false;
    for (int attempt = 0;; ++attempt) {
      const Failures failures(mode);
      try {
        made = WriteXmlPropertyListInParts(library.get(), 4, put);
      } catch (const std::bad_alloc&) {
        // The test's own failure came only once the text was being made
        // again on its thread alone, where running out is a failure, as it
        // should be (a busy machine can time it so): the case wanted has it
        // while the parts are out, so it is tried again.
        ASSERT_EQ(mode, kOtherThreadsThenOnce);
        ASSERT_LT(attempt, 50) << "the test's own failure never came while parts were out";
        continue;
      }
      EXPECT_TRUE(Failures::Failed(mode));
      break;
    }
    EXPECT_TRUE(made);
    EXPECT_EQ(out, whole);
  }
}

}  // namespace

}  // namespace plisted
