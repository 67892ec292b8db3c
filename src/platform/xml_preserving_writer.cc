#include "platform/xml_preserving_writer.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/source_record.h"
#include "platform/xml_entries.h"
#include "platform/xml_scan.h"
#include "platform/xml_spelling.h"

namespace plisted {

namespace {

constexpr size_t kFlushBytes = size_t{1} << 20;

bool IsDict(QvTypeRef v) { return QvGetTypeID(v) == QvDictionaryGetTypeID(); }
bool IsArray(QvTypeRef v) { return QvGetTypeID(v) == QvArrayGetTypeID(); }
bool IsContainer(QvTypeRef v) { return IsDict(v) || IsArray(v); }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The encoding an XML declaration at the start of prologue names, or empty.
std::string_view DeclaredEncodingOf(std::string_view prologue) {
  if (prologue.substr(0, 3) == "\xEF\xBB\xBF") prologue.remove_prefix(3);
  if (prologue.substr(0, 5) != "<?xml") return {};
  const std::string_view decl = prologue.substr(0, prologue.find("?>"));
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at = decl.find_first_of("\"'", at);
  if (at == std::string_view::npos) return {};
  const size_t end = decl.find(decl[at], at + 1);
  if (end == std::string_view::npos) return {};
  return decl.substr(at + 1, end - at - 1);
}

std::string ReadText(const SourceText& text, uint64_t offset, size_t length) {
  std::string bytes(length, '\0');
  size_t have = 0;
  while (have < length) {
    const ssize_t got = text.Read(offset + have, bytes.data() + have, length - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

SourceReader ReaderOf(const SourceText& text) {
  return [&text](uint64_t offset, char* buffer, size_t capacity) {
    return text.Read(offset, buffer, capacity);
  };
}

// The line break that starts the last line of text, and the white space that
// begins that line; an empty break when text has none.
struct LastLine {
  std::string lineBreak;
  std::string indent;
};

LastLine LastLineOf(std::string_view text) {
  LastLine last;
  const size_t brk = text.find_last_of("\r\n");
  if (brk == std::string_view::npos) return last;
  last.lineBreak =
      text[brk] == '\n' && brk > 0 && text[brk - 1] == '\r' ? "\r\n" : std::string(1, text[brk]);
  size_t i = brk + 1;
  while (i < text.size() && IsBlank(text[i])) ++i;
  last.indent = std::string(text.substr(brk + 1, i - brk - 1));
  return last;
}

// Width of an indentation with a tab counted as eight columns.
size_t Columns(std::string_view indent) {
  size_t n = 0;
  for (char c : indent) n += c == '\t' ? 8 : 1;
  return n;
}

// Output with the small writes gathered into pieces and adjacent copies of
// the text joined into one.
class Emitter {
 public:
  Emitter(const SourceText& text, SaveOutput* out) : text_(text), out_(out) {}

  // The text being made, to append to (what is pending of the text goes
  // out first).
  std::string* Out() {
    if (pendingLength_ > 0) FlushCopy();
    return &buffer_;
  }
  void Appended() {
    if (buffer_.size() >= kFlushBytes) FlushBuffer();
  }
  void Append(std::string_view bytes) {
    Out()->append(bytes);
    Appended();
  }
  void Copy(uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (!buffer_.empty()) FlushBuffer();
    if (pendingLength_ > 0 && pendingStart_ + pendingLength_ == offset) {
      pendingLength_ += length;
      return;
    }
    FlushCopy();
    pendingStart_ = offset;
    pendingLength_ = length;
  }
  bool Finish() {
    FlushCopy();
    FlushBuffer();
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  void FlushCopy() {
    if (pendingLength_ == 0) return;
    if (!failed_ && !out_->CopySource(text_, pendingStart_, pendingLength_)) failed_ = true;
    pendingLength_ = 0;
  }
  void FlushBuffer() {
    if (buffer_.empty()) return;
    if (!failed_ && !out_->Write(buffer_)) failed_ = true;
    buffer_.clear();
  }

  const SourceText& text_;
  SaveOutput* out_;
  std::string buffer_;
  uint64_t pendingStart_ = 0, pendingLength_ = 0;
  bool failed_ = false;
};

enum class Mode { kHop, kPatch, kFresh };

// Indentations, each held once: frames name them by number, so that a deep
// tree costs a number a level. Past kMaxDeeper steps beyond an indentation
// taken from the text, lines are indented no deeper (as the common writer
// stops at a depth), so a pathologically deep tree does not grow
// quadratically in text.
class Indents {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kMaxDeeper = 64;

  explicit Indents(std::string step) : step_(std::move(step)) {}
  uint32_t Of(const std::string& text) { return Intern(text, 0); }
  uint32_t Deeper(uint32_t id) {
    if (levels_[id] >= kMaxDeeper) return id;
    if (deeper_[id] == kNone) deeper_[id] = Intern(texts_[id] + step_, levels_[id] + 1);
    return deeper_[id];
  }
  const std::string& Text(uint32_t id) const { return texts_[id]; }

 private:
  uint32_t Intern(const std::string& text, uint32_t levels) {
    const auto found = ids_.find(text);
    if (found != ids_.end()) return found->second;
    const uint32_t id = static_cast<uint32_t>(texts_.size());
    texts_.push_back(text);
    levels_.push_back(levels);
    deeper_.push_back(kNone);
    ids_.emplace(text, id);
    return id;
  }
  std::string step_;
  std::vector<std::string> texts_;
  std::vector<uint32_t> levels_, deeper_;
  std::unordered_map<std::string, uint32_t> ids_;
};

// The indentation of the line a value begins on: known, or that of the line
// of the text at an offset, looked up only when it is needed.
struct Indent {
  uint32_t id = Indents::kNone;
  uint64_t at = UINT64_MAX;
};

// What a changed container of the text needs while it is written: the
// entries of its text, its children's origins, what introduces a new entry
// and what separates its key from its value, and whether its end tag is
// written anew.
struct Patch {
  ContainerText text;
  const std::vector<uint64_t>* origins = nullptr;
  std::string decor, separator;
  bool freshClose = false;
};

// One container being written: its children are handled one at a time.
struct Frame {
  QvTypeRef container = nullptr;
  bool isDict = false;
  Mode mode = Mode::kFresh;
  QvIndex next = 0;  // the next child: a slot of a dictionary, an index of an array
  QvIndex end = 0;
  uint32_t indent = Indents::kNone;       // of the container's own line
  uint32_t childIndent = Indents::kNone;  // of a line for a new child
  uint64_t cursor = 0;                    // kHop: the text copied up to here
  std::unique_ptr<Patch> patch;           // kPatch
};

class Writer {
 public:
  Writer(const Document& document, SaveOutput* out)
      : document_(document),
        text_(*document.text),
        read_(ReaderOf(text_)),
        style_(StyleOfText(text_, document.prologue)),
        indents_(style_.indentStep),
        out_(text_, out) {}

  KeptSaveResult Write(QvTypeRef root) {
    out_.Copy(0, text_.rootStart);
    const uint32_t indent = indents_.Of(LineIndentBefore(read_, text_.rootStart));
    if (!IsContainer(root)) {
      if (!document_.rootReplaced) {
        out_.Copy(text_.rootStart, text_.rootEnd - text_.rootStart);
      } else if (!Leaf(root, indents_.Text(indent))) {
        return KeptSaveResult::kNotWritable;
      }
    } else {
      const SourceRecord* record = Mine(root);
      const bool atOriginal = record != nullptr && record->start == text_.rootStart;
      if (!Value(root, Indent{indent}, atOriginal)) return result_;
      while (!stack_.empty()) {
        if (!Step()) return result_;
      }
    }
    out_.Copy(text_.rootEnd, text_.size() - text_.rootEnd);
    return out_.Finish() ? KeptSaveResult::kWritten : KeptSaveResult::kOutputFailed;
  }

 private:
  // The record of a container read from this document's text, or null.
  const SourceRecord* Mine(QvTypeRef container) const {
    const SourceRecord* record = SourceRecordOf(container);
    return record != nullptr && record->changes == &text_.changes ? record : nullptr;
  }

  bool Fail(KeptSaveResult result) {
    result_ = result;
    return false;
  }

  uint32_t LineIndentOf(uint64_t offset) { return indents_.Of(LineIndentBefore(read_, offset)); }
  uint32_t Resolve(const Indent& indent) {
    return indent.at == UINT64_MAX ? indent.id : LineIndentOf(indent.at);
  }

  // Writes value, which begins on a line indented by indent; atOriginal:
  // where the text had it. A container to be written child by child is
  // pushed, its start written.
  bool Value(QvTypeRef value, const Indent& indent, bool atOriginal) {
    if (!IsContainer(value))
      return Leaf(value, indents_.Text(Resolve(indent))) || Fail(KeptSaveResult::kNotWritable);
    const SourceRecord* record = Mine(value);
    // A container of the text written elsewhere than it stood keeps its text
    // only where it would have the same indentation.
    const bool placed =
        record != nullptr && (atOriginal || LineIndentOf(record->start) == Resolve(indent));
    if (placed && record->origins == nullptr) {
      if (!text_.changes.AnyWithin(record->start, record->end)) {
        out_.Copy(record->start, record->end - record->start);
        return true;
      }
      return Push(value, Mode::kHop, Indents::kNone, record);
    }
    if (placed && record->entriesAreChildren)
      return Push(value, Mode::kPatch, Indents::kNone, record);
    return Push(value, Mode::kFresh, placed ? LineIndentOf(record->start) : Resolve(indent),
                nullptr);
  }

  bool Push(QvTypeRef container, Mode mode, uint32_t indent, const SourceRecord* record) {
    Frame frame;
    frame.container = container;
    frame.isDict = IsDict(container);
    frame.mode = mode;
    frame.end = frame.isDict ? DictionarySlotCount(container) : QvArrayGetCount(container);
    const QvIndex count = frame.isDict ? QvDictionaryGetCount(container) : frame.end;
    switch (mode) {
      case Mode::kHop:
        frame.cursor = record->start;
        break;
      case Mode::kFresh:
        if (count == 0) {
          out_.Append(frame.isDict ? "<dict/>" : "<array/>");
          return true;
        }
        frame.indent = indent;
        frame.childIndent = indents_.Deeper(indent);
        out_.Append(frame.isDict ? "<dict>" : "<array>");
        break;
      case Mode::kPatch:
        if (!StartPatch(&frame, record, count)) return false;
        if (frame.patch->text.selfClosed && count == 0) {
          out_.Copy(record->start, record->end - record->start);
          return true;
        }
        break;
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  // Reads the entries of a changed container's text, writes its start and
  // decides how a new entry is introduced.
  bool StartPatch(Frame* frame, const SourceRecord* record, QvIndex count) {
    frame->patch = std::make_unique<Patch>();
    Patch& patch = *frame->patch;
    // Children still read from the text need not be read again.
    std::unordered_map<uint64_t, uint64_t> known;
    const auto& origins = *record->origins;
    for (QvIndex i = 0; i < frame->end; ++i) {
      if (origins[static_cast<size_t>(i)] & kReplacedValue) continue;  // also kMadeByCommand
      const QvTypeRef child = Child(*frame, i);
      if (child == nullptr || !IsContainer(child)) continue;
      if (const SourceRecord* r = Mine(child)) known.emplace(r->start, r->end);
    }
    const KnownEnd knownEnd = [&known](uint64_t at) {
      const auto found = known.find(at);
      return found == known.end() ? uint64_t{0} : found->second;
    };
    std::string error;
    if (!ScanContainerText(read_, record->start, frame->isDict, knownEnd, &patch.text, &error) ||
        patch.text.end != record->end)
      return Fail(KeptSaveResult::kTextChanged);
    for (QvIndex i = 0; i < frame->end; ++i) {
      const uint64_t origin = origins[static_cast<size_t>(i)];
      if (origin != kMadeByCommand && Child(*frame, i) != nullptr &&
          (origin & ~kReplacedValue) >= patch.text.entries.size())
        return Fail(KeptSaveResult::kTextChanged);
    }
    patch.origins = &origins;
    const ContainerText& text = patch.text;
    if (text.selfClosed) {
      if (count == 0) return true;  // stays as it was: the caller copies it
      out_.Append(frame->isDict ? "<dict>" : "<array>");
      patch.freshClose = true;
    } else {
      out_.Copy(record->start, text.innerStart - record->start);
      const std::string inner = text.entries.empty() ? ReadText(text_, text.innerStart,
                                                                text.endTagStart - text.innerStart)
                                                     : std::string();
      patch.freshClose =
          text.entries.empty() && count > 0 && inner.find_first_of("\r\n") == std::string::npos;
    }
    // A new entry is introduced the way an entry of the text is: the line
    // break and indentation of its introduction (comments left out), and the
    // white space between its key and value.
    frame->indent = LineIndentOf(record->start);
    if (!text.entries.empty()) {
      const EntryText& model = text.entries.back();
      const std::string intro = ReadText(text_, model.start, model.keyStart - model.start);
      const LastLine last = LastLineOf(intro);
      if (!last.lineBreak.empty()) {
        patch.decor = last.lineBreak + last.indent;
        frame->childIndent = indents_.Of(last.indent);
      } else {
        patch.decor = Trim(intro).empty() ? intro : std::string();
        frame->childIndent = LineIndentOf(model.keyStart);
      }
      const std::string between = ReadText(text_, model.keyEnd, model.valueStart - model.keyEnd);
      patch.separator = Trim(between).empty() ? between : patch.decor;
    } else {
      frame->childIndent = indents_.Deeper(frame->indent);
      patch.decor = style_.lineEnd + indents_.Text(frame->childIndent);
      patch.separator = patch.decor;
    }
    return true;
  }

  QvTypeRef Child(const Frame& frame, QvIndex i, QvStringRef* key = nullptr) const {
    if (!frame.isDict) return QvArrayGetValueAtIndex(frame.container, i);
    QvTypeRef value = nullptr;
    if (!DictionaryGetSlot(frame.container, i, key, &value)) return nullptr;
    return value;
  }

  void Key(QvStringRef key) {
    std::string* out = out_.Out();
    out->append("<key>");
    AppendXmlText(out, StringView(key), style_.asciiOnly);
    out->append("</key>");
    out_.Appended();
  }

  // Handles the next child of the container on top, or its end.
  bool Step() {
    Frame& frame = stack_.back();
    if (frame.next >= frame.end) {
      Close(frame);
      stack_.pop_back();
      return true;
    }
    const QvIndex i = frame.next++;
    QvStringRef key = nullptr;
    const QvTypeRef child = Child(frame, i, &key);
    if (child == nullptr) return true;  // an empty slot
    switch (frame.mode) {
      case Mode::kHop: {
        if (!IsContainer(child)) return true;
        const SourceRecord* record = Mine(child);
        if (record == nullptr) return true;  // cannot be: the children are the text's
        if (record->origins == nullptr && !text_.changes.AnyWithin(record->start, record->end))
          return true;
        out_.Copy(frame.cursor, record->start - frame.cursor);
        frame.cursor = record->end;
        return Value(child, Indent{Indents::kNone, record->start}, true);
      }
      case Mode::kFresh: {
        const uint32_t indent = frame.childIndent;
        out_.Append(style_.lineEnd);
        out_.Append(indents_.Text(indent));
        if (frame.isDict) {
          Key(key);
          out_.Append(style_.lineEnd);
          out_.Append(indents_.Text(indent));
        }
        return Value(child, Indent{indent}, false);
      }
      case Mode::kPatch: {
        const Patch& patch = *frame.patch;
        const uint64_t origin = (*patch.origins)[static_cast<size_t>(i)];
        if (origin == kMadeByCommand) {
          const uint32_t indent = frame.childIndent;
          out_.Append(patch.decor);
          if (frame.isDict) {
            Key(key);
            out_.Append(patch.separator);
          }
          return Value(child, Indent{indent}, false);
        }
        const EntryText& entry = patch.text.entries[origin & ~kReplacedValue];
        out_.Copy(entry.start, entry.valueStart - entry.start);
        const bool kept = !(origin & kReplacedValue);
        if (kept && !IsContainer(child)) {
          out_.Copy(entry.valueStart, entry.valueEnd - entry.valueStart);
          return true;
        }
        const SourceRecord* record = kept ? Mine(child) : nullptr;
        return Value(child, Indent{Indents::kNone, entry.valueStart},
                     record != nullptr && record->start == entry.valueStart);
      }
    }
    return true;
  }

  void Close(const Frame& frame) {
    const char* endTag = frame.isDict ? "</dict>" : "</array>";
    switch (frame.mode) {
      case Mode::kHop: {
        const SourceRecord* record = Mine(frame.container);
        out_.Copy(frame.cursor, record->end - frame.cursor);
        return;
      }
      case Mode::kFresh:
        out_.Append(style_.lineEnd);
        out_.Append(indents_.Text(frame.indent));
        out_.Append(endTag);
        return;
      case Mode::kPatch:
        if (frame.patch->freshClose) {
          out_.Append(style_.lineEnd);
          out_.Append(indents_.Text(frame.indent));
          out_.Append(endTag);
        } else {
          out_.Copy(frame.patch->text.closeStart,
                    frame.patch->text.end - frame.patch->text.closeStart);
        }
        return;
    }
  }

  // A leaf's element in the common spelling; data's lines indented by indent.
  bool Leaf(QvTypeRef value, const std::string& indent) {
    std::string* out = out_.Out();
    const QvTypeID type = QvGetTypeID(value);
    bool ok = true;
    if (type == QvStringGetTypeID()) {
      out->append("<string>");
      AppendXmlText(out, StringView(value), style_.asciiOnly);
      out->append("</string>");
    } else if (type == QvBooleanGetTypeID()) {
      out->append(BooleanValue(value) ? "<true/>" : "<false/>");
    } else if (type == QvNumberGetTypeID()) {
      const QvNumberType kind = QvNumberGetType(value);
      if (kind == kQvNumberFloat32Type || kind == kQvNumberFloat64Type) {
        out->append("<real>");
        AppendXmlReal(out, value);
        out->append("</real>");
      } else {
        char digits[32];
        std::to_chars_result r;
        if (kind == kQvNumberUInt64Type) {
          uint64_t u = 0;
          QvNumberGetValue(value, kQvNumberUInt64Type, &u);
          r = std::to_chars(digits, digits + sizeof digits, u);
        } else {
          int64_t n = 0;
          QvNumberGetValue(value, kQvNumberLongLongType, &n);
          r = std::to_chars(digits, digits + sizeof digits, n);
        }
        out->append("<integer>");
        out->append(digits, static_cast<size_t>(r.ptr - digits));
        out->append("</integer>");
      }
    } else if (type == QvDateGetTypeID()) {
      out->append("<date>");
      ok = AppendXmlDate(out, value);
      out->append("</date>");
    } else if (type == QvDataGetTypeID()) {
      const size_t columns = Columns(indent);
      const size_t width = style_.lineEnd.empty() ? SIZE_MAX / 2
                           : columns + 16 <= 76   ? 76 - columns
                                                  : 16;
      out->append("<data>");
      out->append(style_.lineEnd);
      AppendBase64Lines(out, QvDataGetBytePtr(value), static_cast<size_t>(QvDataGetLength(value)),
                        width / 4 * 4, style_.lineEnd.empty() ? std::string() : indent,
                        style_.lineEnd);
      if (!style_.lineEnd.empty()) out->append(indent);
      out->append("</data>");
    } else {
      ok = false;
    }
    out_.Appended();
    return ok;
  }

  const Document& document_;
  const SourceText& text_;
  const SourceReader read_;
  const XmlStyle style_;
  Indents indents_;
  Emitter out_;
  std::vector<Frame> stack_;
  KeptSaveResult result_ = KeptSaveResult::kOutputFailed;
};

}  // namespace

XmlStyle StyleOfText(const SourceText& text, std::string_view prologue) {
  XmlStyle style;
  const std::string_view encoding = DeclaredEncodingOf(prologue);
  style.asciiOnly = EqualsNoCase(encoding, "US-ASCII") || EqualsNoCase(encoding, "ASCII");
  // The first line end of the file; none at all: a file on one line.
  constexpr size_t kLook = size_t{64} << 10;
  std::string head;
  size_t brk = std::string::npos;
  for (uint64_t at = 0; at < text.size() && brk == std::string::npos; at += kLook) {
    head = ReadText(text, at, kLook + 1);
    brk = head.find_first_of("\r\n");
    if (head.size() <= kLook) break;
  }
  if (brk == std::string::npos) {
    style.lineEnd.clear();
    style.indentStep.clear();
    return style;
  }
  style.lineEnd =
      head[brk] == '\r' ? (brk + 1 < head.size() && head[brk + 1] == '\n' ? "\r\n" : "\r") : "\n";
  // The step: how much deeper the root's first child's line is than the root's.
  const std::string after = ReadText(text, text.rootStart, kLook);
  const std::string rootIndent = LineIndentBefore(ReaderOf(text), text.rootStart);
  for (size_t at = after.find_first_of("\r\n"); at != std::string::npos;
       at = after.find_first_of("\r\n", at + 1)) {
    size_t i = at + 1;
    while (i < after.size() && (after[i] == '\r' || after[i] == '\n')) ++i;
    size_t j = i;
    while (j < after.size() && IsBlank(after[j])) ++j;
    if (j >= after.size()) break;
    const std::string line = after.substr(i, j - i);
    // A child on a line as deep as the root's (a file without indentation)
    // tells a step of nothing; the root's own end tag tells nothing.
    if (line.size() > rootIndent.size() && line.compare(0, rootIndent.size(), rootIndent) == 0)
      style.indentStep = line.substr(rootIndent.size());
    else if (line == rootIndent && after.compare(j, 2, "</") != 0)
      style.indentStep.clear();
    break;
  }
  return style;
}

KeptSaveResult WriteXmlKeepingText(QvTypeRef root, const Document& document, SaveOutput* out) {
  if (root == nullptr || document.text == nullptr) return KeptSaveResult::kNotWritable;
  Writer writer(document, out);
  return writer.Write(root);
}

}  // namespace plisted
