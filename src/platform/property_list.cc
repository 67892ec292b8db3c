#include "platform/property_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/background_writer.h"
#include "platform/binary_reader.h"
#include "platform/binary_writer.h"
#include "platform/file_io.h"
#include "platform/file_locator.h"
#include "platform/file_reader.h"
#include "platform/file_save.h"
#include "platform/format_detection.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/save_signals.h"
#include "platform/text_reader.h"
#include "platform/text_writer.h"
#include "platform/threads.h"
#include "platform/value_arena.h"
#include "platform/xml_preserving_writer.h"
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
// Why a save in the XML format failed when the file did not refuse it.
constexpr char kNotXml[] = "the document cannot be written as XML";

void SetErrorString(std::string error, QvStringRef* errorString) {
  if (errorString == nullptr) return;
  if (error.empty()) error = "the document could not be read";
  *errorString = StringFromBytes(error.data(), error.size());
  if (*errorString == nullptr)
    *errorString =
        QvStringCreateWithCString("the document could not be read", kQvStringEncodingUTF8);
}

// A whole document in memory, read in format; its prologue into *prologue
// (when given) for XML, and its containers' extents in spans (when given).
QvTypeRef ReadWhole(PlistFormat format, const uint8_t* bytes, size_t length, std::string* prologue,
                    QvStringRef* errorString, XmlTextSpans* spans = nullptr) {
  std::string error;
  QvTypeRef root = nullptr;
  {
    const ValueArenaScope arena;
    switch (format) {
      case PlistFormat::kXml:
        root = ReadXmlPropertyList(bytes, length, &error, prologue, spans);
        break;
      case PlistFormat::kBinary:
        root = ReadBinaryPropertyList(bytes, length, &error, UsableThreads());
        break;
      case PlistFormat::kJson:
        root = ReadJsonPropertyList(bytes, length, &error);
        break;
      case PlistFormat::kText:
        root = ReadTextPropertyList(bytes, length, &error);
        break;
    }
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

// A save's text written to a file from its position on: new bytes, and
// ranges of the document's text read straight into the buffers of a writer
// that puts them in the file on a second thread meanwhile (which beats the
// system's own copy between files here). Finish writes what is left.
class FileOutput final : public SaveOutput {
 public:
  explicit FileOutput(int fd) : writer_(fd) {}
  bool Write(std::string_view bytes) override { return writer_.Append(bytes) || WriteFailed(); }
  bool CopySource(const SourceText& text, uint64_t offset, uint64_t length) override {
    while (length > 0) {
      ssize_t got = 0;
      const bool written = writer_.AppendFrom(
          [&](char* into, size_t room) {
            return text.Read(offset, into, static_cast<size_t>(std::min<uint64_t>(length, room)));
          },
          &got);
      if (!written) return WriteFailed();
      if (got <= 0) {
        if (got == 0) errno = EIO;  // the text ended early
        return Failed();
      }
      offset += static_cast<uint64_t>(got);
      length -= static_cast<uint64_t>(got);
    }
    return true;
  }
  // Writes what is left; false when a write failed (error() tells why).
  bool Finish() { return writer_.Finish() || Failed(); }  // Finish sets errno
  // Gives up on what is not written yet.
  void Stop() { writer_.Stop(); }
  int error() const { return error_; }

 private:
  bool Failed() {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    return false;
  }
  // A write failed: the writer's thread is stopped and its error kept.
  bool WriteFailed() {
    if (const int error = writer_.Stop(); error != 0) errno = error;
    return Failed();
  }
  BackgroundWriter writer_;
  int error_ = 0;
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
      const PartSink put = [&](uint64_t offset, std::string_view piece) {
        return taken(file(offset, piece));
      };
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

// The document in file, when it opened: its format told from the first bytes
// (more of them when those do not tell), an XML one read in pieces unless it
// is small or must be converted, any other whole.
QvTypeRef ReadFile(bool opened, FileReader* file, Document* document, QvStringRef* errorString,
                   int32_t* errorCode) {
  if (errorString != nullptr) *errorString = nullptr;
  if (!opened) return nullptr;
  auto readFailed = [errorCode] {
    if (errorCode) *errorCode = errno;
    return nullptr;
  };
  std::string head(kHeadBytes, '\0');
  size_t have = 0;
  while (have < head.size()) {
    const ssize_t n = file->Read(head.data() + have, head.size() - have);
    if (n < 0) return readFailed();
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  head.resize(have);
  bool whole = have < kHeadBytes;
  Document read;
  std::string error;
  FormatGuess guess = GuessPropertyListFormat(head, whole, &read.format, &error);
  if (guess == FormatGuess::kNeedsMore) {
    if (!file->ReadRest(&head)) return readFailed();
    whole = true;
    guess = GuessPropertyListFormat(head, whole, &read.format, &error);
  }
  if (guess != FormatGuess::kKnown) {
    SetErrorString(std::move(error), errorString);
    return nullptr;
  }
  // The file's text is kept beside the tree, for a save that copies what no
  // command changes; its containers' extents are recorded as it is read.
  struct stat before {};
  const bool stated = document != nullptr && fstat(file->fd(), &before) == 0;
  std::shared_ptr<SourceText> text;
  XmlTextSpans spans;
  if (stated && read.format == PlistFormat::kXml) {
    const int kept = fcntl(file->fd(), F_DUPFD_CLOEXEC, 0);
    if (kept >= 0) {
      text = std::make_shared<SourceText>(kept, before);
      spans.changes = &text->changes;
    }
  }
  XmlTextSpans* wanted = text ? &spans : nullptr;
  QvTypeRef root;
  if (!whole && read.format == PlistFormat::kXml && XmlReadableInPieces(head)) {
    root = ReadXmlInPieces(file, head, &read.prologue, wanted, errorString);
  } else {
    if (!whole && !file->ReadRest(&head)) return readFailed();
    root = ReadWhole(read.format, reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                     &read.prologue, errorString, wanted);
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
  if (stated) read.onDisk = FileIdentity::Of(before);
  *document = std::move(read);
  return root;
}

// root's XML document into the save: what no command changed copied from the
// document's own text when it has one that is still as it was read, the
// rest (or all of it) in the common layout.
SaveResult WriteXml(QvTypeRef root, const Document& document, const FileSave& save,
                    SaveReport* report, int32_t* errorCode) {
  const auto fileError = [errorCode](int error) {
    if (errorCode != nullptr) *errorCode = error != 0 ? error : EIO;
    return SaveResult::kFileError;
  };
  SourceText* text = document.text.get();
  if (text != nullptr && !text->Unchanged()) report->textChanged = true;
  if (text != nullptr && !report->textChanged) {
    FileOutput out(save.fd());
    KeptSaveResult kept = WriteXmlKeepingText(root, document, &out);
    if (kept == KeptSaveResult::kWritten && !out.Finish()) kept = KeptSaveResult::kOutputFailed;
    out.Stop();
    switch (kept) {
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
    return WriteCommonLayout(root, document, save.fd(), save.contentOffset(), errorCode);
  }
  return SaveResult::kSaved;
}

}  // namespace

QvTypeRef plisted::PropertyListFromBytes(const uint8_t* bytes, size_t length,
                                         QvStringRef* errorString) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), length);
  PlistFormat format = PlistFormat::kXml;
  std::string error;
  if (GuessPropertyListFormat(text, true, &format, &error) != FormatGuess::kKnown) {
    SetErrorString(std::move(error), errorString);
    return nullptr;
  }
  return ReadWhole(format, bytes, length, nullptr, errorString);
}

QvTypeRef plisted::PropertyListFromResource(QvURLRef url, Document* document,
                                            QvStringRef* errorString, int32_t* errorCode, int fd) {
  if (fd >= 0) return PropertyListFromDescriptor(fd, document, errorString, errorCode);
  FileReader file;
  return ReadFile(file.Open(url, errorCode), &file, document, errorString, errorCode);
}

QvTypeRef plisted::PropertyListFromDescriptor(int fd, Document* document, QvStringRef* errorString,
                                              int32_t* errorCode) {
  FileReader file;
  return ReadFile(file.OpenDescriptor(fd, errorCode), &file, document, errorString, errorCode);
}

SaveResult plisted::PropertyListToResource(QvURLRef url, QvTypeRef root, const Document& document,
                                           int32_t* errorCode, SaveReport* report) {
  std::string message;
  return PropertyListToResourceInFormat(url, root, document, PlistFormat::kXml, &message, errorCode,
                                        report);
}

bool plisted::WritePropertyListInFormat(QvTypeRef root, const Document& document,
                                        PlistFormat format, const PieceSink& sink,
                                        std::string* message) {
  switch (format) {
    case PlistFormat::kXml:
      if (WriteXmlPropertyListInPieces(root, sink, &document)) return true;
      *message = kNotXml;
      return false;
    case PlistFormat::kBinary:
      return WriteBinaryPropertyList(root, sink, message);
    case PlistFormat::kJson:
      return WriteJsonPropertyList(root, sink, message);
    case PlistFormat::kText:
      return WriteTextPropertyList(root, sink, message);
  }
  return false;
}

SaveResult plisted::PropertyListToResourceInFormat(QvURLRef url, QvTypeRef root,
                                                   const Document& document, PlistFormat format,
                                                   std::string* message, int32_t* errorCode,
                                                   SaveReport* report) {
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
  if (format == PlistFormat::kXml) {
    const SaveResult made = WriteXml(root, document, save, report, errorCode);
    if (made == SaveResult::kNotWritable) *message = kNotXml;
    if (made != SaveResult::kSaved) return made;
  } else {
    // The file's refusals are told from the writer's on their way back.
    bool fileFailed = false;
    std::string why;
    const bool written = WritePiecesToFile(save.fd(), [&](const PieceSink& file) {
      const PieceSink sink = [&](std::string_view piece) {
        if (!file(piece)) fileFailed = true;
        return !fileFailed;
      };
      return WritePropertyListInFormat(root, document, format, sink, &why);
    });
    if (!written) {
      if (fileFailed || why.empty()) return fileError(errno);
      *message = std::move(why);
      return SaveResult::kNotWritable;
    }
  }
  // A file rewritten in place loses the bytes its text is read from: they
  // are set aside first, for the saves still to come.
  const auto beforeOverwrite = [&] {
    return !save.inPlace() || text == nullptr || text->SetAsideFrom(save.targetFd());
  };
  if (!save.Commit(beforeOverwrite)) return fileError(errno);
  report->written = FileIdentity::Of(save.committed());
  report->newFile = save.TakeNewFile();
  return SaveResult::kSaved;
}

SaveResult plisted::PropertyListToDescriptor(int fd, QvTypeRef root, const Document& document,
                                             PlistFormat format, std::string* message,
                                             int32_t* errorCode) {
  bool writeFailed = false;
  const auto put = [&](std::string_view bytes) {
    while (!bytes.empty() && !writeFailed) {
      const ssize_t n = write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        writeFailed = true;
        if (errorCode) *errorCode = errno;
      } else {
        bytes.remove_prefix(static_cast<size_t>(n));
      }
    }
    return !writeFailed;
  };
  // The binary and JSON writers refuse before their first piece; the others
  // may meet a value they cannot write halfway, so their text is made once
  // and thrown away before it is made again for the descriptor.
  std::string why;
  if (format != PlistFormat::kBinary && format != PlistFormat::kJson) {
    const PieceSink discard = [](std::string_view) { return true; };
    if (!WritePropertyListInFormat(root, document, format, discard, &why)) {
      *message = std::move(why);
      return SaveResult::kNotWritable;
    }
  }
  // An XML document read from XML text keeps that text here too.
  SourceText* text = document.text.get();
  if (format == PlistFormat::kXml && text != nullptr && text->Unchanged()) {
    FileOutput out(fd);
    KeptSaveResult kept = WriteXmlKeepingText(root, document, &out);
    if (kept == KeptSaveResult::kWritten && !out.Finish()) kept = KeptSaveResult::kOutputFailed;
    out.Stop();
    switch (kept) {
      case KeptSaveResult::kWritten:
        return SaveResult::kSaved;
      case KeptSaveResult::kNotWritable:
        *message = kNotXml;
        return SaveResult::kNotWritable;
      case KeptSaveResult::kOutputFailed:
      case KeptSaveResult::kTextChanged:  // some of it is out already
        if (errorCode) *errorCode = out.error() != 0 ? out.error() : EIO;
        return SaveResult::kFileError;
    }
  }
  if (!WritePropertyListInFormat(root, document, format, put, &why)) {
    if (writeFailed) return SaveResult::kFileError;
    *message = std::move(why);
    return SaveResult::kNotWritable;
  }
  return writeFailed ? SaveResult::kFileError : SaveResult::kSaved;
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
