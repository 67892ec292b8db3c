// What a document holds besides its root value: what belongs to the file it
// was read from rather than to any value in the tree. A read fills it, edits
// of the tree leave it alone, and the save of the document writes it back. An
// empty record is a new document's.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/source_text.h"

namespace plisted {

// What a file was when it was last read or saved, to tell a change by
// another program since: the same file (device and inode), the same size, and
// the same modification and change times.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {
  }, changed{};

  static FileIdentity Of(const struct stat& st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  // The file at path as it is now (exists false when nothing is there).
  static FileIdentity At(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? Of(st) : FileIdentity();
  }
  bool operator==(const FileIdentity& o) const {
    if (exists != o.exists) return false;
    return !exists ||
           (device == o.device && inode == o.inode && size == o.size &&
            modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
            changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec);
  }
};

// The property-list formats documents are read and written in.
enum class PlistFormat : uint8_t {
  kXml,     // the XML property-list format
  kBinary,  // "bplist00"
  kJson,    // strict JSON
  kText,    // the old text format, with the typed extension when written
};

struct Document {
  // The text before the root element of a UTF-8 XML file (its XML
  // declaration and document type declaration) as it was read. Empty when
  // the file had none or was in another format: the plain XML declaration is
  // then written.
  std::string prologue;
  // The file's whole text, kept for a save that copies what no command
  // changed: an XML file in UTF-8 or ASCII. Null for other files, for a new
  // document, and for a document read from another file (a Merge's).
  std::shared_ptr<SourceText> text;
  // Clear or a Set of the root put a new root in place of the one read.
  bool rootReplaced = false;
  // The file as this run last read or saved it.
  FileIdentity onDisk;
  // The format the file was read in; XML for a new document.
  PlistFormat format = PlistFormat::kXml;
};

}  // namespace plisted
