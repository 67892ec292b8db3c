/*
 * Loads a whole file into one data value, and saves bytes to a path from a single buffer, an
 * ordered stream of pieces, or parts placed by offset. A single buffer is saved as a stream of one
 * piece, and both kinds of stream end in WriteToResource, which begins the save, lets a writer
 * fill its descriptor and commits only if that writer succeeds. Writers report failure as false
 * with errno set, and WriteToResource copies errno to the caller's error code.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <string>

#include "platform/background_writer.h"
#include "platform/file_locator.h"
#include "platform/file_reader.h"
#include "platform/file_save.h"
#include "platform/save_signals.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

void SetError(int32_t* errorCode, int error) {
  if (errorCode) *errorCode = error;
}

// The save of url's path through write; false with errno's value in
// *errorCode (EINVAL for what is not a file locator).
bool WriteToResource(QvURLRef url, const std::function<bool(int fd, off_t content)>& write,
                     int32_t* errorCode) {
  if (!url || QvGetTypeID(url) != QvURLGetTypeID()) {
    SetError(errorCode, EINVAL);
    return false;
  }
  // Declared before save, so it is destroyed after it and still in force while save's destructor
  // runs.
  const SaveSignalGuard signals;
  FileSave save;
  // The order matters: a failed Begin skips the write, and a failed write skips Commit.
  if (!save.Begin(std::string(URLPath(url))) || !write(save.fd(), save.contentOffset()) ||
      !save.Commit()) {
    SetError(errorCode, errno);
    // Read while save is still alive, before its destructor can make calls that change errno.
    return false;
  }
  return true;
}

}  // namespace

bool QvURLCreateDataAndPropertiesFromResource(QvURLRef url, QvDataRef* data, void*, void*,
                                              int32_t* errorCode) {
  // Cleared first, so every failure below leaves the caller with null rather than a stale
  // reference.
  if (data) *data = nullptr;
  if (!data) {
    SetError(errorCode, EINVAL);
    return false;
  }
  FileReader file;
  if (!file.Open(url, errorCode)) return false;
  std::string bytes;
  if (!file.ReadRest(&bytes)) {
    SetError(errorCode, errno);
    return false;
  }
  *data = DataFromBuffer(std::move(bytes));
  return true;
}

bool QvURLWriteDataAndPropertiesToResource(QvURLRef url, QvDataRef data, void*,
                                           int32_t* errorCode) {
  if (!url || !data || QvGetTypeID(url) != QvURLGetTypeID() ||
      QvGetTypeID(data) != QvDataGetTypeID()) {
    SetError(errorCode, EINVAL);
    return false;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(QvDataGetBytePtr(data)),
                               static_cast<size_t>(QvDataGetLength(data)));
  return plisted::WriteStreamToResource(
      url, [&](const PieceSink& sink) { return sink(bytes); }, errorCode);
}

bool plisted::WritePiecesToFile(int fd, const std::function<bool(const PieceSink&)>& produce) {
  BackgroundWriter writer(fd);
  if (produce([&writer](std::string_view piece) { return writer.Append(piece); }))
    return writer.Finish();
  // A refused piece usually makes produce fail too, so the writer's own error wins; EINVAL remains
  // for a produce that gave up by itself.
  const int writeError = writer.Stop();
  errno = writeError != 0 ? writeError : EINVAL;
  return false;
}

bool plisted::WritePartsToFile(int fd, off_t content,
                               const std::function<bool(const PartSink&)>& produce) {
  // The first failed write's errno, from any of the threads that put; every
  // later put is refused.
  std::atomic<int> failure{0};
  // Offsets count from content: with content 100, a piece at offset 4096 is written at 4196. No
  // shared file position is involved, so threads need not take turns.
  const PartSink put = [&](uint64_t offset, std::string_view piece) {
    if (failure.load(std::memory_order_relaxed) != 0) return false;
    if (!WriteAll(fd, piece.data(), piece.size(), content + static_cast<off_t>(offset))) {
      int expected = 0;
      // The exchange succeeds only while failure is 0, which keeps the first error; EIO stands in
      // for a zero errno, which would read as no failure.
      failure.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
      return false;
    }
#ifdef SYNC_FILE_RANGE_WRITE
    // Starts putting it on disk now, so the final flush has little to wait for.
    sync_file_range(fd, content + static_cast<off_t>(offset), static_cast<off_t>(piece.size()),
                    SYNC_FILE_RANGE_WRITE);
#endif
    return true;
  };
  // A true result is taken as it is, so produce must return false once a put was refused.
  if (produce(put)) return true;
  const int error = failure.load();
  errno = error != 0 ? error : EINVAL;
  return false;
}

bool plisted::WriteStreamToResource(QvURLRef url,
                                    const std::function<bool(const PieceSink&)>& produce,
                                    int32_t* errorCode) {
  return WriteToResource(
      url, [&](int fd, off_t) { return WritePiecesToFile(fd, produce); }, errorCode);
}

bool plisted::WritePartsToResource(QvURLRef url,
                                   const std::function<bool(const PartSink&)>& produce,
                                   int32_t* errorCode) {
  return WriteToResource(
      url, [&](int fd, off_t content) { return WritePartsToFile(fd, content, produce); },
      errorCode);
}
