#include "platform/xml_parser.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/utf.h"
#include "platform/xml_leaves.h"

namespace plisted {

namespace {

constexpr std::string_view kElementNames[] = {"plist", "dict", "array", "key",  "string", "integer",
                                              "real",  "true", "false", "date", "data",   ""};

// The usual spellings of each element's end tag.
constexpr Literal kEndTags[] = {Literal("</plist>"), Literal("</dict>"),   Literal("</array>"),
                                Literal("</key>"),   Literal("</string>"), Literal("</integer>"),
                                Literal("</real>"),  Literal("</true>"),   Literal("</false>"),
                                Literal("</date>"),  Literal("</data>"),   Literal("")};

// True when the text at q is exactly "</name>" of the element; anything else
// (white space before '>', another name) takes the long way and its messages.
PLISTED_HOT bool IsEndTag(const char* q, const char* end, Element element) {
  return element != kElementUnknown && StartsWith(q, end, kEndTags[element]);
}

// "<name>" or "</name>" of an element, for messages.
std::string Tag(Element element, bool end = false) {
  std::string tag(end ? "</" : "<");
  tag.append(kElementNames[element]);
  tag.push_back('>');
  return tag;
}

Element ElementFromName(std::string_view name) {
  switch (name.size()) {
    case 3:
      if (name == "key") return kElementKey;
      break;
    case 4:
      if (name == "dict") return kElementDict;
      if (name == "real") return kElementReal;
      if (name == "true") return kElementTrue;
      if (name == "date") return kElementDate;
      if (name == "data") return kElementData;
      break;
    case 5:
      if (name == "array") return kElementArray;
      if (name == "plist") return kElementPlist;
      if (name == "false") return kElementFalse;
      break;
    case 6:
      if (name == "string") return kElementString;
      break;
    case 7:
      if (name == "integer") return kElementInteger;
      break;
  }
  return kElementUnknown;
}

// Past this many pairs in a dictionary its further keys are not shared.
constexpr size_t kInternedKeysUpTo = 64;

}  // namespace

// ---- entries ----

void EntryStack::Append(const Pair* entries, size_t count) {
  while (capacity_ - size_ < count) Grow();
  std::memcpy(data_ + size_, entries, count * sizeof(Pair));
  size_ += count;
}

void EntryStack::Grow() {
  const size_t bigger = capacity_ ? capacity_ * 2 : 256;
  void* grown = std::realloc(data_, bigger * sizeof(Pair));
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<Pair*>(grown);
  capacity_ = bigger;
}

// Text content of one leaf element: either a slice of the document (no
// entity, reference, CDATA, comment or CR in it) or the parser's scratch
// buffer.
struct XmlParser::LeafText {
  std::string_view value;
  bool direct;
  const char* source;    // where the content starts in the document
  bool nonASCII = true;  // false only when no byte of value is above 0x7F
  // Document position of an offset into value, as near as can be told.
  const char* At(size_t offset) const { return direct ? value.data() + offset : source; }
};

// ---- making and ending a parser ----

XmlParser::XmlParser(const char* text, size_t length) : window_(text, length), p_(text) {}

XmlParser::XmlParser(std::string_view head, const XmlByteSource* source,
                     const XmlByteRereader* reread, size_t windowBytes)
    : window_(head, source, reread, windowBytes), p_(window_.begin()) {}

XmlParser::XmlParser(const XmlByteRereader* reread, uint64_t start, Element container,
                     size_t windowBytes)
    : window_(reread, start, windowBytes),
      p_(window_.begin()),
      sawRootElement_(true),
      inside_(true) {
  OpenContainerElement(container);
}

XmlParser::~XmlParser() {
  for (const Pair& entry : entries_) {
    QvRelease(entry.key);
    QvRelease(entry.value);
  }
  QvRelease(root_);
}

// ---- the loop ----

QvTypeRef XmlParser::Read() {
  for (;;) {
    p_ = SkipSpace(p_, end());
    if (window_.Low(p_)) {
      if (!Refill()) return nullptr;
      continue;
    }
    if (p_ >= end()) break;
    if (reinterpret_cast<uintptr_t>(p_) >= watchAt_) [[unlikely]] {
      if (!watcher_->Reached(this)) return nullptr;
      continue;
    }
    if (*p_ != '<') {
      FailText(p_);
      return nullptr;
    }
    const char* tagStart = p_;
    if (end() - p_ < 2) {
      Fail(end(), "unexpected end of input");
      return nullptr;
    }
    const bool sawRootElement = sawRootElement_, sawDoctype = sawDoctype_;
    if (ReadMarkup(tagStart)) continue;
    if (!needMore_) return nullptr;
    // Not an error in the document: the element goes on past the window.
    // Everything it changed is put back, and it is read again.
    needMore_ = false;
    error_.clear();
    p_ = tagStart;
    sawRootElement_ = sawRootElement;
    sawDoctype_ = sawDoctype;
    if (!Refill()) return nullptr;
  }
  if (!stack_.empty() || !sawRootElement_) {
    Fail(end(), "unexpected end of input");
    return nullptr;
  }
  return std::exchange(root_, nullptr);
}

// One piece of markup, p_ at its '<' with at least two bytes in the window.
PLISTED_HOT bool XmlParser::ReadMarkup(const char* tagStart) {
  const char next = p_[1];
  if (next == '/') return EndElement(tagStart);
  if (next == '?') return SkipProcessingInstruction();
  if (next != '!') return StartElement(tagStart);
  const size_t left = end() - p_;
  if (left >= 4 && std::memcmp(p_, "<!--", 4) == 0) return SkipComment();
  if (left >= 9 && std::memcmp(p_, "<![CDATA[", 9) == 0) {
    // Only white space may stand between elements, in CDATA or not.
    scratch_.clear();
    if (!ReadCData(&scratch_)) return false;
    return Trim(scratch_).empty() || FailText(tagStart);
  }
  if (left >= 9 && std::memcmp(p_, "<!DOCTYPE", 9) == 0) {
    if (sawDoctype_ || sawRootElement_)
      return Fail(tagStart, "misplaced document type declaration");
    sawDoctype_ = true;
    return SkipDoctype();
  }
  if (left < 9) return Fail(end(), "unexpected end of input");
  return Fail(tagStart, "malformed markup");
}

// ---- errors and the window ----

bool XmlParser::Fail(const char* at, const std::string& message) {
  // Running into the window's end is no error of the document: the element
  // is read again once the window holds more.
  if (at == end() && window_.more()) {
    needMore_ = true;
    return false;
  }
  if (inside_) {
    error_ = "in a part read ahead";
    return false;
  }
  if (error_.empty()) error_ = window_.Position(at) + ": " + message;
  return false;
}

// Text where only markup may stand.
bool XmlParser::FailText(const char* at) {
  if (!stack_.empty()) return Fail(at, "unexpected text in " + Tag(stack_.back().element));
  return Fail(at, sawRootElement_ ? "text after the root element" : "text before the root element");
}

bool XmlParser::Refill() {
  // The prologue stays until the root element begins.
  const bool ok = window_.Refill(&p_, sawRootElement_, &error_);
  PlaceWatch();
  return ok;
}

// ---- markup that makes no value ----

bool XmlParser::SkipComment() {
  // p_ at "<!--"
  const char* start = p_ + 4;
  for (const char* q = start;; ++q) {
    q = static_cast<const char*>(std::memchr(q, '-', end() - q));
    if (!q || end() - q < 3) return Fail(end(), "unexpected end of input");
    if (q[1] == '-' && q[2] == '>') {
      p_ = q + 3;
      return true;
    }
  }
}

bool XmlParser::SkipProcessingInstruction() {
  // p_ at "<?"
  for (const char* q = p_ + 2;; ++q) {
    q = static_cast<const char*>(std::memchr(q, '?', end() - q));
    if (!q || end() - q < 2) return Fail(end(), "unexpected end of input");
    if (q[1] == '>') {
      p_ = q + 2;
      return true;
    }
  }
}

// Skips a document type declaration with its internal subset, whose
// declarations are never acted on.
bool XmlParser::SkipDoctype() {
  const char* q = p_ + 9;  // past "<!DOCTYPE"
  bool inSubset = false;
  while (q < end()) {
    const char c = *q;
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(q + 1, c, end() - q - 1);
      if (!close) break;
      q = static_cast<const char*>(close) + 1;
    } else if (inSubset && c == '<' && end() - q >= 4 && std::memcmp(q, "<!--", 4) == 0) {
      p_ = q;
      if (!SkipComment()) return false;
      q = p_;
    } else if (inSubset && c == '<' && end() - q >= 2 && q[1] == '?') {
      p_ = q;
      if (!SkipProcessingInstruction()) return false;
      q = p_;
    } else if (c == '[' && !inSubset) {
      inSubset = true;
      ++q;
    } else if (c == ']' && inSubset) {
      inSubset = false;
      ++q;
    } else if (c == '>' && !inSubset) {
      p_ = q + 1;
      return true;
    } else {
      ++q;
    }
  }
  return Fail(end(), "unexpected end of input");
}

// Appends the contents of a CDATA section, p_ at "<![CDATA[", line ends
// normalised.
bool XmlParser::ReadCData(std::string* out) {
  const char* start = p_ + 9;
  for (const char* q = start;; ++q) {
    q = static_cast<const char*>(std::memchr(q, ']', end() - q));
    if (!q || end() - q < 3) return Fail(end(), "unexpected end of input");
    if (q[1] == ']' && q[2] == '>') {
      for (const char* r = start; r < q; ++r) {
        if (*r == '\r') {
          out->push_back('\n');
          if (r + 1 < q && r[1] == '\n') ++r;
        } else {
          out->push_back(*r);
        }
      }
      p_ = q + 3;
      return true;
    }
  }
}

// ---- tags ----

// The usual spellings of the start tags, recognised with a word comparison
// or two; anything else goes through ReadStartTag. p_ at '<'.
PLISTED_HOT bool XmlParser::QuickStartTag(Element* element, bool* selfClosed) {
  static constexpr Literal kKey("<key>"), kString("<string>"), kInteger("<integer>"),
      kDict("<dict>"), kDate("<date>"), kData("<data>"), kReal("<real>"), kTrue("<true/>"),
      kFalse("<false/>"), kArray("<array>"), kEmptyDict("<dict/>"), kEmptyArray("<array/>");
  auto match = [&](const Literal& tag, Element e, bool closed) __attribute__((always_inline)) {
    if (!StartsWith(p_, end(), tag)) return false;
    *element = e;
    *selfClosed = closed;
    p_ += tag.text.size();
    return true;
  };
  switch (p_[1]) {
    case 'k':
      return match(kKey, kElementKey, false);
    case 's':
      return match(kString, kElementString, false);
    case 'i':
      return match(kInteger, kElementInteger, false);
    case 'd':
      return match(kDict, kElementDict, false) || match(kDate, kElementDate, false) ||
             match(kData, kElementData, false) || match(kEmptyDict, kElementDict, true);
    case 'r':
      return match(kReal, kElementReal, false);
    case 't':
      return match(kTrue, kElementTrue, true);
    case 'f':
      return match(kFalse, kElementFalse, true);
    case 'a':
      return match(kArray, kElementArray, false) || match(kEmptyArray, kElementArray, true);
    default:
      return false;
  }
}

// Reads "<name attr='v' ...>" or ".../>", p_ at '<'. Attributes are checked
// for form and ignored.
bool XmlParser::ReadStartTag(Element* element, bool* selfClosed) {
  const char* tagStart = p_;
  const char* q = p_ + 1;
  const char* nameStart = q;
  while (q < end() && !IsNameEnd(*q)) ++q;
  if (q >= end()) return Fail(end(), "unexpected end of input");
  const std::string_view name(nameStart, q - nameStart);
  if (name.empty()) return Fail(tagStart, "malformed start tag");
  *element = ElementFromName(name);
  if (*element == kElementUnknown)
    return Fail(tagStart, "unknown element" + Quoted(" <", name, ">"));
  for (;;) {
    while (q < end() && IsSpace(*q)) ++q;
    if (q >= end()) return Fail(end(), "unexpected end of input");
    if (*q == '>') {
      *selfClosed = false;
      p_ = q + 1;
      return true;
    }
    if (*q == '/') {
      if (end() - q < 2) return Fail(end(), "unexpected end of input");
      if (q[1] != '>') return Fail(q, "malformed start tag");
      *selfClosed = true;
      p_ = q + 2;
      return true;
    }
    // attribute: name, '=', quoted value
    const char* attrStart = q;
    while (q < end() && !IsNameEnd(*q) && *q != '=') ++q;
    if (q == attrStart) return Fail(q, "malformed start tag");
    while (q < end() && IsSpace(*q)) ++q;
    if (q >= end()) return Fail(end(), "unexpected end of input");
    if (*q != '=') return Fail(q, "malformed attribute");
    ++q;
    while (q < end() && IsSpace(*q)) ++q;
    if (q >= end()) return Fail(end(), "unexpected end of input");
    if (*q != '"' && *q != '\'') return Fail(q, "malformed attribute");
    const void* close = std::memchr(q + 1, *q, end() - q - 1);
    if (!close) return Fail(end(), "unexpected end of input");
    q = static_cast<const char*>(close) + 1;
    if (q < end() && !IsSpace(*q) && *q != '/' && *q != '>') return Fail(q, "malformed start tag");
  }
}

// Reads "</name>" with optional white space before '>', p_ at '<'.
bool XmlParser::ReadEndTag(std::string_view* name) {
  const char* q = p_ + 2;
  const char* nameStart = q;
  while (q < end() && !IsNameEnd(*q)) ++q;
  *name = std::string_view(nameStart, q - nameStart);
  while (q < end() && IsSpace(*q)) ++q;
  if (q >= end()) return Fail(end(), "unexpected end of input");
  if (*q != '>' || name->empty()) return Fail(p_, "malformed end tag");
  p_ = q + 1;
  return true;
}

// ---- leaves ----

// Reads the content of a leaf element up to and including its end tag, p_
// just past the start tag. Most texts are short and end at their end tag
// with none of '&' or CR in them: one pass finds that out.
PLISTED_HOT bool XmlParser::ReadText(Element element, LeafText* text) {
  bool nonASCII = false;
  const char* stop = FindTextStop(p_, end(), &nonASCII);
  if (stop < end() && *stop == '<' && IsEndTag(stop, end(), element)) {
    text->value = std::string_view(p_, stop - p_);
    text->direct = true;
    text->source = p_;
    text->nonASCII = nonASCII;
    p_ = stop + kEndTags[element].text.size();
    return true;
  }
  return ReadTextCarefully(element, text);
}

// ReadText for every other text: references, CDATA, comments, CRs, an end
// tag spelt otherwise, errors.
bool XmlParser::ReadTextCarefully(Element element, LeafText* text) {
  const char* start = p_;
  text->source = start;
  bool nonASCII = false;
  const char* stop = FindTextStop(p_, end(), &nonASCII);
  if (stop >= end()) return Fail(end(), "unexpected end of input");
  const size_t segment = stop - p_;
  const bool plain = *stop == '<' && end() - stop >= 2 && stop[1] == '/';
  const char* q = stop;
  if (plain) {
    text->value = std::string_view(p_, segment);
    text->direct = true;
    text->nonASCII = nonASCII;
  } else {
    scratch_.clear();
    q = p_;
    for (;;) {
      const char c = *q;
      if (c == '<') {
        if (end() - q >= 2 && q[1] == '/') break;
        p_ = q;
        if (end() - q >= 4 && std::memcmp(q, "<!--", 4) == 0) {
          if (!SkipComment()) return false;
        } else if (end() - q >= 9 && std::memcmp(q, "<![CDATA[", 9) == 0) {
          if (!ReadCData(&scratch_)) return false;
        } else if (end() - q >= 2 && q[1] == '?') {
          if (!SkipProcessingInstruction()) return false;
        } else if (end() - q < 9) {
          return Fail(end(), "unexpected end of input");
        } else {
          return Fail(q, "unexpected markup in " + Tag(element));
        }
        q = p_;
      } else if (c == '&') {
        LeafError wrong;
        if (!AppendReference(q, end(), &scratch_, &q, &wrong))
          return Fail(q + wrong.offset, wrong.message);
      } else if (c == '\r') {
        scratch_.push_back('\n');
        ++q;
        if (q < end() && *q == '\n') ++q;
      } else {
        // A run of ordinary bytes goes over at once.
        const char* run = q;
        while (q < end() && *q != '<' && *q != '&' && *q != '\r') ++q;
        scratch_.append(run, static_cast<size_t>(q - run));
      }
      if (q >= end()) return Fail(end(), "unexpected end of input");
    }
    text->value = scratch_;
    text->direct = false;
  }
  if (IsEndTag(q, end(), element)) {
    p_ = q + kElementNames[element].size() + 3;
    return true;
  }
  p_ = q;
  std::string_view name;
  if (!ReadEndTag(&name)) return false;
  if (name != kElementNames[element])
    return Fail(q, "expected " + Tag(element, true) + Quoted(", found </", name, ">"));
  return true;
}

// Builds the value of a leaf element, p_ just past its start tag.
PLISTED_HOT bool XmlParser::ReadLeaf(Element element, const char* tagStart, bool selfClosed,
                                     QvTypeRef* value) {
  LeafText text{std::string_view(p_, 0), true, p_};
  if (!selfClosed && !ReadText(element, &text)) return false;
  LeafError wrong;
  switch (element) {
    case kElementString:
    case kElementKey: {
      if (const char* bad = text.nonASCII ? FindInvalidUTF8(text.value.data(),
                                                            text.value.data() + text.value.size())
                                          : nullptr)
        return Fail(text.At(bad - text.value.data()), "invalid UTF-8 in " + Tag(element));
      *value = StringFromValidUTF8(text.value.data(), text.value.size());
      return true;
    }
    case kElementTrue:
    case kElementFalse:
      if (!Trim(text.value).empty()) return Fail(text.source, "unexpected text in " + Tag(element));
      *value = element == kElementTrue ? kQvBooleanTrue : kQvBooleanFalse;
      return true;
    case kElementInteger:
      return ParseInteger(text.value, value, &wrong) || Fail(text.At(wrong.offset), wrong.message);
    case kElementReal:
      return ParseReal(text.value, value, &wrong) || Fail(text.At(wrong.offset), wrong.message);
    case kElementDate:
      return ParseDate(text.value, value, &wrong) || Fail(text.At(wrong.offset), wrong.message);
    case kElementData:
      return ParseData(text.value, value, &wrong) || Fail(text.At(wrong.offset), wrong.message);
    default:
      return Fail(tagStart, "unknown element");
  }
}

// ---- elements and containers ----

// A start tag, p_ at '<'.
PLISTED_HOT bool XmlParser::StartElement(const char* tagStart) {
  Element element = kElementUnknown;
  bool selfClosed = false;
  if (!QuickStartTag(&element, &selfClosed) && !ReadStartTag(&element, &selfClosed)) return false;
  if ((stack_.empty() || stack_.back().element == kElementPlist) && element != kElementPlist)
    rootStart_ = spanBase_ + Offset(tagStart);
  if (stack_.empty()) {
    if (sawRootElement_) return Fail(tagStart, "element after the root element");
    sawRootElement_ = true;
    // Nothing was let go of before the root element.
    if (const char* bad = FindInvalidUTF8(window_.begin(), tagStart))
      return Fail(bad, "invalid UTF-8");
    prologue_.assign(window_.begin(), tagStart);
  }
  switch (element) {
    case kElementPlist:
      if (!stack_.empty()) return Fail(tagStart, "unexpected <plist>");
      if (selfClosed) return Fail(p_ - 1, "no value in <plist>");
      stack_.push_back({kElementPlist, entries_.size()});
      return true;
    case kElementDict:
    case kElementArray: {
      if (!Accepts(element, tagStart)) return false;
      if (!selfClosed) {
        OpenContainerElement(element, tagStart);
        return true;
      }
      QvTypeRef empty =
          element == kElementDict ? QvDictionaryCreateMutable(0) : QvArrayCreateMutable(0);
      if (spans_ != nullptr)
        SetSourceRecord(empty, spans_, spanBase_ + Offset(tagStart), spanBase_ + Offset(p_), true);
      Deliver(empty);
      return true;
    }
    case kElementKey:
      return ReadKey(tagStart, selfClosed);
    default: {
      if (!stack_.empty() && stack_.back().element == kElementDict && !stack_.back().awaitingValue)
        return Fail(tagStart, "expected <key>, found " + Tag(element));
      QvTypeRef value;
      if (!ReadLeaf(element, tagStart, selfClosed, &value)) return false;
      if (!Accepts(element, tagStart)) {
        QvRelease(value);
        return false;
      }
      Deliver(value);
      return true;
    }
  }
}

// An end tag of an open container, p_ at "</".
bool XmlParser::EndElement(const char* tagStart) {
  if (inside_ && stack_.size() == 1 && AmongChildrenOf(stack_.back().element)) {
    // A parser started among a container's children ends with it.
    endOffset_ = Offset(tagStart);
    return false;
  }
  std::string_view name;
  if (!stack_.empty() && IsEndTag(p_, end(), stack_.back().element)) {
    name = kElementNames[stack_.back().element];
    p_ += name.size() + 3;
  } else if (!ReadEndTag(&name)) {
    return false;
  }
  if (stack_.empty()) return Fail(tagStart, "unexpected end tag" + Quoted(" </", name, ">"));
  const OpenContainer top = stack_.back();
  if (name != kElementNames[top.element])
    return Fail(tagStart, "expected " + Tag(top.element, true) + Quoted(", found </", name, ">"));
  if (top.element == kElementDict && top.awaitingValue)
    return Fail(tagStart, "expected a value after <key>, found </dict>");
  if (top.element == kElementPlist && !top.hasValue) return Fail(tagStart, "no value in <plist>");
  stack_.pop_back();
  if (top.element != kElementPlist) Deliver(MakeContainer(top));
  return true;
}

// Whether the open container can take a value of element next; records the
// error when not. A container's value is accepted when it opens and handed
// over when it closes.
PLISTED_HOT bool XmlParser::Accepts(Element element, const char* tagStart) {
  if (stack_.empty()) return true;
  OpenContainer& top = stack_.back();
  switch (top.element) {
    case kElementPlist:
      if (top.hasValue) return Fail(tagStart, "more than one value in <plist>");
      top.hasValue = true;
      return true;
    case kElementArray:
      return true;
    default:  // dict
      if (!top.awaitingValue) return Fail(tagStart, "expected <key>, found " + Tag(element));
      return true;
  }
}

// Hands a finished value, accepted earlier, to the open container (or makes
// it the root). Takes the caller's reference.
PLISTED_HOT void XmlParser::Deliver(QvTypeRef value) {
  if (stack_.empty() || stack_.back().element == kElementPlist) {
    QvRelease(root_);
    root_ = value;
    rootEnd_ = spanBase_ + Offset(p_);  // p_ is past the root element
    return;
  }
  OpenContainer& top = stack_.back();
  if (top.element == kElementArray) {
    entries_.push_back({nullptr, value});
    return;
  }
  // A repeated key's later value replaces the earlier one in place.
  QvRelease(entries_[top.target].value);
  entries_[top.target].value = value;
  top.awaitingValue = false;
}

// A <key> in the open dict, p_ past its start tag.
bool XmlParser::ReadKey(const char* tagStart, bool selfClosed) {
  if (stack_.empty() || stack_.back().element != kElementDict)
    return Fail(tagStart, "<key> outside a <dict>");
  if (stack_.back().awaitingValue)
    return Fail(tagStart, "expected a value after <key>, found <key>");
  // Keys repeat across the many small dictionaries of a document; the keys of
  // a dictionary already holding many pairs are mostly its own (ids, names),
  // and sharing them would only fill the table.
  const size_t count = entries_.size() - stack_.back().base;
  if (!stack_.back().keysShared || count >= kInternedKeysUpTo) {
    QvTypeRef key = nullptr;
    if (!ReadLeaf(kElementKey, tagStart, selfClosed, &key)) return false;
    OpenContainer& top = stack_.back();
    top.keysShared = false;
    top.target = entries_.size();
    entries_.push_back({key, nullptr});
    top.awaitingValue = true;
    return true;
  }
  LeafText text{std::string_view(p_, 0), true, p_};
  if (!selfClosed && !ReadText(kElementKey, &text)) return false;
  if (text.nonASCII) {
    if (const char* bad = FindInvalidUTF8(text.value.data(), text.value.data() + text.value.size()))
      return Fail(text.At(bad - text.value.data()), "invalid UTF-8 in " + Tag(kElementKey));
  }
  KeyTable::Slot& slot = keys_.Intern(text.value);
  OpenContainer& top = stack_.back();
  top.awaitingValue = true;
  // Equal keys are one shared value here, so a repeat is found by identity:
  // through the table's mark while it is this dictionary's, else by a search
  // of its few pairs.
  if (slot.dictionary == top.serial) {
    top.target = slot.entry;
    top.keyRepeated = true;
    return true;
  }
  if (top.serial != dictionariesOpened_) {
    for (size_t i = top.base; i < entries_.size(); ++i) {
      if (entries_[i].key == slot.key) {
        top.target = i;
        top.keyRepeated = true;
        return true;
      }
    }
  }
  slot.dictionary = top.serial;
  slot.entry = entries_.size();
  top.target = entries_.size();
  entries_.push_back({QvRetain(slot.key), nullptr});
  return true;
}

void XmlParser::OpenContainerElement(Element element, const char* tagStart) {
  OpenContainer open{element, entries_.size()};
  if (element == kElementDict) open.serial = ++dictionariesOpened_;
  if (tagStart != nullptr) open.start = Offset(tagStart);
  stack_.push_back(open);
}

// The container made of open's entries, which it takes over.
QvTypeRef XmlParser::MakeContainer(const OpenContainer& open) {
  const size_t count = entries_.size() - open.base;
  const Pair* first = entries_.data() + open.base;
  QvTypeRef made = open.element == kElementDict ? DictionaryFromPairs(first, count, open.keysShared)
                                                : ArrayFromPairValues(first, count);
  entries_.resize(open.base);
  // Called with p_ past the end tag. A dictionary whose text repeats a key
  // has more entries in its text than children: a shared key found again
  // took its first entry, other repeats are sorted out as it is made.
  if (spans_ != nullptr)
    SetSourceRecord(
        made, spans_, spanBase_ + open.start, spanBase_ + Offset(p_),
        open.element != kElementDict ||
            (!open.keyRepeated && static_cast<size_t>(QvDictionaryGetCount(made)) == count));
  return made;
}

// ---- hooks for reading on several threads ----

void XmlParser::Watch(uint64_t offset, XmlWatcher* watcher) {
  watchOffset_ = offset;
  watcher_ = watcher;
  PlaceWatch();
}

bool XmlParser::AmongChildrenOf(Element container) const {
  if (stack_.empty()) return false;
  const OpenContainer& top = stack_.back();
  return top.element == container && !(container == kElementDict && top.awaitingValue);
}

bool XmlParser::EndHere() {
  endOffset_ = offset();
  return false;
}

void XmlParser::TakeOver(XmlParser* ahead) {
  entries_.Append(ahead->entries_.data(), ahead->entries_.size());
  ahead->entries_.resize(0);
  // Keys now come from two key tables: a repeated key is no longer found by
  // identity, and the dictionary sorts repeats out when it is made.
  stack_.back().keysShared = false;
  p_ = window_.Jump(ahead->endOffset_);
  PlaceWatch();
}

}  // namespace plisted
