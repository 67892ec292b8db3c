#include "app/plist_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/activity.h"
#include "platform/file_io.h"
#include "platform/file_locator.h"
#include "platform/property_list.h"
#include "platform/written_size.h"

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

}  // namespace

uint8_t RevertPlist(State* state) {
  if (state->root != nullptr) QvRelease(state->root);
  state->root = nullptr;
  state->workingContainer = nullptr;
  state->document = Document();
  struct stat info;
  if (stat(state->path, &info) != 0) {
    printf("File Doesn't Exist, Will Create: %s\n", state->path);
    state->root = QvDictionaryCreateMutable(0);
    state->workingContainer = state->root;
    return 1;
  }
  state->root = ReadPlist(state->path, &state->document);
  state->workingContainer = state->root;
  if (state->root != nullptr) return 1;
  printf("Error Reading File: %s\n", state->path);
  return 0;
}

QvDataRef ReadData(const char* path) {
  const ActivityNote note("reading", path);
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
  const ActivityNote note("reading", path);
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) return nullptr;
  QvStringRef error = nullptr;
  QvTypeRef root = PropertyListFromResource(url.get(), document, &error, nullptr);
  if (error != nullptr) {
    fflush(stdout);
    QvShow(error);
    QvRelease(error);
  }
  return root;
}

void SavePlist(const State* state) {
  const ActivityNote note("saving", state->path);
  // With no document (a failed Revert) the file on disk is left as it is.
  if (state->root == nullptr) {
    ReportWriteFailure(state->path, "no document to save");
    return;
  }
  // A tree whose written form would be out of all proportion to it (shared
  // containers written out again and again) is refused before anything is
  // written.
  std::string reason;
  if (!CheckWritable(state->root, state->path, &reason)) {
    ReportWriteFailure(state->path, reason.c_str());
    return;
  }
  Holder url(CreatePathURL(state->path));
  if (url.get() == nullptr) {
    ReportWriteFailure(state->path, strerror(EINVAL));
    return;
  }
  int32_t errorCode = 0;
  switch (PropertyListToResource(url.get(), state->root, state->document, &errorCode)) {
    case SaveResult::kSaved:
      return;
    case SaveResult::kNotWritable:
      ReportWriteFailure(state->path, "the document cannot be written as XML");
      return;
    case SaveResult::kFileError:
      ReportWriteFailure(state->path, strerror(errorCode != 0 ? errorCode : EIO));
      return;
  }
}

}  // namespace plisted
