#include "platform/property_list.h"

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/background_writer.h"
#include "platform/binary_reader.h"
#include "platform/file_io.h"
#include "platform/file_locator.h"
#include "platform/file_save.h"
#include "platform/save_signals.h"
#include "platform/xml_preserving_writer.h"
#include "platform/file_reader.h"
#include "platform/threads.h"
#include "platform/value_arena.h"
#include "platform/xml_reader.h"
#include "platform/xml_writer.h"
#include "platform/xml_writer_parts.h"

// This file implements interface functions on top of the project's own parts.
using namespace plisted;

namespace {

// Bytes read before choosing how to read the rest.
constexpr size_t kHeadBytes = size_t{64} << 10;
// Window through which an XML file is read in pieces.
constexpr size_t kWindowBytes = size_t{1} << 20;
// A save makes its text in parts from this many threads on: every part but
// the first is made twice, once to measure it, which fewer threads do not
// win back. Below it the text is made on one thread and written by a second.
constexpr unsigned kLeastThreadsForParts = 3;

void SetErrorString(std::string error, QvStringRef* errorString) {
  if (errorString == nullptr) return;
  if (error.empty()) error = "the document could not be read";
  *errorString = StringFromBytes(error.data(), error.size());
  if (*errorString == nullptr)
    *errorString = QvStringCreateWithCString("the document could not be read", kQvStringEncodingUTF8);
}

// A whole document in memory, in either format; its prologue into *prologue
// (when given) for XML, and its containers' extents in spans (when given).
QvTypeRef ReadWhole(const uint8_t* bytes, size_t length, std::string* prologue,
                    QvStringRef* errorString, XmlTextSpans* spans = nullptr) {
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    root = IsBinaryPropertyList(bytes, length)
               ? ReadBinaryPropertyList(bytes, length, &error, UsableThreads())
               : ReadXmlPropertyList(bytes, length, &error, prologue, spans);
  }
  if (root == nullptr) SetErrorString(std::move(error), errorString);
  return root;
}

// An XML document of which head is the start, the rest read from file in
// pieces, parts of a big one read ahead on other threads.
QvTypeRef ReadXmlInPieces(FileReader* file, std::string_view head, std::string* prologue,
                          XmlTextSpans* spans, QvStringRef* errorString) {
  std::string error;
  QvTypeRef root;
  {
    const ValueArenaScope arena;
    const XmlByteSource source = [file](char* buffer, size_t capacity) {
      return file->Read(buffer, capacity);
    };
    const XmlByteRereader reread = [file](uint64_t offset, char* buffer, size_t capacity) {
      return file->ReadAt(offset, buffer, capacity);
    };
    XmlSharing sharing;
    sharing.documentBytes = file->sizeHint();
    sharing.threads = UsableThreads();
    root = ReadXmlPropertyListInPieces(head, source, reread, &error, prologue, kWindowBytes,
                                       sharing, spans);
  }
  if (root == nullptr) SetErrorString(std::move(error), errorString);
  return root;
}

// A save's text written to a file: bytes at its position, and ranges of the
// document's text copied there by the system where it can.
class FileOutput final : public SaveOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes) override { return WriteAll(fd_, bytes.data(), bytes.size()) || Failed(); }
  bool CopySource(const SourceText& text, uint64_t offset, uint64_t length) override {
    while (length > 0 && text.fd() >= 0 && !noCopyRange_) {
      loff_t from = static_cast<loff_t>(offset);
      const ssize_t n = copy_file_range(text.fd(), &from, fd_, nullptr, length, 0);
      if (n > 0) {
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Failed();
      noCopyRange_ = true;  // not between these files: read and write instead
    }
    std::vector<char> piece(std::min<uint64_t>(length, uint64_t{1} << 20));
    while (length > 0) {
      const ssize_t got = text.Read(offset, piece.data(), std::min<uint64_t>(length, piece.size()));
      if (got <= 0) {
        if (got == 0) errno = EIO;
        return Failed();
      }
      if (!WriteAll(fd_, piece.data(), static_cast<size_t>(got))) return Failed();
      offset += static_cast<uint64_t>(got);
      length -= static_cast<uint64_t>(got);
    }
    return true;
  }
  int error() const { return error_; }

 private:
  bool Failed() {
    error_ = errno != 0 ? errno : EIO;
    return false;
  }
  int fd_;
  int error_ = 0;
  bool noCopyRange_ = false;
};

// The document in the common layout into fd from content on, made on
// several threads when there are enough of them.
SaveResult WriteCommonLayout(QvTypeRef root, const Document& document, int fd, off_t content,
                             int32_t* errorCode) {
  // The text cannot be made (a value the format cannot carry) or the file
  // refused it: the writer cannot tell which, so the file's refusals are
  // noted on their way back.
  std::atomic<bool> fileFailed{false};
  bool unwritable = false;
  const auto taken = [&fileFailed](bool ok) {
    if (!ok) fileFailed = true;
    return ok;
  };
  const auto made = [&](bool ok) {
    unwritable = !ok && !fileFailed;
    return ok;
  };
  bool written;
  const unsigned threads = UsableThreads();
  if (threads >= kLeastThreadsForParts) {
    written = WritePartsToFile(fd, content, [&](const PartSink& file) {
      const PartSink put = [&](uint64_t offset, std::string_view piece) { return taken(file(offset, piece)); };
      return made(WriteXmlPropertyListInParts(root, threads, put, &document));
    });
  } else {
    written = WritePiecesToFile(fd, [&](const PieceSink& file) {
      const PieceSink sink = [&](std::string_view piece) { return taken(file(piece)); };
      return made(WriteXmlPropertyListInPieces(root, sink, &document));
    });
  }
  if (written) return SaveResult::kSaved;
  if (unwritable) return SaveResult::kNotWritable;
  if (errorCode != nullptr) *errorCode = errno != 0 ? errno : EIO;
  return SaveResult::kFileError;
}

}  // namespace

QvTypeRef plisted::PropertyListFromBytes(const uint8_t* bytes, size_t length,
                                         QvStringRef* errorString) {
  return ReadWhole(bytes, length, nullptr, errorString);
}

QvTypeRef plisted::PropertyListFromResource(QvURLRef url, Document* document,
                                            QvStringRef* errorString, int32_t* errorCode, int fd) {
  if (errorString != nullptr) *errorString = nullptr;
  FileReader file;
  if (fd >= 0) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0 || !file.Adopt(own)) {
      if (errorCode) *errorCode = errno;
      return nullptr;
    }
  } else if (!file.Open(url, errorCode)) {
    return nullptr;
  }
  auto readFailed = [errorCode] {
    if (errorCode) *errorCode = errno;
    return nullptr;
  };
  std::string head(kHeadBytes, '\0');
  size_t have = 0;
  while (have < head.size()) {
    const ssize_t n = file.Read(head.data() + have, head.size() - have);
    if (n < 0) return readFailed();
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  head.resize(have);
  // The file's text is kept beside the tree, for a save that copies what no
  // command changes; its containers' extents are recorded as it is read.
  Document read;
  struct stat before;
  std::shared_ptr<SourceText> text;
  XmlTextSpans spans;
  if (document != nullptr && fstat(file.fd(), &before) == 0) {
    const int kept = fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (kept >= 0) {
      text = std::make_shared<SourceText>(kept, before);
      spans.changes = &text->changes;
    }
  }
  XmlTextSpans* wanted = text ? &spans : nullptr;
  QvTypeRef root;
  const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
  if (have < kHeadBytes || IsBinaryPropertyList(bytes, have) || !XmlReadableInPieces(head)) {
    if (have == kHeadBytes && !file.ReadRest(&head)) return readFailed();
    root = ReadWhole(reinterpret_cast<const uint8_t*>(head.data()), head.size(), &read.prologue,
                     errorString, wanted);
  } else {
    root = ReadXmlInPieces(&file, head, &read.prologue, wanted, errorString);
  }
  if (root == nullptr || document == nullptr) return root;
  // A file that changed while it was read is no text to copy from.
  if (text && spans.kept && text->Unchanged()) {
    text->rootStart = spans.rootStart;
    text->rootEnd = spans.rootEnd;
    read.text = std::move(text);
  } else if (text) {
    // Containers may carry records in a list that is about to go: a tree read
    // from a text that is not kept must carry none.
    read.text.reset();
    ForgetSourceRecords(root);
  }
  read.onDisk = FileIdentity::Of(before);
  *document = std::move(read);
  return root;
}

SaveResult plisted::PropertyListToResource(QvURLRef url, QvTypeRef root, const Document& document,
                                           int32_t* errorCode, SaveReport* report) {
  SaveReport ignored;
  if (report == nullptr) report = &ignored;
  *report = SaveReport();
  const auto fileError = [errorCode](int error) {
    if (errorCode != nullptr) *errorCode = error != 0 ? error : EIO;
    return SaveResult::kFileError;
  };
  if (!url || QvGetTypeID(url) != QvURLGetTypeID()) return fileError(EINVAL);
  // Signals that ask the program to stop wait until the save is whole.
  const SaveSignalGuard signals;
  FileSave save;
  if (!save.Begin(std::string(URLPath(url)))) {
    report->refusal = save.refusal();
    return fileError(errno);
  }
  SourceText* text = document.text.get();
  if (text != nullptr && !text->Unchanged()) report->textChanged = true;
  if (text != nullptr && !report->textChanged) {
    FileOutput out(save.fd());
    switch (WriteXmlKeepingText(root, document, &out)) {
      case KeptSaveResult::kWritten:
        report->textKept = true;
        break;
      case KeptSaveResult::kNotWritable:
        return SaveResult::kNotWritable;
      case KeptSaveResult::kOutputFailed:
        return fileError(out.error());
      case KeptSaveResult::kTextChanged:
        // Not the text that was read after all: written anew from the start.
        report->textChanged = true;
        if (lseek(save.fd(), save.contentOffset(), SEEK_SET) < 0 ||
            ftruncate(save.fd(), save.contentOffset()) < 0)
          return fileError(errno);
        break;
    }
  }
  if (!report->textKept) {
    const SaveResult made = WriteCommonLayout(root, document, save.fd(), save.contentOffset(), errorCode);
    if (made != SaveResult::kSaved) return made;
  }
  // A file rewritten in place loses the bytes its text is read from: they
  // are set aside first, for the saves still to come.
  const auto beforeOverwrite = [&] { return !save.inPlace() || text == nullptr || text->SetAsideFrom(save.targetFd()); };
  if (!save.Commit(beforeOverwrite)) return fileError(errno);
  report->written = FileIdentity::Of(save.committed());
  report->newFile = save.TakeNewFile();
  return SaveResult::kSaved;
}

QvDataRef plisted::XmlDataFromDocument(QvTypeRef root, const Document* document) {
  if (root == nullptr) return nullptr;
  std::string text;
  if (!WriteXmlPropertyList(root, &text, document)) return nullptr;
  return DataFromBuffer(std::move(text));
}

QvTypeRef QvPropertyListCreateFromXMLData(QvDataRef data, uint32_t, QvStringRef* errorString) {
  if (errorString != nullptr) *errorString = nullptr;
  if (data == nullptr) return nullptr;
  return PropertyListFromBytes(QvDataGetBytePtr(data), static_cast<size_t>(QvDataGetLength(data)),
                               errorString);
}

QvDataRef QvPropertyListCreateXMLData(QvTypeRef root) { return XmlDataFromDocument(root, nullptr); }
