// Placeholder file access until the file module lands (then removed).
#include "platform/file_io.h"
QvURLRef QvURLCreateWithFileSystemPath(QvStringRef, QvURLPathStyle, bool) { return nullptr; }
QvURLRef QvURLCreateFromFileSystemRepresentation(const char*, size_t, bool) { return nullptr; }
std::string_view QvURLGetPath(QvURLRef) { return {}; }
bool QvURLCreateDataAndPropertiesFromResource(QvURLRef, QvDataRef*, void*, void*, int32_t*) { return false; }
bool QvURLWriteDataAndPropertiesToResource(QvURLRef, QvDataRef, void*, int32_t*) { return false; }
