#include "app/plist_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file_io.h"
#include "platform/file_locator.h"
#include "platform/input_copy.h"
#include "platform/property_list.h"

namespace plisted {

namespace {

// Paths are taken by their bytes, so one that is not valid UTF-8 still names
// its file.
QvURLRef CreatePathURL(const char* path) {
  return URLFromPathBytes(path, strlen(path), false);
}

void ReportWriteFailure(const char* path, const char* reason) {
  fflush(stdout);
  fprintf(stderr, "Error Writing File: %s: %s\n", path, reason);
  returnCode = 1;
}

// Shows a reader's message on standard error, after what came before it.
void ShowReadError(QvStringRef error) {
  if (error == nullptr) return;
  fflush(stdout);
  QvShow(error);
  QvRelease(error);
}

// The document on standard input, whose bytes are copied aside the first
// time, so that Revert reads the same bytes again.
QvTypeRef ReadStandardInput(State* state) {
  int32_t errorCode = 0;
  if (state->inputCopy < 0) state->inputCopy = CopyToUnnamedFile(STDIN_FILENO, &errorCode);
  if (state->inputCopy < 0) {
    fflush(stdout);
    fprintf(stderr, "reading standard input: %s\n", strerror(errorCode));
    return nullptr;
  }
  QvStringRef error = nullptr;
  QvTypeRef root =
      PropertyListFromDescriptor(state->inputCopy, &state->document, &error, &errorCode);
  ShowReadError(error);
  return root;
}

}  // namespace

uint8_t RevertPlist(State* state) {
  if (state->root != nullptr) QvRelease(state->root);
  state->root = nullptr;
  state->workingContainer = nullptr;
  state->document = Document();
  struct stat info;
  if (UsesStandardStreams(*state)) {
    state->root = ReadStandardInput(state);
  } else if (stat(state->path, &info) != 0) {
    printf("File Doesn't Exist, Will Create: %s\n", state->path);
    state->root = QvDictionaryCreateMutable(0);
    state->workingContainer = state->root;
    return 1;
  } else {
    state->root = ReadPlist(state->path, &state->document);
  }
  state->workingContainer = state->root;
  if (state->root != nullptr) return 1;
  printf("Error Reading File: %s\n", state->path);
  return 0;
}

QvDataRef ReadData(const char* path) {
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) return nullptr;
  QvDataRef data = nullptr;
  if (!QvURLCreateDataAndPropertiesFromResource(url.get(), &data, nullptr, nullptr, nullptr)) {
    QvRelease(data);
    return nullptr;
  }
  return data;
}

QvTypeRef ReadPlist(const char* path, Document* document) {
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) return nullptr;
  QvStringRef error = nullptr;
  QvTypeRef root = PropertyListFromResource(url.get(), document, &error, nullptr);
  ShowReadError(error);
  return root;
}

void SavePlist(const State* state) {
  // With no document (a failed Revert) the file on disk is left as it is.
  if (state->root == nullptr) {
    ReportWriteFailure(state->path, "no document to save");
    return;
  }
  const PlistFormat format = SaveFormat(*state);
  std::string message;
  int32_t errorCode = 0;
  SaveResult result;
  if (UsesStandardStreams(*state)) {
    fflush(stdout);
    result = PropertyListToDescriptor(STDOUT_FILENO, state->root, state->document, format,
                                      &message, &errorCode);
  } else {
    Holder url(CreatePathURL(state->path));
    if (url.get() == nullptr) {
      ReportWriteFailure(state->path, strerror(EINVAL));
      return;
    }
    result = PropertyListToResourceInFormat(url.get(), state->root, state->document, format,
                                            &message, &errorCode);
  }
  switch (result) {
    case SaveResult::kSaved:
      return;
    case SaveResult::kNotWritable:
      ReportWriteFailure(state->path, message.c_str());
      return;
    case SaveResult::kFileError:
      ReportWriteFailure(state->path, strerror(errorCode != 0 ? errorCode : EIO));
      return;
  }
}

}  // namespace plisted
