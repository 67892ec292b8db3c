// Whole files by path. Reading gives the file's bytes as one data value.
// Writing is atomic and durable: a temporary file in the same directory,
// flushed, given the old file's permissions (and owner, where allowed), renamed
// over it (a symbolic link stays); a failed write leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "platform/text_sink.h"
#include "platform/value.h"

// Reads the whole file into *data (caller releases). False on failure, with
// errno's value in *errorCode when given; a directory is a failure (EISDIR).
// properties and desiredProperties are unused and may be null.
bool QvURLCreateDataAndPropertiesFromResource(QvURLRef url, QvDataRef* data, void* properties,
                                              void* desiredProperties, int32_t* errorCode);

// Replaces (or creates) the file with data's bytes. False on failure with
// errno's value in *errorCode.
bool QvURLWriteDataAndPropertiesToResource(QvURLRef url, QvDataRef data, void* properties,
                                           int32_t* errorCode);

namespace plisted {

// The writing of a save into the descriptor a FileSave gives (file_save.h).
// In order: produce hands every piece to the sink it is given, which writes
// them at the descriptor's position on a second thread; false when produce
// cannot finish (errno EINVAL) or a write failed (its errno).
bool WritePiecesToFile(int fd, const std::function<bool(const PieceSink&)>& produce);
// Out of order: produce puts every byte through the sink, from several
// threads at once, each piece at content plus its offset; the sink refuses
// every piece once a write failed. False as above, with the first write's
// errno.
bool WritePartsToFile(int fd, off_t content, const std::function<bool(const PartSink&)>& produce);

// The same save for text made piece by piece: produce hands every piece to
// the sink it is given, in order, and returns false when it cannot finish;
// the save then fails with the write's errno (or EINVAL). The pieces are
// written on a second thread as they come.
bool WriteStreamToResource(QvURLRef url, const std::function<bool(const PieceSink&)>& produce,
                           int32_t* errorCode);

// The same save for text made in parts that may come out of order and from
// several threads at once: produce puts every byte through the sink, which
// refuses every piece once a write failed, and returns false when it cannot
// finish; the save then fails with the first write's errno (or EINVAL).
bool WritePartsToResource(QvURLRef url, const std::function<bool(const PartSink&)>& produce,
                          int32_t* errorCode);

}  // namespace plisted
