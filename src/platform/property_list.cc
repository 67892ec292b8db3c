#include "platform/property_list.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "platform/binary_reader.h"
#include "platform/binary_writer.h"
#include "platform/file_io.h"
#include "platform/file_reader.h"
#include "platform/format_detection.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"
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
// Why a save in the XML format failed when the file did not refuse it.
constexpr char kNotXml[] = "the document cannot be written as XML";

void SetErrorString(std::string error, QvStringRef* errorString) {
  if (errorString == nullptr) return;
  if (error.empty()) error = "the document could not be read";
  *errorString = StringFromBytes(error.data(), error.size());
  if (*errorString == nullptr)
    *errorString = QvStringCreateWithCString("the document could not be read", kQvStringEncodingUTF8);
}

// A whole document in memory, read in format; its prologue into *prologue
// (when given) for XML.
QvTypeRef ReadWhole(PlistFormat format, const uint8_t* bytes, size_t length,
                    std::string* prologue, QvStringRef* errorString) {
  std::string error;
  QvTypeRef root = nullptr;
  {
    const ValueArenaScope arena;
    switch (format) {
      case PlistFormat::kXml:
        root = ReadXmlPropertyList(bytes, length, &error, prologue);
        break;
      case PlistFormat::kBinary:
        root = ReadBinaryPropertyList(bytes, length, &error, UsableThreads());
        break;
      case PlistFormat::kJson:
        root = ReadJsonPropertyList(bytes, length, &error);
        break;
      case PlistFormat::kText:
        root = ReadTextPropertyList(bytes, length, &error);
        break;
    }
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

// The document in file, when it opened: its format told from the first bytes
// (more of them when those do not tell), an XML one read in pieces unless it
// is small or must be converted, any other whole.
QvTypeRef ReadFile(bool opened, FileReader* file, Document* document, QvStringRef* errorString,
                   int32_t* errorCode) {
  if (errorString != nullptr) *errorString = nullptr;
  if (!opened) return nullptr;
  auto readFailed = [errorCode] {
    if (errorCode) *errorCode = errno;
    return nullptr;
  };
  std::string head(kHeadBytes, '\0');
  size_t have = 0;
  while (have < head.size()) {
    const ssize_t n = file->Read(head.data() + have, head.size() - have);
    if (n < 0) return readFailed();
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  head.resize(have);
  bool whole = have < kHeadBytes;
  Document read;
  std::string error;
  FormatGuess guess = GuessPropertyListFormat(head, whole, &read.format, &error);
  if (guess == FormatGuess::kNeedsMore) {
    if (!file->ReadRest(&head)) return readFailed();
    whole = true;
    guess = GuessPropertyListFormat(head, whole, &read.format, &error);
  }
  if (guess != FormatGuess::kKnown) {
    SetErrorString(std::move(error), errorString);
    return nullptr;
  }
  QvTypeRef root;
  if (!whole && read.format == PlistFormat::kXml && XmlReadableInPieces(head)) {
    root = ReadXmlInPieces(file, head, &read.prologue, errorString);
  } else {
    if (!whole && !file->ReadRest(&head)) return readFailed();
    root = ReadWhole(read.format, reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                     &read.prologue, errorString);
  }
  if (root != nullptr && document != nullptr) *document = std::move(read);
  return root;
}

}  // namespace

QvTypeRef plisted::PropertyListFromBytes(const uint8_t* bytes, size_t length,
                                         QvStringRef* errorString) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  PlistFormat format = PlistFormat::kXml;
  std::string error;
  if (GuessPropertyListFormat(text, true, &format, &error) != FormatGuess::kKnown) {
    SetErrorString(std::move(error), errorString);
    return nullptr;
  }
  return ReadWhole(format, bytes, length, nullptr, errorString);
}

QvTypeRef plisted::PropertyListFromResource(QvURLRef url, Document* document,
                                            QvStringRef* errorString, int32_t* errorCode) {
  FileReader file;
  return ReadFile(file.Open(url, errorCode), &file, document, errorString, errorCode);
}

QvTypeRef plisted::PropertyListFromDescriptor(int fd, Document* document,
                                              QvStringRef* errorString, int32_t* errorCode) {
  FileReader file;
  return ReadFile(file.OpenDescriptor(fd, errorCode), &file, document, errorString, errorCode);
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

bool plisted::WritePropertyListInFormat(QvTypeRef root, const Document& document,
                                        PlistFormat format, const PieceSink& sink,
                                        std::string* message) {
  switch (format) {
    case PlistFormat::kXml:
      if (WriteXmlPropertyListInPieces(root, sink, &document)) return true;
      *message = kNotXml;
      return false;
    case PlistFormat::kBinary:
      return WriteBinaryPropertyList(root, sink, message);
    case PlistFormat::kJson:
      return WriteJsonPropertyList(root, sink, message);
    case PlistFormat::kText:
      return WriteTextPropertyList(root, sink, message);
  }
  return false;
}

SaveResult plisted::PropertyListToResourceInFormat(QvURLRef url, QvTypeRef root,
                                                   const Document& document, PlistFormat format,
                                                   std::string* message, int32_t* errorCode) {
  if (format == PlistFormat::kXml) {
    const SaveResult result = PropertyListToResource(url, root, document, errorCode);
    if (result == SaveResult::kNotWritable) *message = kNotXml;
    return result;
  }
  // As in PropertyListToResource, the file's refusals are told from the
  // writer's on their way back.
  bool fileFailed = false;
  std::string why;
  const bool saved = WriteStreamToResource(
      url,
      [&](const PieceSink& file) {
        const PieceSink sink = [&](std::string_view piece) {
          if (!file(piece)) fileFailed = true;
          return !fileFailed;
        };
        return WritePropertyListInFormat(root, document, format, sink, &why);
      },
      errorCode);
  if (saved) return SaveResult::kSaved;
  if (fileFailed || why.empty()) return SaveResult::kFileError;
  *message = std::move(why);
  return SaveResult::kNotWritable;
}

SaveResult plisted::PropertyListToDescriptor(int fd, QvTypeRef root, const Document& document,
                                             PlistFormat format, std::string* message,
                                             int32_t* errorCode) {
  bool writeFailed = false;
  const auto put = [&](std::string_view bytes) {
    while (!bytes.empty() && !writeFailed) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeFailed = true;
        if (errorCode) *errorCode = errno;
      } else {
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    }
    return !writeFailed;
  };
  // The binary and JSON writers refuse before their first piece; the others
  // may meet a value they cannot write halfway, so their text is made once
  // and thrown away before it is made again for the descriptor.
  std::string why;
  if (format != PlistFormat::kBinary && format != PlistFormat::kJson) {
    const PieceSink discard = [](std::string_view) { return true; };
    if (!WritePropertyListInFormat(root, document, format, discard, &why)) {
      *message = std::move(why);
      return SaveResult::kNotWritable;
    }
  }
  if (!WritePropertyListInFormat(root, document, format, put, &why)) {
    if (writeFailed) return SaveResult::kFileError;
    *message = std::move(why);
    return SaveResult::kNotWritable;
  }
  return writeFailed ? SaveResult::kFileError : SaveResult::kSaved;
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
