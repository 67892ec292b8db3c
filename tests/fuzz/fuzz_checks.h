// Checks shared by the fuzz targets and the replay of kept regression inputs.
// A reader's result must write as XML, read back equal and write again byte
// for byte; after every editing command the document must be free of cycles,
// hold the working container and round-trip the same way. Every check returns
// the empty text when all is well, else a short account of what went wrong.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/dispatch.h"
#include "app/state.h"
#include "command/command.h"
#include "command/command_parser.h"
#include "platform/binary_reader.h"
#include "platform/property_list.h"
#include "platform/value.h"
#include "platform/written_size.h"
#include "platform/xml_reader.h"

namespace plisted {

namespace fuzzcheck {

inline bool IsContainer(QvTypeRef value) {
  if (value == nullptr) return false;
  QvTypeID type = QvGetTypeID(value);
  return type == QvArrayGetTypeID() || type == QvDictionaryGetTypeID();
}

// Number of child positions of a container (a dictionary's slots may be
// empty), 0 for a leaf.
inline QvIndex ChildPositions(QvTypeRef value) {
  QvTypeID type = QvGetTypeID(value);
  if (type == QvArrayGetTypeID()) return QvArrayGetCount(value);
  if (type == QvDictionaryGetTypeID()) return DictionarySlotCount(value);
  return 0;
}

// The child at a position, borrowed, or null for an empty dictionary slot.
inline QvTypeRef ChildAt(QvTypeRef value, QvIndex position) {
  if (QvGetTypeID(value) == QvArrayGetTypeID()) return QvArrayGetValueAtIndex(value, position);
  QvStringRef key = nullptr;
  QvTypeRef child = nullptr;
  if (!DictionaryGetSlot(value, position, &key, &child)) return nullptr;
  return child;
}

// Equality of a tree and its XML round trip. The XML format keeps dates to
// the second, so dates count as equal when they fall in the same whole
// second; every other value must be equal in the sense of ValuesEqual. Iterative.
inline bool EqualAsWritten(QvTypeRef a, QvTypeRef b) {
  std::vector<std::pair<QvTypeRef, QvTypeRef>> pending{{a, b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
      continue;
    }
    QvTypeID type = QvGetTypeID(x);
    if (type != QvGetTypeID(y)) return false;
    if (type == QvArrayGetTypeID()) {
      QvIndex count = QvArrayGetCount(x);
      if (count != QvArrayGetCount(y)) return false;
      for (QvIndex i = 0; i < count; ++i)
        pending.emplace_back(QvArrayGetValueAtIndex(x, i), QvArrayGetValueAtIndex(y, i));
    } else if (type == QvDictionaryGetTypeID()) {
      if (QvDictionaryGetCount(x) != QvDictionaryGetCount(y)) return false;
      QvIndex slots = DictionarySlotCount(x);
      for (QvIndex i = 0; i < slots; ++i) {
        QvStringRef key = nullptr;
        QvTypeRef child = nullptr;
        if (!DictionaryGetSlot(x, i, &key, &child)) continue;
        QvTypeRef other = QvDictionaryGetValue(y, key);
        if (other == nullptr) return false;
        pending.emplace_back(child, other);
      }
    } else if (type == QvDateGetTypeID()) {
      if (std::floor(QvDateGetAbsoluteTime(x)) != std::floor(QvDateGetAbsoluteTime(y)))
        return false;
    } else if (!ValuesEqual(x, y)) {
      return false;
    }
  }
  return true;
}

// Writes root as XML, reads it back, compares, writes the copy again and
// compares the bytes. The empty text when all of that holds.
inline std::string CheckRoundTrip(QvTypeRef root) {
  Holder first(QvPropertyListCreateXMLData(root));
  if (first.get() == nullptr) return "the value cannot be written as XML";
  QvStringRef error = nullptr;
  Holder back(QvPropertyListCreateFromXMLData(first.get(),
                                              kQvPropertyListMutableContainersAndLeaves, &error));
  if (back.get() == nullptr) {
    std::string why = error != nullptr ? std::string(StringView(error)) : "no error text";
    QvRelease(error);
    return "the written XML does not read back: " + why;
  }
  QvRelease(error);
  if (!EqualAsWritten(root, back.get())) return "the XML read back differs from the value written";
  Holder second(QvPropertyListCreateXMLData(back.get()));
  if (second.get() == nullptr) return "the value read back cannot be written again";
  QvIndex length = QvDataGetLength(first.get());
  if (length != QvDataGetLength(second.get()) ||
      std::memcmp(QvDataGetBytePtr(first.get()), QvDataGetBytePtr(second.get()),
                  static_cast<size_t>(length)) != 0)
    return "writing the value read back gives other bytes";
  return "";
}

// A reader's verdict on one input: a refusal must come with an error text,
// an accepted document must round-trip.
inline std::string CheckReaderResult(QvTypeRef root, const std::string& error) {
  if (root == nullptr)
    return error.empty() ? "the reader refused the input without an error text" : "";
  std::string problem = CheckRoundTrip(root);
  QvRelease(root);
  return problem;
}

// Reading the document in small pieces, through a small window, must give
// what reading it whole gave: the same value and prologue, or the same error.
inline std::string CheckPiecesAgree(const uint8_t* bytes, size_t length, QvTypeRef whole,
                                    const std::string& wholeError,
                                    const std::string& wholePrologue) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  const std::string_view head = text.substr(0, 40);
  if (!XmlReadableInPieces(head)) return "";
  size_t at = head.size(), turn = 0;
  const XmlByteSource source = [&](char* buffer, size_t capacity) -> ssize_t {
    size_t n = 1 + turn++ % 7;
    if (n > capacity) n = capacity;
    if (n > length - at) n = length - at;
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  };
  const XmlByteRereader reread = [&](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
    size_t n = 1 + turn++ % 5;
    if (offset >= length) return 0;
    if (n > capacity) n = capacity;
    if (n > length - offset) n = length - offset;
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<ssize_t>(n);
  };
  std::string error, prologue;
  Holder pieces(ReadXmlPropertyListInPieces(head, source, reread, &error, &prologue, 16));
  if ((pieces.get() == nullptr) != (whole == nullptr))
    return "reading in pieces " + std::string(whole ? "refused" : "accepted") + " the input";
  if (whole == nullptr)
    return error == wholeError ? "" : "reading in pieces gave another error: " + error;
  if (!ValuesEqual(pieces.get(), whole)) return "reading in pieces gave another value";
  if (prologue != wholePrologue) return "reading in pieces gave another prologue";
  return "";
}

// Two documents the same as written out (dictionaries' order included), or
// both absent.
inline bool SameAsWritten(QvTypeRef a, QvTypeRef b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  Holder x(QvPropertyListCreateXMLData(a)), y(QvPropertyListCreateXMLData(b));
  if ((x.get() == nullptr) != (y.get() == nullptr)) return false;
  return x.get() == nullptr || (QvDataGetLength(x.get()) == QvDataGetLength(y.get()) &&
                                std::memcmp(QvDataGetBytePtr(x.get()), QvDataGetBytePtr(y.get()),
                                            static_cast<size_t>(QvDataGetLength(x.get()))) == 0);
}

// Reading the document in pieces shared out among threads, in parts of a few
// dozen bytes, gives what reading it whole gave, dictionaries' order included.
inline std::string CheckSharedAgrees(const uint8_t* bytes, size_t length, QvTypeRef whole,
                                     const std::string& wholeError) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  const std::string_view head = text.substr(0, 40);
  if (!XmlReadableInPieces(head)) return "";
  size_t at = head.size();
  const XmlByteSource source = [&](char* buffer, size_t capacity) -> ssize_t {
    const size_t n = capacity < length - at ? capacity : length - at;
    std::memcpy(buffer, text.data() + at, n);
    at += n;
    return static_cast<ssize_t>(n);
  };
  // Called from the other threads as well: no state of its own.
  const XmlByteRereader reread = [&](uint64_t offset, char* buffer, size_t capacity) -> ssize_t {
    if (offset >= length) return 0;
    size_t n = 1 + offset % 11;
    if (n > capacity) n = capacity;
    if (n > length - offset) n = length - offset;
    std::memcpy(buffer, text.data() + offset, n);
    return static_cast<ssize_t>(n);
  };
  XmlSharing sharing;
  sharing.documentBytes = length;
  sharing.threads = 3;
  sharing.leastPerThread = 24;
  std::string error;
  Holder shared(ReadXmlPropertyListInPieces(head, source, reread, &error, nullptr, 64, sharing));
  if ((shared.get() == nullptr) != (whole == nullptr))
    return "reading on threads " + std::string(whole ? "refused" : "accepted") + " the input";
  if (whole == nullptr)
    return error == wholeError ? "" : "reading on threads gave another error: " + error;
  if (!ValuesEqual(shared.get(), whole)) return "reading on threads gave another value";
  if (!SameAsWritten(shared.get(), whole)) return "reading on threads gave another order";
  return "";
}

inline std::string CheckXmlReaderInput(const uint8_t* bytes, size_t length) {
  std::string error, prologue;
  QvTypeRef root = ReadXmlPropertyList(bytes, length, &error, &prologue);
  std::string pieces = CheckPiecesAgree(bytes, length, root, error, prologue);
  if (pieces.empty()) pieces = CheckSharedAgrees(bytes, length, root, error);
  if (!pieces.empty()) {
    QvRelease(root);
    return pieces;
  }
  return CheckReaderResult(root, error);
}

// Two trees the same, dictionaries' order included, compared without writing
// them out (a value they share is compared once). Iterative.
inline bool SameInOrder(QvTypeRef a, QvTypeRef b) {
  if ((a == nullptr) != (b == nullptr)) return false;
  std::vector<std::pair<QvTypeRef, QvTypeRef>> pending;
  if (a != nullptr) pending.emplace_back(a, b);
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x == y) continue;
    const QvTypeID type = QvGetTypeID(x);
    if (type != QvGetTypeID(y)) return false;
    if (type == QvArrayGetTypeID()) {
      const QvIndex count = QvArrayGetCount(x);
      if (count != QvArrayGetCount(y)) return false;
      for (QvIndex i = 0; i < count; ++i)
        pending.emplace_back(QvArrayGetValueAtIndex(x, i), QvArrayGetValueAtIndex(y, i));
    } else if (type == QvDictionaryGetTypeID()) {
      const QvIndex count = QvDictionaryGetCount(x);
      if (count != QvDictionaryGetCount(y)) return false;
      std::vector<QvTypeRef> xk(count), xv(count), yk(count), yv(count);
      QvDictionaryGetKeysAndValues(x, xk.data(), xv.data());
      QvDictionaryGetKeysAndValues(y, yk.data(), yv.data());
      for (QvIndex i = 0; i < count; ++i) {
        if (StringView(xk[i]) != StringView(yk[i])) return false;
        pending.emplace_back(xv[i], yv[i]);
      }
    } else if (!ValuesEqual(x, y)) {
      return false;
    }
  }
  return true;
}

// A binary file's long leaves are shared by all the references to them, so
// its text may be far longer than the file: the round trip, which holds the
// text twice, is made only of trees whose text is within this many bytes
// per input byte (and kRoundTripBytesBeyond more), as the shortest text
// goes.
inline constexpr uint64_t kRoundTripBytesPerInputByte = 16;
inline constexpr uint64_t kRoundTripBytesBeyond = 256 << 10;

inline std::string CheckBinaryReaderInput(const uint8_t* bytes, size_t length) {
  std::string error;
  QvTypeRef root = ReadBinaryPropertyList(bytes, length, &error);
  // Shared out among threads from containers of two children up, the same.
  std::string sharedError;
  Holder shared(ReadBinaryPropertyList(bytes, length, &sharedError, 3, 2));
  if (!SameInOrder(root, shared.get()) || (root == nullptr && sharedError != error)) {
    QvRelease(root);
    return "reading on threads gave another result: " + sharedError;
  }
  if (root != nullptr && MeasureWrittenSize(root).bytes >
                             kRoundTripBytesPerInputByte * length + kRoundTripBytesBeyond) {
    QvRelease(root);
    return "";
  }
  return CheckReaderResult(root, error);
}

// The shape of a State's document after a command: a root, no container
// that holds itself at any depth, and the working container the root or a
// container reachable from it (by identity). Iterative; shared containers
// (left by Copy) are walked once.
inline std::string CheckStructure(const State& state) {
  if (state.root == nullptr) return "the document has no root";
  if (state.workingContainer != state.root && !IsContainer(state.workingContainer))
    return "the working container is neither the root nor a container";
  enum Mark : char { kOnPath = 1, kDone = 2 };
  std::unordered_map<QvTypeRef, char> marks;
  struct Frame {
    QvTypeRef node;
    QvIndex next;
  };
  std::vector<Frame> path{{state.root, 0}};
  marks[state.root] = kOnPath;
  bool workingFound = state.workingContainer == state.root;
  while (!path.empty()) {
    Frame& top = path.back();
    if (top.next >= ChildPositions(top.node)) {
      marks[top.node] = kDone;
      path.pop_back();
      continue;
    }
    QvTypeRef child = ChildAt(top.node, top.next++);
    if (!IsContainer(child)) continue;
    auto [it, fresh] = marks.try_emplace(child, kOnPath);
    if (!fresh) {
      if (it->second == kOnPath) return "a container holds itself (a cycle)";
      continue;
    }
    if (child == state.workingContainer) workingFound = true;
    path.push_back({child, 0});
  }
  if (!workingFound) return "the working container is not reachable from the root";
  return "";
}

// CheckStructure, then the XML round trip of the document.
inline std::string CheckDocument(const State& state) {
  std::string problem = CheckStructure(state);
  return problem.empty() ? CheckRoundTrip(state.root) : problem;
}

// The number of values the document holds when shared containers are counted
// once per place they stand, as the XML text holds them; limit + 1 for any
// number past limit. Copying a container into itself again and again doubles
// it each time, so a few commands can make a document too big to write in a
// fuzz run.
inline size_t ExpandedSize(QvTypeRef root, size_t limit) {
  const uint64_t values = MeasureWrittenSize(root).values;
  return values > limit ? limit + 1 : static_cast<size_t>(values);
}

// A temporary directory with the few files that Merge and Import may read,
// and the path the document is saved to (in /dev/shm when it can). Removed with everything in it when
// the harness ends.
class CommandHarness {
 public:
  CommandHarness() {
    // A memory file system where there is one: saves flush to disk, and a
    // fuzz run saves many thousand times.
    char shm[] = "/dev/shm/plisted-fuzz-XXXXXX";
    char tmp[] = "/tmp/plisted-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (made == nullptr) made = mkdtemp(tmp);
    if (made == nullptr) return;
    dir_ = made;
    Write(
        "merge.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "\t<key>Name</key>\n\t<string>merged</string>\n\t<key>Count</key>\n\t<integer>7</integer>\n"
        "\t<key>Items</key>\n\t<array>\n\t\t<string>m</string>\n\t\t<dict>\n"
        "\t\t\t<key>Deep</key>\n\t\t\t<true/>\n\t\t</dict>\n\t</array>\n"
        "\t<key>Flags</key>\n\t<dict>\n\t\t<key>New</key>\n\t\t<real>2.5</real>\n\t</dict>\n"
        "</dict>\n</plist>\n");
    Write("list.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n"
          "\t<string>l</string>\n\t<integer>-3</integer>\n\t<dict>\n\t\t<key>Blob</key>\n"
          "\t\t<data>\n\t\tAP8=\n\t\t</data>\n\t</dict>\n\t<array/>\n</array>\n</plist>\n");
    Write("leaf.plist",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
          "<date>2021-06-07T08:09:10Z</date>\n</plist>\n");
    Write("bad.plist", "<plist><dict><key>x</key></plist>");
    Write("blob.bin", std::string("yes\0\xff\xfe text\n", 12));
    Write("number.txt", "42\n");
  }
  ~CommandHarness() {
    if (dir_.empty()) return;
    for (const char* name : kFixtures) unlink((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  bool ready() const { return !dir_.empty(); }
  std::string DocumentPath() const { return dir_ + "/doc.plist"; }

  // Merge and Import may only read the fixtures: a file name that is one of
  // them becomes its full path; any other gives false (do not execute).
  bool MapFixture(Command* command) const {
    if (command->value == nullptr) return false;
    for (const char* name : kFixtures) {
      if (std::strcmp(command->value, name) != 0) continue;
      std::string full = dir_ + "/" + name;
      std::free(command->value);
      command->value = strdup(full.c_str());
      command->valueLength = full.size();
      return command->value != nullptr;
    }
    return false;
  }

 private:
  static constexpr const char* kFixtures[] = {"merge.plist", "list.plist", "leaf.plist",
                                              "bad.plist",   "blob.bin",   "number.txt",
                                              "doc.plist"};
  void Write(const char* name, const std::string& content) const {
    std::string full = dir_ + "/" + name;
    FILE* f = std::fopen(full.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::string dir_;
};

// The small document every command input starts from: nested dictionaries
// and arrays and one leaf of each kind. Caller releases.
inline QvTypeRef MakeStartDocument() {
  auto text = [](const char* s) { return QvStringCreateWithCString(s, kQvStringEncodingUTF8); };
  auto put = [&](QvTypeRef dict, const char* key, QvTypeRef value) {
    Holder k(text(key)), v(value);
    QvDictionaryAddValue(dict, k.get(), v.get());
  };
  auto append = [](QvTypeRef array, QvTypeRef value) {
    Holder v(value);
    QvArrayAppendValue(array, v.get());
  };
  int64_t three = 3, big = INT64_MAX;
  double half = 0.5;
  const uint8_t bytes[] = {0, 1, 2, 0xff};
  QvTypeRef root = QvDictionaryCreateMutable(0);
  put(root, "Name", text("Widget"));
  QvTypeRef items = QvArrayCreateMutable(0);
  QvTypeRef first = QvDictionaryCreateMutable(0);
  put(first, "Name", text("a"));
  put(first, "Size", QvNumberCreate(kQvNumberLongLongType, &three));
  append(items, first);
  append(items, text("b"));
  append(items, QvArrayCreateMutable(0));
  put(root, "Items", items);
  QvTypeRef flags = QvDictionaryCreateMutable(0);
  put(flags, "On", QvRetain(kQvBooleanTrue));
  put(flags, "Off", QvRetain(kQvBooleanFalse));
  put(flags, "Ratio", QvNumberCreate(kQvNumberFloat64Type, &half));
  put(flags, "Big", QvNumberCreate(kQvNumberLongLongType, &big));
  put(root, "Flags", flags);
  put(root, "When", QvDateCreate(600000000.0));
  put(root, "Blob", QvDataCreate(bytes, sizeof bytes));
  return root;
}

inline constexpr size_t kMaxExpandedSize = 20000;
// The same for the bytes of its text: a long string shared by many copies.
inline constexpr uint64_t kMaxExpandedBytes = uint64_t{256} << 10;

// Runs one input as command texts, one per line (at most 64), on a fresh
// start document, checking the document after each command; an input whose
// document's text grows past kMaxExpandedSize values or kMaxExpandedBytes
// ends there. The program's output is expected to be discarded by the caller.
inline std::string RunCommandsInput(const CommandHarness& harness, const uint8_t* bytes,
                                    size_t length) {
  if (!harness.ready()) return "the fuzz harness has no temporary directory";
  std::string document = harness.DocumentPath();
  unlink(document.c_str());
  State state;
  InitState(&state);
  state.path = strdup(document.c_str());
  state.root = MakeStartDocument();
  state.workingContainer = state.root;
  std::string problem;
  std::string input(reinterpret_cast<const char*>(bytes), length);
  size_t start = 0;
  for (int line = 0; line < 64 && start <= input.size() && problem.empty(); ++line) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string text = input.substr(start, end - start);
    start = end + 1;
    Command* command = CreateCommand();
    if (ParseCmnd(text.c_str(), command)) {
      bool readsFile = command->type == kCommandMerge || command->type == kCommandImport;
      if (!readsFile || harness.MapFixture(command)) {
        ExecuteCommand(&state, command);
        problem = CheckStructure(state);
        // A document grown past what one fuzz input should write ends the input.
        if (problem.empty() && (ExpandedSize(state.root, kMaxExpandedSize) > kMaxExpandedSize ||
                                MeasureWrittenSize(state.root).bytes > kMaxExpandedBytes)) {
          DisposeCommand(command);
          break;
        }
        if (problem.empty()) problem = CheckRoundTrip(state.root);
        if (!problem.empty())
          problem = "after command " + std::to_string(line + 1) + ": " + problem;
      }
    }
    DisposeCommand(command);
  }
  CleanupState(&state);
  unlink(document.c_str());
  return problem;
}

// Points standard output and standard error at /dev/null while it lives,
// and puts them back afterwards.
class OutputSilencer {
 public:
  OutputSilencer() {
    std::fflush(stdout);
    std::fflush(stderr);
    int null = open("/dev/null", O_WRONLY);
    saved_[0] = dup(1);
    saved_[1] = dup(2);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
      close(null);
    }
  }
  ~OutputSilencer() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] < 0) continue;
      dup2(saved_[i], i + 1);
      close(saved_[i]);
    }
  }
  OutputSilencer(const OutputSilencer&) = delete;
  OutputSilencer& operator=(const OutputSilencer&) = delete;

 private:
  int saved_[2];
};

}  // namespace fuzzcheck

}  // namespace plisted
