#include "platform/key_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/value.h"

namespace plisted {

namespace {

// Texts of every length up to 24 that differ from each other in one byte,
// at each place: every one is a key of its own, found again as the same
// value however much the table grew in between.
TEST(KeyTableTest, EachTextIsOneKeyAndNearTextsAreOthers) {
  std::vector<std::string> texts;
  for (size_t length = 0; length <= 24; ++length) {
    const std::string base(length, 'k');
    texts.push_back(base);
    for (size_t at = 0; at < length; ++at) {
      std::string other = base;
      other[at] = 'q';
      texts.push_back(other);
    }
  }
  KeyTable table;
  std::vector<QvStringRef> keys;
  for (const std::string& text : texts) {
    KeyTable::Slot& slot = table.Intern(text);
    EXPECT_EQ(StringView(slot.key), text);
    for (QvStringRef earlier : keys) ASSERT_NE(earlier, slot.key) << text;
    keys.push_back(slot.key);
    slot.entry = keys.size();  // marks stay with their key
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const KeyTable::Slot& slot = table.Intern(texts[i]);
    EXPECT_EQ(slot.key, keys[i]) << texts[i];
    EXPECT_EQ(slot.entry, i + 1) << texts[i];
  }
}

TEST(KeyTableTest, ValuesByObjectFindWhatWasAddedAndHoldTheirOwnReference) {
  ValuesByObject table;
  EXPECT_EQ(table.Find(7), nullptr);
  Holder shared(StringFromBytes("same", 4));
  for (uint64_t object = 0; object < 1000; object += 3) table.Add(object, shared.get());
  Holder alone(StringFromBytes("alone", 5));
  table.Add(1ULL << 40, alone.get());
  alone.reset();  // the table's reference keeps it
  for (uint64_t object = 0; object < 1000; ++object)
    EXPECT_EQ(table.Find(object), object % 3 == 0 ? shared.get() : nullptr) << object;
  ASSERT_NE(table.Find(1ULL << 40), nullptr);
  EXPECT_EQ(StringView(table.Find(1ULL << 40)), "alone");
}

}  // namespace

}  // namespace plisted
