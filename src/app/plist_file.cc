#include "app/plist_file.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/property_list.h"
#include "platform/threads.h"
#include "platform/xml_writer.h"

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

// Saves root as XML at url: false with *unwritable when the tree holds a
// value XML cannot carry, else with the failed write's errno in *errorCode.
// Making the text in parts pays only on three threads or more, since every
// part but the first is made twice, once to measure it.
bool WriteXml(QvURLRef url, QvTypeRef root, bool* unwritable, int32_t* errorCode) {
  const unsigned threads = UsableThreads();
  if (threads >= 3) {
    const auto produce = [&](const PartSink& sink) {
      std::atomic<bool> sinkFailed{false};
      const bool ok = WriteXmlPropertyListInParts(root, threads, [&](uint64_t offset, std::string_view piece) {
        if (sink(offset, piece)) return true;
        sinkFailed = true;
        return false;
      });
      *unwritable = !ok && !sinkFailed;
      return ok;
    };
    return WritePartsToResource(url, produce, errorCode);
  }
  const auto produce = [&](const std::function<bool(std::string_view)>& sink) {
    bool sinkFailed = false;
    const bool ok = WriteXmlPropertyListChunked(root, [&](std::string_view piece) {
      sinkFailed = !sink(piece);
      return !sinkFailed;
    });
    *unwritable = !ok && !sinkFailed;
    return ok;
  };
  return WriteStreamToResource(url, produce, errorCode);
}

}  // namespace

uint8_t RevertPlist(State* state) {
  if (state->root != nullptr) QvRelease(state->root);
  state->root = nullptr;
  state->workingContainer = nullptr;
  struct stat info;
  if (stat(state->path, &info) != 0) {
    printf("File Doesn't Exist, Will Create: %s\n", state->path);
    state->root = QvDictionaryCreateMutable(0);
    state->workingContainer = state->root;
    return 1;
  }
  state->root = ReadPlist(state->path);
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

QvTypeRef ReadPlist(const char* path) {
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) return nullptr;
  QvStringRef error = nullptr;
  QvTypeRef root = PropertyListFromResource(url.get(), &error, nullptr);
  if (error != nullptr) {
    fflush(stdout);
    QvShow(error);
    QvRelease(error);
  }
  return root;
}

void SavePlist(QvTypeRef root, const char* path) {
  // With no document (a failed Revert) the file on disk is left as it is.
  if (root == nullptr) {
    ReportWriteFailure(path, "no document to save");
    return;
  }
  Holder url(CreatePathURL(path));
  if (url.get() == nullptr) {
    ReportWriteFailure(path, strerror(EINVAL));
    return;
  }
  // The XML goes to the file in pieces as the writers make them, so the
  // whole text is never held in memory beside the tree.
  bool unwritable = false;  // the tree holds a value XML cannot carry
  int32_t errorCode = 0;
  const bool written = WriteXml(url.get(), root, &unwritable, &errorCode);
  if (written) return;
  ReportWriteFailure(path, unwritable ? "the document cannot be written as XML"
                                      : strerror(errorCode != 0 ? errorCode : EIO));
}

}  // namespace plisted
