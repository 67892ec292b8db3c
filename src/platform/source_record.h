// Where a container was read from in its document's own text, and what
// commands have done to its children since, so that a save can copy as it was
// whatever they left alone. Only a container a reader made from text that is
// kept has a record. The first change to its children enters its extent in
// the document's list of changed containers, and from then on each child
// knows the entry of the text it was read from (or that a command made it).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/value.h"

namespace plisted {

// The extents of the containers whose children commands changed, in one
// document's text. Extents of elements nest or are apart, never overlap.
class ChangedContainers {
 public:
  void Add(uint64_t start, uint64_t end) { spans_.emplace_back(start, end), sorted_ = false; }
  bool empty() const { return spans_.empty(); }
  // Whether a changed container lies within [start, end), or is that one.
  bool AnyWithin(uint64_t start, uint64_t end) const;

 private:
  mutable std::vector<std::pair<uint64_t, uint64_t>> spans_;
  mutable bool sorted_ = true;
};

// A child's origin: the index of the entry of the container's text it was
// read from, with kReplacedValue set when a command has since put a new value
// at that entry (a dictionary key, an array index), or kMadeByCommand.
inline constexpr uint64_t kMadeByCommand = UINT64_MAX;
inline constexpr uint64_t kReplacedValue = uint64_t{1} << 63;

struct SourceRecord {
  ChangedContainers* changes = nullptr;  // the document's list; borrowed
  uint64_t start = 0;                    // the element's extent in the text
  uint64_t end = 0;
  // False when the text's entries are not the children one for one (a
  // dictionary whose text repeats a key): a change then rewrites it whole.
  bool entriesAreChildren = true;
  // Null until a command changes the children; then one origin per child
  // (per slot of a dictionary, empty slots included; per index of an array).
  std::vector<uint64_t>* origins = nullptr;
};

// The record of a container, or null (made by a command, copied, or read
// from text that is not kept). Borrowed: it lives as long as the container.
const SourceRecord* SourceRecordOf(QvTypeRef container);

// Gives a container a reader has just made from the text at [start, end) its
// record. changes (borrowed) must outlive the container's changes.
void SetSourceRecord(QvTypeRef container, ChangedContainers* changes, uint64_t start, uint64_t end,
                     bool entriesAreChildren);

// Drops the records of every container of the tree (a text that is not kept
// after all). Iterative.
void ForgetSourceRecords(QvTypeRef root);

}  // namespace plisted
