// Placeholder until the reader lands.
#include "platform/xml_reader.h"
QvTypeRef ReadXmlPropertyList(const uint8_t*, size_t, std::string* error) {
  if (error) *error = "the XML reader is not built yet";
  return nullptr;
}
