// The XML property-list parser over UTF-8 text: one loop with an explicit
// stack of open containers; a container is made when it closes, from the
// entries its children left. Hooks let a parser start among a container's
// children at an offset, be told at an offset, and take over another's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_table.h"
#include "platform/source_record.h"
#include "platform/value.h"
#include "platform/xml_scan.h"
#include "platform/xml_source.h"
#include "platform/xml_window.h"

namespace plisted {

enum Element {
  kElementPlist,
  kElementDict,
  kElementArray,
  kElementKey,
  kElementString,
  kElementInteger,
  kElementReal,
  kElementTrue,
  kElementFalse,
  kElementDate,
  kElementData,
  kElementUnknown,
};

class XmlParser;

// Told when a parser gets to the offset it watches for, at the start of
// markup, or to the first markup past it.
class XmlWatcher {
 public:
  // Must watch for a later offset, or for none, or end the reading: false
  // ends it (Read then returns null).
  virtual bool Reached(XmlParser* parser) = 0;

 protected:
  ~XmlWatcher() = default;
};

// The parser's entries: a plain growing array, so that adding one stays a
// store and a compare in the parser's loop.
class EntryStack {
 public:
  EntryStack() = default;
  ~EntryStack() { std::free(data_); }
  EntryStack(const EntryStack&) = delete;
  EntryStack& operator=(const EntryStack&) = delete;
  PLISTED_HOT void push_back(Pair entry) {
    if (size_ == capacity_) [[unlikely]]
      Grow();
    data_[size_++] = entry;
  }
  void Append(const Pair* entries, size_t count);
  Pair& operator[](size_t i) { return data_[i]; }
  Pair* data() { return data_; }
  size_t size() const { return size_; }
  void resize(size_t smaller) { size_ = smaller; }  // never grows
  Pair* begin() { return data_; }
  Pair* end() { return data_ + size_; }

 private:
  __attribute__((noinline)) void Grow();
  Pair* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class XmlParser {
 public:
  // The whole document in memory (borrowed: it must outlive the parser).
  XmlParser(const char* text, size_t length);
  // A document read in pieces: its first bytes, and where the rest comes
  // from (borrowed). Only a window of it is in memory at a time.
  XmlParser(std::string_view head, const XmlByteSource* source, const XmlByteRereader* reread,
            size_t windowBytes);
  // Started among the children of an open container of kind container (dict
  // or array), at offset start of the document reread gives: it ends at the
  // end tag that closes that container (see endOffset). Its errors carry no
  // position, only that it failed: what it read is then not used.
  XmlParser(const XmlByteRereader* reread, uint64_t start, Element container, size_t windowBytes);
  ~XmlParser();
  XmlParser(const XmlParser&) = delete;
  XmlParser& operator=(const XmlParser&) = delete;

  // The root (caller releases), or null with error() set. A parser started
  // among a container's children always returns null.
  QvTypeRef Read();
  const std::string& error() const { return error_; }
  // The text before the root element's start tag, once it was met.
  const std::string& prologue() const { return prologue_; }

  // Has every container made from now on carry its record (source_record.h)
  // in the text of changes (borrowed), offsets counted from base more than
  // the parser's own.
  void KeepSpans(ChangedContainers* changes, uint64_t base) {
    spans_ = changes;
    spanBase_ = base;
  }
  // Where the root element lies, once read (with the base above).
  uint64_t rootStart() const { return rootStart_; }
  uint64_t rootEnd() const { return rootEnd_; }

  // The document offset of a byte in the window: where any position the
  // parser has is in the document, on every kind of reading.
  uint64_t Offset(const char* at) const { return window_.Offset(at); }

  // ---- hooks for reading on several threads ----
  // Calls watcher (borrowed) when at the start of markup at or past offset;
  // UINT64_MAX watches for nothing.
  void Watch(uint64_t offset, XmlWatcher* watcher);
  // The offset of the markup the parser is at (in a watcher).
  uint64_t offset() const { return Offset(p_); }
  // Whether the parser is among the children of an open container of that
  // kind, where the next may begin (for a dict: not after a key).
  bool AmongChildrenOf(Element container) const;
  // How many containers are open.
  size_t depth() const { return stack_.size(); }
  // Ends the reading where the parser is (in a watcher: returns false, to be
  // returned by it): endOffset becomes that offset.
  bool EndHere();
  // For a parser started among a container's children: the offset where it
  // ended, or UINT64_MAX when it did not get there (it failed).
  uint64_t endOffset() const { return endOffset_; }
  // Takes over the children that ahead (started where this parser is, in the
  // state it is in, and ended) read, and goes on from where ahead ended.
  void TakeOver(XmlParser* ahead);

 private:
  struct LeafText;
  struct OpenContainer {
    Element element;  // plist, dict or array
    size_t base;      // its first entry in the parser's entries
    // Dicts: the dictionary's serial number; the key table's marks for it can
    // be trusted while no later dictionary has opened.
    uint64_t serial = 0;
    bool awaitingValue = false;  // dict: a key waits for its value
    size_t target = 0;           // dict: the entry that value goes to
    bool keysShared = true;      // dict: every key came from the key table
    bool keyRepeated = false;    // dict: a shared key was found again in it
    bool hasValue = false;       // plist: its one value has been read (or begun)
    uint64_t start = 0;          // the start tag's offset, when spans are kept
  };

  const char* end() const { return window_.end(); }
  bool Fail(const char* at, const std::string& message);
  bool FailText(const char* at);
  bool Refill();
  void PlaceWatch() { watchAt_ = window_.AddressOf(watchOffset_); }
  bool ReadMarkup(const char* tagStart);
  bool SkipComment();
  bool SkipProcessingInstruction();
  bool SkipDoctype();
  bool ReadCData(std::string* out);
  bool QuickStartTag(Element* element, bool* selfClosed);
  bool ReadStartTag(Element* element, bool* selfClosed);
  bool ReadEndTag(std::string_view* name);
  bool ReadText(Element element, LeafText* text);
  __attribute__((noinline)) bool ReadTextCarefully(Element element, LeafText* text);
  bool ReadLeaf(Element element, const char* tagStart, bool selfClosed, QvTypeRef* value);
  bool StartElement(const char* tagStart);
  bool EndElement(const char* tagStart);
  bool Accepts(Element element, const char* tagStart);
  void Deliver(QvTypeRef value);
  bool ReadKey(const char* tagStart, bool selfClosed);
  void OpenContainerElement(Element element, const char* tagStart = nullptr);
  QvTypeRef MakeContainer(const OpenContainer& open);

  XmlWindow window_;
  const char* p_;
  bool needMore_ = false;  // the last failure ran into the window's end
  std::vector<OpenContainer> stack_;
  // The children read so far of every open container, in document order:
  // an array's values (key null) or a dict's pairs (value null while its
  // value is being read). Until their container is made they are the parser's.
  EntryStack entries_;
  uint64_t dictionariesOpened_ = 0;
  QvTypeRef root_ = nullptr;
  bool sawRootElement_ = false;
  bool sawDoctype_ = false;
  std::string prologue_;
  std::string scratch_;
  KeyTable keys_;
  std::string error_;
  // The offset watched for, and where it is as an address (see
  // XmlWindow::AddressOf), and who is told.
  uint64_t watchOffset_ = UINT64_MAX;
  uintptr_t watchAt_ = UINTPTR_MAX;
  XmlWatcher* watcher_ = nullptr;
  // Spans kept: the document's changes, and what to add to an offset.
  ChangedContainers* spans_ = nullptr;
  uint64_t spanBase_ = 0;
  uint64_t rootStart_ = 0, rootEnd_ = 0;
  // Started among a container's children: where it ended.
  bool inside_ = false;
  uint64_t endOffset_ = UINT64_MAX;
};

}  // namespace plisted
