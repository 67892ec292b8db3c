/*
 * Checks the record that ties a container to the place it was read from. SetSourceRecord attaches
 * the record, and the first edit fills in its origins, one entry per child or slot, and adds the
 * container's range to the ChangedContainers given. Later edits keep the origins in step with the
 * children.
 */
#include "platform/source_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "../support/tree_builders.h"

namespace plisted {
namespace {

using test::Arr;
using test::Dict;
using test::Str;

// Gives an empty list both for a container with no record and for one not edited yet, so a test
// that must tell these apart looks at the record itself.
std::vector<uint64_t> Origins(QvTypeRef container) {
  const SourceRecord* record = SourceRecordOf(container);
  if (record == nullptr || record->origins == nullptr) return {};
  return *record->origins;
}

// R is a flag set on top of an origin: 2 | R is source entry 2 with its value replaced. N stands
// for a child that has no source entry.
constexpr uint64_t R = kReplacedValue, N = kMadeByCommand;

TEST(SourceRecordTest, ArrayChildrenKeepTheEntriesTheyWereReadFrom) {
  ChangedContainers changes;
  Holder a(Arr({Str("a"), Str("b"), Str("c")}));
  SetSourceRecord(a.get(), &changes, 10, 50, true);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(SourceRecordOf(a.get())->origins, nullptr);
  QvTypeRef x = Str("x");
  QvArrayInsertValueAtIndex(a.get(), 1, x);  // a x b c
  EXPECT_FALSE(changes.empty());
  EXPECT_TRUE(changes.AnyWithin(10, 50));
  EXPECT_EQ(Origins(a.get()), (std::vector<uint64_t>{0, N, 1, 2}));
  QvArrayRemoveValueAtIndex(a.get(), 0);  // x b c
  ArraySetValueAtIndex(a.get(), 2, x);    // x b x'
  ArraySetValueAtIndex(a.get(), 0, x);    // made by a command either way
  QvArrayAppendValue(a.get(), x);
  // The removal dropped origin 0. The x set over entry 2 keeps the 2 and gains the flag, while the
  // x set over N leaves N.
  EXPECT_EQ(Origins(a.get()), (std::vector<uint64_t>{N, 1, 2 | R, N}));
  QvRelease(x);
}

TEST(SourceRecordTest, DictionarySlotsKeepTheirOriginsThroughRemovalsAndCompaction) {
  ChangedContainers changes;
  std::vector<std::pair<const char*, QvTypeRef>> pairs;
  Holder d(QvDictionaryCreateMutable(0));
  const char* keys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9", "k10", "k11"};
  for (const char* k : keys) {
    Holder key(Str(k)), value(Str(k));
    QvDictionaryAddValue(d.get(), key.get(), value.get());
  }
  SetSourceRecord(d.get(), &changes, 0, 100, true);
  Holder k1(Str("k1")), k11(Str("k11")), fresh(Str("new")), v(Str("v"));
  DictionaryReplaceValue(d.get(), k1.get(), v.get());
  QvDictionaryAddValue(d.get(), fresh.get(), v.get());
  for (int i = 2; i <= 10; ++i) {  // enough removals for the slots to be compacted
    Holder key(Str(keys[i]));
    QvDictionaryRemoveValue(d.get(), key.get());
  }
  // What is left, slot by slot: k0, k1 (its value replaced), k11, new.
  std::vector<uint64_t> live;
  const std::vector<uint64_t> all = Origins(d.get());
  ASSERT_EQ(all.size(), static_cast<size_t>(DictionarySlotCount(d.get())));
  for (QvIndex s = 0; s < DictionarySlotCount(d.get()); ++s) {
    // Removed entries can leave empty slots, so origins are taken only from slots in use.
    if (DictionaryGetSlot(d.get(), s, nullptr, nullptr)) live.push_back(all[s]);
  }
  EXPECT_EQ(live, (std::vector<uint64_t>{0, 1 | R, 11, N}));
}

TEST(SourceRecordTest, ChangedContainersNestOrLieApart) {
  ChangedContainers changes;
  changes.Add(100, 200);
  changes.Add(10, 20);
  EXPECT_TRUE(changes.AnyWithin(0, 1000));
  EXPECT_TRUE(changes.AnyWithin(100, 200));
  EXPECT_TRUE(changes.AnyWithin(90, 250));
  // The range 100 to 200 starts here but ends outside, and 10 to 20 ends before it.
  EXPECT_FALSE(changes.AnyWithin(21, 100));
  EXPECT_FALSE(changes.AnyWithin(110, 190));  // inside a changed one: not within
  EXPECT_FALSE(changes.AnyWithin(201, 300));
}

TEST(SourceRecordTest, CopiesAndNewContainersHaveNone) {
  ChangedContainers changes;
  Holder d(Dict({{"a", Str("1")}}));
  SetSourceRecord(d.get(), &changes, 0, 9, true);
  Holder copy(QvDictionaryCreateMutableCopy(0, d.get()));
  EXPECT_EQ(SourceRecordOf(copy.get()), nullptr);
  Holder key(Str("b"));
  // Editing the copy must not mark the source's range as changed.
  QvDictionaryAddValue(copy.get(), key.get(), key.get());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(SourceRecordOf(key.get()), nullptr);  // a leaf has none
}

}  // namespace
}  // namespace plisted
