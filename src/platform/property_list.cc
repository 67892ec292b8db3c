#include "platform/property_list.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/binary_reader.h"
#include "platform/file_io.h"
#include "platform/file_reader.h"
#include "platform/threads.h"
#include "platform/value_arena.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"
#include "platform/xml_writer_parts.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

// Bytes read before choosing how to read the rest.
constexpr size_t kHeadBytes = size_t{64} << 10;
// Window through which an XML file is read in pieces.
constexpr size_t kWindowBytes = size_t{1} << 20;
// A save makes its text in parts from this many threads on: every part but
// the first is made twice, once to measure it, which fewer threads do not
// win back. Below it the text is made on one thread and written by a second.
constexpr unsigned kLeastThreadsForParts = 3;

void SetErrorString(std::string error, QvStringRef* errorString) {
  if (errorString == nullptr) return;
  if (error.empty()) error = "the document could not be read";
  *errorString = StringFromBytes(error.data(), error.size());
  if (*errorString == nullptr)
    *errorString = QvStringCreateWithCString("the document could not be read", kQvStringEncodingUTF8);
}

// A whole document in memory, in either format; its prologue into *prologue
// (when given) for XML.
QvTypeRef ReadWhole(const uint8_t* bytes, size_t length, std::string* prologue,
                    QvStringRef* errorString) {
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    root = IsBinaryPropertyList(bytes, length)
               ? ReadBinaryPropertyList(bytes, length, &error, UsableThreads())
               : ReadXmlPropertyList(bytes, length, &error, prologue);
  }
  if (root == nullptr) SetErrorString(std::move(error), errorString);
  return root;
}

// An XML document of which head is the start, the rest read from file in
// pieces, parts of a big one read ahead on other threads.
QvTypeRef ReadXmlInPieces(FileReader* file, std::string_view head, std::string* prologue,
                          QvStringRef* errorString) {
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    const XmlByteSource source = [file](char* buffer, size_t capacity) {
      return file->Read(buffer, capacity);
    };
    const XmlByteRereader reread = [file](uint64_t offset, char* buffer, size_t capacity) {
      return file->ReadAt(offset, buffer, capacity);
    };
    XmlSharing sharing;
    sharing.documentBytes = file->sizeHint();
    sharing.threads = UsableThreads();
    root = ReadXmlPropertyListInPieces(head, source, reread, &error, prologue, kWindowBytes,
                                       sharing);
  }
  if (root == nullptr) SetErrorString(std::move(error), errorString);
  return root;
}

}  // namespace

QvTypeRef plisted::PropertyListFromBytes(const uint8_t* bytes, size_t length,
                                         QvStringRef* errorString) {
  return ReadWhole(bytes, length, nullptr, errorString);
}

QvTypeRef plisted::PropertyListFromResource(QvURLRef url, Document* document,
                                            QvStringRef* errorString, int32_t* errorCode) {
  if (errorString != nullptr) *errorString = nullptr;
  FileReader file;
  if (!file.Open(url, errorCode)) return nullptr;
  auto readFailed = [errorCode] {
    if (errorCode) *errorCode = errno;
    return nullptr;
  };
  std::string head(kHeadBytes, '\0');
  size_t have = 0;
  while (have < head.size()) {
    const ssize_t n = file.Read(head.data() + have, head.size() - have);
    if (n < 0) return readFailed();
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  head.resize(have);
  Document read;
  QvTypeRef root;
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  if (have < kHeadBytes || IsBinaryPropertyList(bytes, have) || !XmlReadableInPieces(head)) {
    if (have == kHeadBytes && !file.ReadRest(&head)) return readFailed();
    root = ReadWhole(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &read.prologue,
                     errorString);
  } else {
    root = ReadXmlInPieces(&file, head, &read.prologue, errorString);
  }
  if (root != nullptr && document != nullptr) *document = std::move(read);
  return root;
}

SaveResult plisted::PropertyListToResource(QvURLRef url, QvTypeRef root, const Document& document,
                                           int32_t* errorCode) {
  // A save fails because the text cannot be made (a value the format cannot
  // carry) or because the file refused it: the writer cannot tell which, so
  // the file's refusals are noted on their way back.
  std::atomic<bool> fileFailed{false};
  bool unwritable = false;
  const auto taken = [&fileFailed](bool ok) {
    if (!ok) fileFailed = true;
    return ok;
  };
  const auto made = [&](bool ok) {
    unwritable = !ok && !fileFailed;
    return ok;
  };
  bool saved;
  const unsigned threads = UsableThreads();
  if (threads >= kLeastThreadsForParts) {
    saved = WritePartsToResource(
        url,
        [&](const PartSink& file) {
          const PartSink put = [&](uint64_t offset, std::string_view piece) {
            return taken(file(offset, piece));
          };
          return made(WriteXmlPropertyListInParts(root, threads, put, &document));
        },
        errorCode);
  } else {
    saved = WriteStreamToResource(
        url,
        [&](const PieceSink& file) {
          const PieceSink sink = [&](std::string_view piece) { return taken(file(piece)); };
          return made(WriteXmlPropertyListInPieces(root, sink, &document));
        },
        errorCode);
  }
  if (saved) return SaveResult::kSaved;
  return unwritable ? SaveResult::kNotWritable : SaveResult::kFileError;
}

QvDataRef plisted::XmlDataFromDocument(QvTypeRef root, const Document* document) {
  if (root == nullptr) return nullptr;
  std::string text;
  if (!WriteXmlPropertyList(root, &text, document)) return nullptr;
  return DataFromBuffer(std::move(text));
}

QvTypeRef QvPropertyListCreateFromXMLData(QvDataRef data, uint32_t, QvStringRef* errorString) {
  if (errorString != nullptr) *errorString = nullptr;
  if (data == nullptr) return nullptr;
  return PropertyListFromBytes(QvDataGetBytePtr(data), static_cast<size_t>(QvDataGetLength(data)),
                               errorString);
}

QvDataRef QvPropertyListCreateXMLData(QvTypeRef root) { return XmlDataFromDocument(root, nullptr); }
