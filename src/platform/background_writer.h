// Writes a stream of pieces to a file descriptor on a second thread, so that
// making the next pieces and copying the last ones into the file overlap.
// Pieces are gathered into a few buffers of a fixed size (memory stays
// bounded however long the stream is); a full buffer goes to the thread,
// which writes the buffers in order. The thread starts with the first full
// buffer, so a short stream is written on the caller's thread alone. Every
// few megabytes the thread asks the system to start putting what it wrote on
// disk, so a final fsync has little left to wait for. The first write error
// stops all writing; it is kept and reported by Finish.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace plisted {

// Writes all length bytes at offset (or at the file position when offset < 0),
// retrying short writes and interruptions. False with errno set.
bool WriteAll(int fd, const char* bytes, size_t length, off_t offset = -1);

class BackgroundWriter {
 public:
  // Buffers of bufferBytes (at least 1), at most bufferCount (at least 2) of
  // them. fd is borrowed: it must stay open until Finish or destruction.
  explicit BackgroundWriter(int fd, size_t bufferBytes = size_t{1} << 20, size_t bufferCount = 4);
  ~BackgroundWriter() { Stop(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Adds piece to the stream (copied). False once a write has failed: the
  // caller should stop, Finish gives the error.
  bool Append(std::string_view piece);
  // Adds what fill puts straight into the buffer being filled: fill(into,
  // room) returns the bytes it put there (at most room, at least 1 while
  // there is more), 0 at the end, or -1 with errno set. *got is what fill
  // returned. False once a write has failed, as Append.
  bool AppendFrom(const std::function<ssize_t(char* into, size_t room)>& fill, ssize_t* got);
  // Writes what is left and waits for all writes. True when every byte was
  // written; else false with errno set to the first write's error. Call once.
  bool Finish();
  // Gives up on the stream: stops the thread at once, without writing what
  // is still queued. The first write's error, or 0 when none failed.
  int Stop();

 private:
  // A buffer of bufferBytes_, size of them in use.
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  bool Submit();       // hands filling_ to the thread and takes an empty buffer
  bool Start();        // starts the thread; false when no thread can be made
  void Run();          // the thread: WriteQueued, then tells that it ended
  void WriteQueued();  // writes the full buffers in order until told to end
  // Set at construction, only read after.
  int fd_;
  size_t bufferBytes_;
  size_t bufferCount_;
  // The caller's alone.
  Buffer filling_;      // the buffer being filled (no bytes until first needed)
  bool alone_ = false;  // no thread could be made: the caller writes
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;  // a buffer was queued, freed, or writing ended
  std::deque<Buffer> full_ PLISTED_GUARDED_BY(mutex_);    // to be written, in order
  std::vector<Buffer> empty_ PLISTED_GUARDED_BY(mutex_);  // written, ready to be filled again
  size_t buffers_ PLISTED_GUARDED_BY(mutex_) = 0;      // buffers made so far, filling_'s included
  bool finishing_ PLISTED_GUARDED_BY(mutex_) = false;  // no more buffers will come
  bool stopping_ PLISTED_GUARDED_BY(mutex_) = false;   // give up: the writer is being destroyed
  bool ended_ PLISTED_GUARDED_BY(mutex_) = false;      // the thread has stopped writing
  // errno of the first failed write. The caller reads and writes it without
  // the lock while no thread runs (before the first or after the join).
  int error_ PLISTED_GUARDED_BY(mutex_) = 0;
};

}  // namespace plisted
