// Whole files by path. Reading gives the file's bytes as one data value.
// Writing is atomic and durable: a temporary file in the same directory,
// flushed, given the old file's permission bits (and owner, where allowed),
// renamed over the old file; a symbolic link stays and its target is replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/value.h"

enum QvURLPathStyle : int32_t { kQvURLPOSIXPathStyle = 0 };

// A file locator. Paths are kept as bytes, so a path that is not valid UTF-8
// still names its file. Caller releases.
QvURLRef QvURLCreateWithFileSystemPath(QvStringRef path, QvURLPathStyle style, bool isDirectory);

// Reads the whole file into *data (caller releases). False on failure, with
// errno's value in *errorCode when given; a directory is a failure (EISDIR).
// properties and desiredProperties are unused and may be null.
bool QvURLCreateDataAndPropertiesFromResource(QvURLRef url, QvDataRef* data, void* properties,
                                              void* desiredProperties, int32_t* errorCode);

// Replaces (or creates) the file with data's bytes. False on failure with
// errno's value in *errorCode; the old file is then left as it was.
bool QvURLWriteDataAndPropertiesToResource(QvURLRef url, QvDataRef data, void* properties,
                                           int32_t* errorCode);

namespace plisted {

// A file locator made from a path's bytes, which need not be valid UTF-8.
// Caller releases.
QvURLRef URLFromPathBytes(const char* bytes, size_t length, bool isDirectory);
std::string_view URLPath(QvURLRef url);

// The same save for text made piece by piece: produce hands every piece to
// the sink it is given, in order (e.g. WriteXmlPropertyListChunked), and
// returns false when it cannot finish; the save then fails with EINVAL (or
// the write's errno) and the old file is left as it was.
bool WriteStreamToResource(
    QvURLRef url, const std::function<bool(const std::function<bool(std::string_view)>&)>& produce,
    int32_t* errorCode);

// Puts piece at offset of the file being written; may be called from several
// threads at once for ranges that never overlap. False once a write failed.
using PartSink = std::function<bool(uint64_t offset, std::string_view piece)>;

// The same save for text made in parts that may be written out of order
// (e.g. WriteXmlPropertyListInParts): produce puts every byte through the
// sink and returns false when it cannot finish; the save then fails with
// the first write's errno (or EINVAL) and the old file is left as it was.
bool WritePartsToResource(
    QvURLRef url, const std::function<bool(const PartSink&)>& produce, int32_t* errorCode);

}  // namespace plisted
