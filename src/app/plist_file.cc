#include "app/plist_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/activity.h"
#include "app/read_failure.h"
#include "command/line_editor.h"
#include "platform/file_io.h"
#include "platform/file_locator.h"
#include "platform/file_save.h"
#include "platform/input_copy.h"
#include "platform/property_list.h"
#include "platform/written_size.h"

namespace plisted {

namespace {

// Paths are taken by their bytes, so one that is not valid UTF-8 still names
// its file.
QvURLRef CreatePathURL(const char* path) { return URLFromPathBytes(path, strlen(path), false); }

void ReportWriteFailure(const char* path, const char* reason) {
  fflush(stdout);
  fprintf(stderr, "Error Writing File: %s: %s\n", path, reason);
  returnCode = 1;
}

std::string WaitedTooLong(double seconds) {
  char text[96];
  snprintf(text, sizeof text, "another run is editing it; gave up after %g s", seconds);
  return text;
}

// Before a save: whether to write over a file that another program changed
// since this run read or saved it. Says so; at a terminal, asks.
bool MayWriteOver(const State* state) {
  if (FileIdentity::At(state->path) == state->document.onDisk) return true;
  fflush(stdout);
  if (!LineEditorIsOpen()) {
    fprintf(stderr, "%s: changed on disk since it was loaded; saving over it\n", state->path);
    return true;
  }
  const std::string question =
      std::string(state->path) + " changed on disk since it was loaded. Save over it? (y/n) ";
  std::string answer;
  return LineEditorRead(question.c_str(), &answer) == EditedLine::kLine && !answer.empty() &&
         (answer[0] == 'y' || answer[0] == 'Y');
}

// Says on standard error why the file at path did not read: the reader's
// message, with where, when the file opened; else why it did not open.
void ShowReadError(const char* path, QvStringRef error, int32_t errorCode) {
  fflush(stdout);
  if (error == nullptr) {
    fprintf(stderr, "%s\n", OpenFailure(path, errorCode).c_str());
    return;
  }
  const std::string message(StringView(error));
  QvRelease(error);
  fprintf(stderr, "%s\n", LocatedReadError(path, message).c_str());
}

// The document on standard input, whose bytes are copied aside the first
// time, so that Revert reads the same bytes again.
QvTypeRef ReadStandardInput(State* state) {
  int32_t errorCode = 0;
  if (state->inputCopy < 0) state->inputCopy = CopyToUnnamedFile(STDIN_FILENO, &errorCode);
  if (state->inputCopy < 0) {
    ShowReadError(state->path, nullptr, errorCode);
    return nullptr;
  }
  QvStringRef error = nullptr;
  QvTypeRef root =
      PropertyListFromDescriptor(state->inputCopy, &state->document, &error, &errorCode);
  if (root == nullptr) ShowReadError(state->path, error, errorCode);
  return root;
}

}  // namespace

uint8_t RevertPlist(State* state) {
  if (state->root != nullptr) QvRelease(state->root);
  state->root = nullptr;
  state->workingContainer = nullptr;
  state->document = Document();
  // A batch holds the file from now to its closing save: another run that
  // edits it waits, and so does this one for a run that holds it.
  if (state->batch && !state->lock.held() && !UsesStandardStreams(*state)) {
    const double wait = LockWaitSeconds();
    if (state->lock.Acquire(state->path, wait) == FileLock::Result::kTimedOut) {
      fflush(stdout);
      fprintf(stderr, "%s: %s\n", state->path, WaitedTooLong(wait).c_str());
      printf("Error Reading File: %s\n", state->path);
      return 0;
    }
  }
  // A save of this file that was stopped is finished (or undone) first.
  std::string unfinished;
  if (UsesStandardStreams(*state)) {
    // Standard input has no saves of its own.
  } else if (CleanUpAfterStoppedSaves(state->path, &unfinished)) {
    fflush(stdout);
    fprintf(stderr, "%s: finished a save that was interrupted\n", state->path);
  } else if (!unfinished.empty()) {
    fflush(stdout);
    fprintf(stderr, "%s: a save that was interrupted could not be finished: %s\n", state->path,
            unfinished.c_str());
  }
  struct stat info;
  if (UsesStandardStreams(*state)) {
    state->root = ReadStandardInput(state);
  } else if (stat(state->path, &info) != 0) {
    printf("File Doesn't Exist, Will Create: %s\n", state->path);
    state->root = QvDictionaryCreateMutable(0);
    state->mayShare = false;
    state->workingContainer = state->root;
    return 1;
  } else {
    state->root = ReadPlist(state->path, &state->document, state->lock.fd());
  }
  state->workingContainer = state->root;
  state->mayShare = state->document.format == PlistFormat::kBinary;
  if (state->root != nullptr) return 1;
  printf("Error Reading File: %s\n", state->path);
  return 0;
}

QvDataRef ReadData(const char* path) {
  const ActivityNote note("reading", path);
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) return nullptr;
  QvDataRef data = nullptr;
  int32_t errorCode = 0;
  if (!QvURLCreateDataAndPropertiesFromResource(url.get(), &data, nullptr, nullptr, &errorCode)) {
    QvRelease(data);
    ShowReadError(path, nullptr, errorCode);
    return nullptr;
  }
  return data;
}

QvTypeRef ReadPlist(const char* path, Document* document, int fd) {
  const ActivityNote note("reading", path);
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) return nullptr;
  QvStringRef error = nullptr;
  int32_t errorCode = 0;
  QvTypeRef root = PropertyListFromResource(url.get(), document, &error, &errorCode, fd);
  if (root == nullptr) ShowReadError(path, error, errorCode);
  return root;
}

void SavePlist(State* state) {
  const ActivityNote note("saving", state->path);
  // With no document (a failed Revert) the file on disk is left as it is.
  if (state->root == nullptr) {
    ReportWriteFailure(state->path, "no document to save");
    return;
  }
  // A tree whose written form would be out of all proportion to it (shared
  // containers written out again and again) is refused before anything is
  // written. A tree that shares nothing is written in proportion to it (a
  // full disk is then the write's own failure).
  std::string reason;
  if (state->mayShare && !CheckWritable(state->root, state->path, &reason)) {
    ReportWriteFailure(state->path, reason.c_str());
    return;
  }
  const PlistFormat format = SaveFormat(*state);
  std::string message;
  int32_t errorCode = 0;
  if (UsesStandardStreams(*state)) {
    fflush(stdout);
    switch (PropertyListToDescriptor(STDOUT_FILENO, state->root, state->document, format, &message,
                                     &errorCode)) {
      case SaveResult::kSaved:
        return;
      case SaveResult::kNotWritable:
        ReportWriteFailure(state->path, message.c_str());
        return;
      case SaveResult::kFileError:
        ReportWriteFailure(state->path, strerror(errorCode != 0 ? errorCode : EIO));
        return;
    }
    return;
  }
  Holder url(CreatePathURL(state->path));
  if (url.get() == nullptr) {
    ReportWriteFailure(state->path, strerror(EINVAL));
    return;
  }
  // At the prompt the file is held for the save only (a batch holds it all
  // along).
  FileLock saveLock;
  if (!state->batch) {
    const double wait = LockWaitSeconds();
    if (saveLock.Acquire(state->path, wait) == FileLock::Result::kTimedOut) {
      ReportWriteFailure(state->path, WaitedTooLong(wait).c_str());
      return;
    }
  }
  if (!MayWriteOver(state)) return;
  SaveReport report;
  switch (PropertyListToResourceInFormat(url.get(), state->root, state->document, format, &message,
                                         &errorCode, &report)) {
    case SaveResult::kSaved:
      state->document.onDisk = report.written;
      // The saved file is the one to hold from now on.
      if (state->batch && report.newFile >= 0) {
        state->lock.Adopt(report.newFile);
      } else if (report.newFile >= 0) {
        close(report.newFile);
      }
      return;
    case SaveResult::kNotWritable:
      ReportWriteFailure(state->path, message.c_str());
      return;
    case SaveResult::kFileError:
      ReportWriteFailure(state->path, !report.refusal.empty()
                                          ? report.refusal.c_str()
                                          : strerror(errorCode != 0 ? errorCode : EIO));
      return;
  }
}

}  // namespace plisted
