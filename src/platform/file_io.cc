#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "platform/background_writer.h"
#include "platform/file_save.h"
#include "platform/save_signals.h"
#include "platform/file_locator.h"
#include "platform/file_reader.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

void SetError(int32_t* errorCode, int error) {
  if (errorCode) *errorCode = error;
}

// Hands everything to be written to its sink in order; false when it cannot
// produce the text or the sink refused a piece.
using Producer = std::function<bool(const PieceSink&)>;

// How the text gets into the file: written through fd, in order from its
// file position or at content plus an offset; false with errno set.
using Writing = std::function<bool(int fd, off_t content)>;

// The text of a producer, written on a second thread as it is made.
Writing InOrder(const Producer& produce) {
  return [&produce](int fd, off_t) {
    BackgroundWriter writer(fd);
    if (produce([&writer](std::string_view piece) { return writer.Append(piece); })) return writer.Finish();
    const int writeError = writer.Stop();
    errno = writeError != 0 ? writeError : EINVAL;
    return false;
  };
}

// The save of path with writing; false with errno's value in *errorCode
// (EINVAL for what is not a file locator).
bool WriteToResource(QvURLRef url, const Writing& writing, int32_t* errorCode) {
  if (!url || QvGetTypeID(url) != QvURLGetTypeID()) {
    SetError(errorCode, EINVAL);
    return false;
  }
  const SaveSignalGuard signals;
  FileSave save;
  if (!save.Begin(std::string(URLPath(url))) || !writing(save.fd(), save.contentOffset()) || !save.Commit()) {
    SetError(errorCode, errno);
    return false;
  }
  return true;
}

}  // namespace

bool QvURLCreateDataAndPropertiesFromResource(QvURLRef url, QvDataRef* data, void*, void*,
                                              int32_t* errorCode) {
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
  const Producer produce = [&](const PieceSink& sink) { return sink(bytes); };
  return WriteToResource(url, InOrder(produce), errorCode);
}

bool plisted::WriteStreamToResource(QvURLRef url, const Producer& produce, int32_t* errorCode) {
  return WriteToResource(url, InOrder(produce), errorCode);
}

bool plisted::WritePartsToResource(QvURLRef url,
                                   const std::function<bool(const PartSink&)>& produce,
                                   int32_t* errorCode) {
  // The first failed write's errno, from any of the threads that put; every
  // later put is refused.
  std::atomic<int> failure{0};
  const Writing writing = [&](int fd, off_t content) {
    const PartSink put = [&](uint64_t offset, std::string_view piece) {
      if (failure.load(std::memory_order_relaxed) != 0) return false;
      if (!WriteAll(fd, piece.data(), piece.size(), content + static_cast<off_t>(offset))) {
        int expected = 0;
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
    if (produce(put)) return true;
    const int error = failure.load();
    errno = error != 0 ? error : EINVAL;
    return false;
  };
  return WriteToResource(url, writing, errorCode);
}
