#include "platform/property_list.h"

#include <string>

#include "platform/binary_reader.h"
#include "platform/value_arena.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"

QvTypeRef QvPropertyListCreateFromBytes(const uint8_t* bytes, size_t length, QvStringRef* errorString) {
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    root = IsBinaryPropertyList(bytes, length) ? ReadBinaryPropertyList(bytes, length, &error)
                                               : ReadXmlPropertyList(bytes, length, &error);
  }
  if (root == nullptr && errorString != nullptr) {
    if (error.empty()) error = "the document could not be read";
    *errorString = QvStringCreateWithBytes(error.data(), error.size());
    if (*errorString == nullptr) *errorString = QvStringCreateWithCString("the document could not be read", kQvStringEncodingUTF8);
  }
  return root;
}

QvTypeRef QvPropertyListCreateFromXMLData(QvDataRef data, uint32_t, QvStringRef* errorString) {
  if (errorString != nullptr) *errorString = nullptr;
  if (data == nullptr) return nullptr;
  return QvPropertyListCreateFromBytes(QvDataGetBytePtr(data), static_cast<size_t>(QvDataGetLength(data)),
                                       errorString);
}

QvDataRef QvPropertyListCreateXMLData(QvTypeRef root) {
  if (root == nullptr) return nullptr;
  std::string text;
  if (!WriteXmlPropertyList(root, &text)) return nullptr;
  return QvDataCreateWithString(std::move(text));
}
