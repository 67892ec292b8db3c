/*
 * Moves buffers in a circle between two threads: the caller fills one and queues it, the thread
 * writes it and hands it back for refilling. Both sides sleep on one condition variable and
 * recheck their own condition under the mutex, so while the thread runs, shared state changes
 * under the lock and a notify follows. When no thread can be made, full buffers are written by the
 * caller instead. Finish drains the queue and Stop abandons it; both join a running thread.
 */
#include "platform/background_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/threads.h"

namespace plisted {

namespace {

// Once this much more has been written, the thread asks the system to start
// putting it on disk, so the final flush finds little left to do.
constexpr off_t kWritebackBytes = off_t{8} << 20;

}  // namespace

bool WriteAll(int fd, const char* bytes, size_t length, off_t offset) {
  while (length > 0) {
    const size_t piece = length < (size_t{1} << 30) ? length : (size_t{1} << 30);
    const ssize_t n = offset < 0 ? write(fd, bytes, piece) : pwrite(fd, bytes, piece, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // No progress and no errno: without this the loop could spin forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    bytes += n;
    length -= static_cast<size_t>(n);
    // A negative offset stays negative, so every round keeps using the file position.
    if (offset >= 0) offset += n;
  }
  return true;
}

BackgroundWriter::BackgroundWriter(int fd, size_t bufferBytes, size_t bufferCount)
    : fd_(fd),
      bufferBytes_(bufferBytes > 0 ? bufferBytes : 1),
      bufferCount_(bufferCount > 2 ? bufferCount : 2),
      buffers_(1) {
  // Room for every buffer to come back, so that the thread never allocates:
  // only the caller's thread can run out of memory, and it says so.
  const std::lock_guard<std::mutex> lock(mutex_);
  empty_.reserve(bufferCount_);
}

int BackgroundWriter::Stop() {
  // After Finish or an earlier Stop the thread is no longer joinable, so the destructor's call
  // does nothing more.
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  return error_;
}

bool BackgroundWriter::Append(std::string_view piece) {
  while (!piece.empty()) {
    if (!filling_.bytes) filling_.bytes.reset(new char[bufferBytes_]);
    const size_t take = std::min(piece.size(), bufferBytes_ - filling_.size);
    std::memcpy(filling_.bytes.get() + filling_.size, piece.data(), take);
    filling_.size += take;
    piece.remove_prefix(take);
    if (filling_.size == bufferBytes_ && !Submit()) return false;
  }
  return true;
}

bool BackgroundWriter::AppendFrom(const std::function<ssize_t(char*, size_t)>& fill, ssize_t* got) {
  // The room is at least 1, because a buffer that fills up is submitted before the call returns.
  if (!filling_.bytes) filling_.bytes.reset(new char[bufferBytes_]);
  *got = fill(filling_.bytes.get() + filling_.size, bufferBytes_ - filling_.size);
  // The end and a failed fill both return true; only *got tells them apart.
  if (*got <= 0) return true;
  filling_.size += static_cast<size_t>(*got);
  return filling_.size < bufferBytes_ || Submit();
}

bool BackgroundWriter::Start() {
  // A signal for the process is still handled by the caller's thread.
  try {
    thread_ = StartThread([this] { Run(); });
  } catch (const std::system_error&) {
    alone_ = true;
  } catch (const std::bad_alloc&) {
    alone_ = true;
  }
  return !alone_;
}

bool BackgroundWriter::Submit() {
  if (alone_ || (!thread_.joinable() && !Start())) {
    const bool ok = WriteAll(fd_, filling_.bytes.get(), filling_.size);
    filling_.size = 0;
    if (!ok) error_ = errno;
    return ok;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  full_.push_back(std::move(filling_));
  changed_.notify_all();
  // With bufferCount_ 4, buffers_ can grow from 1 to 4 over three calls; after that the caller
  // waits here until a written buffer comes back.
  changed_.wait(
      lock, [this] { return error_ != 0 || ended_ || !empty_.empty() || buffers_ < bufferCount_; });
  // Moving a Buffer empties bytes but leaves size as it was, so without this reset a newly made
  // buffer would look full.
  filling_ = Buffer();
  if (ended_ && error_ == 0) error_ = EIO;  // the thread gave up without a reason
  if (error_ != 0) return false;
  if (!empty_.empty()) {
    filling_ = std::move(empty_.back());
    empty_.pop_back();
  } else {
    ++buffers_;  // reserved by the next Append
  }
  return true;
}

bool BackgroundWriter::Finish() {
  if (!thread_.joinable()) {
    if (error_ == 0 && filling_.size > 0 && !WriteAll(fd_, filling_.bytes.get(), filling_.size))
      error_ = errno;
  } else {
    {
      // The last partial buffer and finishing_ are set under one lock, so the thread cannot see
      // the end without that buffer.
      std::lock_guard<std::mutex> lock(mutex_);
      if (filling_.size > 0) full_.push_back(std::move(filling_));
      finishing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  filling_ = Buffer();
  if (error_ == 0) return true;
  errno = error_;
  return false;
}

void BackgroundWriter::Run() {
  WriteQueued();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

void BackgroundWriter::WriteQueued() {
  off_t written = 0;
  off_t flushed = 0;  // where the last start of writeback ended
  for (;;) {
    Buffer buffer;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || finishing_ || !full_.empty(); });
      // stopping_ leaves queued buffers unwritten, while finishing_ ends the loop only once full_
      // is empty.
      if (stopping_ || full_.empty()) return;
      buffer = std::move(full_.front());
      full_.pop_front();
    }
    const bool ok = WriteAll(fd_, buffer.bytes.get(), buffer.size);
    // Saved at once, before later calls can change errno.
    const int error = errno;
    if (ok) {
      written += static_cast<off_t>(buffer.size);
#ifdef SYNC_FILE_RANGE_WRITE
      // With 1 MiB buffers this holds after every eighth full one.
      if (written - flushed >= kWritebackBytes) {
        sync_file_range(fd_, flushed, written - flushed, SYNC_FILE_RANGE_WRITE);
        flushed = written;
      }
#endif
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok) error_ = error;
      buffer.size = 0;
      empty_.push_back(std::move(buffer));
    }
    changed_.notify_all();
    if (!ok) return;
  }
}

}  // namespace plisted
