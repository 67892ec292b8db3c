// Placeholder until the binary reader lands.
#include "platform/binary_reader.h"
bool IsBinaryPropertyList(const uint8_t*, size_t) { return false; }
QvTypeRef ReadBinaryPropertyList(const uint8_t*, size_t, std::string* error) {
  if (error) *error = "the binary reader is not built yet";
  return nullptr;
}
