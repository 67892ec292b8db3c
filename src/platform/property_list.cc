#include "platform/property_list.h"

#include <cerrno>
#include <string>

#include "platform/binary_reader.h"
#include "platform/file_reader.h"
#include "platform/threads.h"
#include "platform/value_arena.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

// Bytes read before choosing how to read the rest.
constexpr size_t kHeadBytes = size_t{64} << 10;

void SetErrorString(std::string error, QvStringRef* errorString) {
  if (errorString == nullptr) return;
  if (error.empty()) error = "the document could not be read";
  *errorString = StringFromBytes(error.data(), error.size());
  if (*errorString == nullptr)
    *errorString = QvStringCreateWithCString("the document could not be read", kQvStringEncodingUTF8);
}

}  // namespace

QvTypeRef plisted::PropertyListFromBytes(const uint8_t* bytes, size_t length, QvStringRef* errorString) {
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    std::string prologue;
    root = IsBinaryPropertyList(bytes, length)
               ? ReadBinaryPropertyList(bytes, length, &error, UsableThreads())
               : ReadXmlPropertyList(bytes, length, &error, &prologue);
    if (root != nullptr && !prologue.empty()) SetDocumentPrologue(root, std::move(prologue));
  }
  if (root == nullptr) SetErrorString(std::move(error), errorString);
  return root;
}

QvTypeRef plisted::PropertyListFromResource(QvURLRef url, QvStringRef* errorString,
                                           int32_t* errorCode) {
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
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  if (have < kHeadBytes || IsBinaryPropertyList(bytes, have) || !XmlReadableInPieces(head)) {
    if (have == kHeadBytes && !file.ReadRest(&head)) return readFailed();
    return PropertyListFromBytes(reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                                         errorString);
  }
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    const XmlByteSource source = [&file](char* buffer, size_t capacity) {
      return file.Read(buffer, capacity);
    };
    const XmlByteRereader reread = [&file](uint64_t offset, char* buffer, size_t capacity) {
      return file.ReadAt(offset, buffer, capacity);
    };
    XmlSharing sharing;
    sharing.documentBytes = file.sizeHint();
    sharing.threads = UsableThreads();
    std::string prologue;
    root = ReadXmlPropertyListInPieces(head, source, reread, &error, &prologue, size_t{1} << 20,
                                       sharing);
    if (root != nullptr && !prologue.empty()) SetDocumentPrologue(root, std::move(prologue));
  }
  if (root == nullptr) SetErrorString(std::move(error), errorString);
  return root;
}

QvTypeRef QvPropertyListCreateFromXMLData(QvDataRef data, uint32_t, QvStringRef* errorString) {
  if (errorString != nullptr) *errorString = nullptr;
  if (data == nullptr) return nullptr;
  return PropertyListFromBytes(QvDataGetBytePtr(data), static_cast<size_t>(QvDataGetLength(data)),
                                       errorString);
}

QvDataRef QvPropertyListCreateXMLData(QvTypeRef root) {
  if (root == nullptr) return nullptr;
  std::string text;
  if (!WriteXmlPropertyList(root, &text)) return nullptr;
  return DataFromBuffer(std::move(text));
}
