// Checks of the save that keeps a file's own text, shared by its fuzz target
// and the replay of kept inputs. From the input's bytes: a fixed document in
// a layout of their choosing (line ends, indentation, comments and
// processing instructions between elements, the spellings of its values, a
// prologue and what follows the root), then editing operations on the tree
// as the commands make them (add, set, remove and one-level copies, in
// dictionaries and arrays at any depth). The save must read back as the
// edited tree, and every part of the text that no operation touched (the
// prologue, what follows the root, every container whose subtree no
// operation changed) must be in the output as it was, in its order. Every
// check returns the empty text when all is well, else what went wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/containment.h"
#include "edit/deep_copy.h"
#include "platform/document.h"
#include "platform/source_record.h"
#include "platform/source_text.h"
#include "platform/value.h"
#include "platform/xml_preserving_writer.h"
#include "platform/xml_reader.h"
#include "tree/entry_path.h"
#include "tree/value_text.h"

#include "../support/string_save_output.h"
#include "fuzz_checks.h"

namespace plisted {

namespace fuzzcheck {

// The input's bytes one at a time, zeros once they run out.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Below(size_t n) { return n == 0 ? 0 : Next() % n; }
  bool Chance(unsigned inEight) { return (Next() & 7) < inEight; }
  bool done() const { return at_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// The fixed document: each line an element (the kind, then a spelling
// chosen by the layout); "{" and "[" open a dictionary and an array, "}"
// and "]" close them, "k" is a key.
struct Piece {
  char kind;
  std::vector<const char*> spellings;
};

inline const std::vector<Piece>& DocumentPieces() {
  static const std::vector<Piece> pieces = {
      {'{', {}},
      {'k', {"<key>Name</key>", "<key>N&#97;me</key>"}},
      {'v',
       {"<string>a&amp;b&lt;c&gt; &#xE9;</string>", "<string><![CDATA[a&b<c>]]> &#233;</string>"}},
      {'k', {"<key>Count</key>"}},
      {'v',
       {"<integer>16</integer>", "<integer>0x10</integer>", "<integer>+16</integer>",
        "<integer>016</integer>"}},
      {'k', {"<key>Ratio</key>"}},
      {'v', {"<real>1.5</real>", "<real>1.50</real>", "<real>.15e1</real>", "<real>15E-1</real>"}},
      {'k', {"<key>On</key>"}},
      {'v', {"<true/>", "<true />", "<true></true>"}},
      {'k', {"<key>When</key>"}},
      {'v', {"<date>2024-05-01T12:00:00Z</date>"}},
      {'k', {"<key>Blob</key>"}},
      {'v', {"<data>aGk=</data>", "<data> aG k= </data>", "<data>\naGk=\n</data>"}},
      {'k', {"<key>Nested</key>"}},
      {'{', {}},
      {'k', {"<key>a</key>"}},
      {'v', {"<string/>", "<string></string>"}},
      {'k', {"<key>b</key>"}},
      {'[', {}},
      {'v', {"<integer>-3</integer>", "<integer>-003</integer>"}},
      {'v', {"<false/>", "<false />"}},
      {'e', {"<dict/>", "<dict></dict>"}},
      {'{', {}},
      {'k', {"<key>deep</key>"}},
      {'v', {"<string>x</string>"}},
      {'}', {}},
      {']', {}},
      {'}', {}},
      {'k', {"<key>Items</key>"}},
      {'[', {}},
      {'v', {"<string>one</string>"}},
      {'{', {}},
      {'k', {"<key>k</key>"}},
      {'v', {"<integer>1</integer>"}},
      {'}', {}},
      {'e', {"<array/>", "<array></array>"}},
      {']', {}},
      {'k', {"<key>Empty</key>"}},
      {'e', {"<dict/>", "<dict></dict>"}},
      {'k', {"<key>None</key>"}},
      {'e', {"<array></array>", "<array/>"}},
      {'}', {}},
  };
  return pieces;
}

// The document in a layout the bytes choose.
inline std::string DocumentText(ByteSource* in) {
  static const char* const kLineEnds[] = {"\n", "\r\n", ""};
  static const char* const kSteps[] = {"\t", "  ", "    ", " ", ""};
  static const char* const kDecorations[] = {"<!-- c -->", "<?pi x?>", "<!---->", "<!-- a\nb -->"};
  const std::string nl = kLineEnds[in->Below(3)];
  const std::string step = kSteps[in->Below(5)];
  const uint8_t flags = in->Next();
  std::string text;
  if (flags & 64) {
    text += "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>";
  } else {
    if (flags & 1) text += "\xEF\xBB\xBF";
    if (!(flags & 2))
      text += (flags & 4) ? "<?xml version='1.0' encoding=\"utf-8\"?>"
                          : "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  }
  text += nl;
  if (flags & 8) text += "<!-- before -->" + nl;
  if (flags & 16)
    text += (flags & 32)
                ? "<!DOCTYPE plist [" + nl + "<!ELEMENT plist ANY>" + nl + "]>" + nl
                : "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"x.dtd\">" + nl;
  text += "<plist version=\"1.0\">";
  // What comes before an element at a depth: a line break and indentation,
  // sometimes a comment or an instruction too.
  const auto gap = [&](size_t depth) {
    std::string g = nl;
    for (size_t i = 0; i < depth; ++i) g += step;
    if (in->Chance(1)) {
      g += kDecorations[in->Below(4)];
      g += in->Chance(4) ? nl : " ";
      for (size_t i = 0; i < depth; ++i) g += step;
    }
    return g;
  };
  size_t depth = 0;
  bool afterKey = false;
  for (const Piece& piece : DocumentPieces()) {
    const bool closing = piece.kind == '}' || piece.kind == ']';
    if (closing) --depth;
    if (afterKey) {
      const size_t how = in->Below(4);
      text += how == 0 ? "" : how == 1 ? " " : gap(depth);
      afterKey = false;
    } else {
      text += gap(depth);
    }
    switch (piece.kind) {
      case '{':
        text += "<dict>";
        ++depth;
        break;
      case '[':
        text += "<array>";
        ++depth;
        break;
      case '}':
        text += "</dict>";
        break;
      case ']':
        text += "</array>";
        break;
      default:
        text += piece.spellings[in->Below(piece.spellings.size())];
        afterKey = piece.kind == 'k';
    }
  }
  text += nl + "</plist>";
  static const char* const kEnds[] = {"", "\n", "\r\n", "\n\n \t\n", "\n<!-- end -->\n"};
  text += kEnds[in->Below(5)];
  return text;
}

// A value a command could make.
inline QvTypeRef NewValue(ByteSource* in) {
  static const char* const kTexts[] = {
      "", "x", "a&b", "<\xC3\xA9>", "\xE6\x97\xA5\xE6\x9C\xAC", "\t\n ", "]]>"};
  switch (in->Below(8)) {
    case 0:
      return QvStringCreateWithCString(kTexts[in->Below(7)], kQvStringEncodingUTF8);
    case 1: {
      const int64_t n = static_cast<int8_t>(in->Next()) * 1000003LL;
      return QvNumberCreate(kQvNumberLongLongType, &n);
    }
    case 2: {
      static const double kReals[] = {0.5, -2.25, 1e300, 3.0, 0.1};
      const double r = kReals[in->Below(5)];
      return QvNumberCreate(kQvNumberFloat64Type, &r);
    }
    case 3:
      return QvRetain(in->Chance(4) ? kQvBooleanTrue : kQvBooleanFalse);
    case 4:
      return QvDateCreate(static_cast<double>(in->Next()) * 86400.0);
    case 5: {
      std::vector<uint8_t> bytes(in->Below(120));
      for (uint8_t& b : bytes) b = in->Next();
      return QvDataCreate(bytes.data(), static_cast<QvIndex>(bytes.size()));
    }
    case 6:
      return QvDictionaryCreateMutable(0);
    default: {
      QvTypeRef a = QvArrayCreateMutable(0);
      Holder s(QvStringCreateWithCString("in", kQvStringEncodingUTF8));
      if (in->Chance(4)) QvArrayAppendValue(a, s.get());
      return a;
    }
  }
}

// The key text of a child position, as the commands name it: a dictionary's
// key, an array's index.
inline std::string NameOf(QvTypeRef container, QvIndex position) {
  if (QvGetTypeID(container) == QvArrayGetTypeID()) return std::to_string(position);
  QvStringRef key = nullptr;
  QvTypeRef value = nullptr;
  if (!DictionaryGetSlot(container, position, &key, &value)) return std::string();
  return std::string(StringView(key));
}

// A container a walk down from the root the bytes choose ends at.
inline QvTypeRef WalkDown(QvTypeRef root, ByteSource* in) {
  QvTypeRef at = root;
  while (in->Chance(5)) {
    std::vector<QvTypeRef> inner;
    for (QvIndex i = 0; i < ChildPositions(at); ++i)
      if (IsContainer(ChildAt(at, i))) inner.push_back(ChildAt(at, i));
    if (inner.empty()) break;
    at = inner[in->Below(inner.size())];
  }
  return at;
}

// A name for a new child of a container: a key, or an index up to one past
// the end.
inline std::string NewName(QvTypeRef container, ByteSource* in) {
  static const char* const kKeys[] = {"k0", "k1", "Name", "", "a&<b>", "caf\xC3\xA9"};
  if (QvGetTypeID(container) == QvArrayGetTypeID())
    return std::to_string(in->Below(static_cast<size_t>(QvArrayGetCount(container)) + 2));
  return kKeys[in->Below(6)];
}

// One operation where a walk from the root ends: an add, a set, a remove,
// or a copy (one level, as Copy makes it) of a child to where a second walk
// ends. The containers whose children changed go into modified.
inline void Operate(QvTypeRef root, ByteSource* in, std::set<QvTypeRef>* modified) {
  QvTypeRef at = WalkDown(root, in);
  const bool isArray = QvGetTypeID(at) == QvArrayGetTypeID();
  const QvIndex positions = ChildPositions(at);
  std::vector<QvIndex> filled;
  for (QvIndex i = 0; i < positions; ++i)
    if (ChildAt(at, i) != nullptr) filled.push_back(i);
  const size_t what = in->Below(4);
  if (what == 0 || filled.empty()) {  // add
    Holder value(NewValue(in));
    if (AddEntryToPlist(at, value.get(), NewName(at, in).c_str()) == 0) modified->insert(at);
    return;
  }
  const QvIndex position = filled[in->Below(filled.size())];
  if (what == 1) {  // set, as Set does: the same key or index, a new value
    modified->insert(at);
    Holder value(NewValue(in));
    if (isArray) {
      ArraySetValueAtIndex(at, position, value.get());
    } else {
      QvStringRef key = nullptr;
      QvTypeRef old = nullptr;
      DictionaryGetSlot(at, position, &key, &old);
      DictionaryReplaceValue(at, key, value.get());
    }
    return;
  }
  if (what == 2) {
    modified->insert(at);
    RemoveEntryFromPlist(at, NameOf(at, position).c_str());
    return;
  }
  const QvTypeRef source = ChildAt(at, position);
  const QvTypeRef to = WalkDown(root, in);
  Holder copy(CreateCopyOfEntry(source));
  // Into itself: a copy that shares no container, or the tree would hold itself.
  if (to == source || ContainerHoldsValue(source, to))
    copy.reset(CreateContainerDeepCopy(copy.get()));
  if (AddEntryToPlist(to, copy.get(), NewName(to, in).c_str()) == 0) modified->insert(to);
}

// The containers whose subtree holds a modified one (shared containers
// counted under every parent). Iterative, each container visited once.
inline std::set<QvTypeRef> Touched(QvTypeRef root, const std::set<QvTypeRef>& modified) {
  std::set<QvTypeRef> touched, done;
  std::vector<std::pair<QvTypeRef, bool>> pending{{root, false}};
  while (!pending.empty()) {
    auto [v, childrenDone] = pending.back();
    pending.pop_back();
    if (!IsContainer(v)) continue;
    if (!childrenDone) {
      if (!done.insert(v).second) continue;
      pending.emplace_back(v, true);
      for (QvIndex i = 0; i < ChildPositions(v); ++i) pending.emplace_back(ChildAt(v, i), false);
      continue;
    }
    bool any = modified.count(v) != 0;
    for (QvIndex i = 0; i < ChildPositions(v) && !any; ++i) any = touched.count(ChildAt(v, i)) != 0;
    if (any) touched.insert(v);
  }
  return touched;
}

// The extents of the containers read from the text that no operation
// touched, in the order of the tree, none inside another. Iterative.
inline std::vector<std::pair<uint64_t, uint64_t>> UntouchedExtents(
    QvTypeRef root, const std::set<QvTypeRef>& touched) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  std::vector<QvTypeRef> pending{root};
  while (!pending.empty()) {
    QvTypeRef v = pending.back();
    pending.pop_back();
    if (!IsContainer(v)) continue;
    const SourceRecord* record = SourceRecordOf(v);
    if (record == nullptr) continue;  // made by an operation: its children are elsewhere or new
    if (touched.count(v) == 0) {
      out.emplace_back(record->start, record->end);
      continue;
    }
    for (QvIndex i = ChildPositions(v); i-- > 0;) pending.push_back(ChildAt(v, i));
  }
  return out;
}

inline std::string CheckKeepLayoutInput(const uint8_t* data, size_t size) {
  ByteSource in(data, size);
  const std::string xml = DocumentText(&in);
  Document document;
  document.text = std::make_shared<SourceText>(xml);
  XmlTextSpans spans;
  spans.changes = &document.text->changes;
  std::string error;
  Holder root(ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), &error,
                                  &document.prologue, &spans));
  if (root.get() == nullptr) return "the layout does not read: " + error + "\n" + xml;
  if (!spans.kept) return "the text of a UTF-8 document is not kept";
  document.text->rootStart = spans.rootStart;
  document.text->rootEnd = spans.rootEnd;
  std::set<QvTypeRef> modified;
  size_t operations = 0;
  while (!in.done() && operations < 64) {
    Operate(root.get(), &in, &modified);
    ++operations;
  }
  test::StringSaveOutput out;
  const KeptSaveResult result = WriteXmlKeepingText(root.get(), document, &out);
  if (result != KeptSaveResult::kWritten)
    return "the save failed (" + std::to_string(static_cast<int>(result)) + ")\n" + xml;
  const std::string& saved = out.text;
  if (operations == 0 && saved != xml)
    return "no operation, and yet the text changed:\n" + xml + "\n----\n" + saved;
  Holder again(
      ReadXmlPropertyList(reinterpret_cast<const uint8_t*>(saved.data()), saved.size(), &error));
  if (again.get() == nullptr)
    return "the save does not read back: " + error + "\n" + xml + "\n----\n" + saved;
  if (!EqualAsWritten(root.get(), again.get()))
    return "the save reads back as another tree\n" + xml + "\n----\n" + saved;
  // Under an ASCII declaration (and the document's own text is ASCII) every
  // byte written is ASCII.
  if (xml.find("US-ASCII") != std::string::npos) {
    for (const char c : saved)
      if (static_cast<unsigned char>(c) >= 0x80)
        return "a byte beyond ASCII under an ASCII declaration\n" + saved;
  }
  // The prologue and what follows the root, then each untouched container
  // in its order.
  if (saved.compare(0, spans.rootStart, xml, 0, spans.rootStart) != 0)
    return "the text before the root changed\n" + xml + "\n----\n" + saved;
  const size_t tail = xml.size() - spans.rootEnd;
  if (saved.size() < tail ||
      saved.compare(saved.size() - tail, tail, xml, spans.rootEnd, tail) != 0)
    return "the text after the root changed\n" + xml + "\n----\n" + saved;
  size_t from = spans.rootStart;
  for (const auto& [start, end] : UntouchedExtents(root.get(), Touched(root.get(), modified))) {
    const size_t found = saved.find(std::string_view(xml).substr(start, end - start), from);
    if (found == std::string::npos || found + (end - start) > saved.size() - tail)
      return "an untouched container's text [" + std::to_string(start) + ", " +
             std::to_string(end) + ") is not in the save, in its order\n" + xml + "\n----\n" +
             saved;
    from = found + (end - start);
  }
  return std::string();
}

}  // namespace fuzzcheck

}  // namespace plisted
