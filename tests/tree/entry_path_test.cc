/*
 * Checks how colon-separated entry paths into a property-list tree are split, unescaped and
 * resolved, and how entries are then added and removed. The string helpers are tested alone first;
 * the fixture then builds a fresh tree for each test that walks paths. A path with a leading colon
 * starts at the root, others at the working container, which lies inside the same tree. Expected
 * values are written as slash-separated steps and found by the fixture's own small walk, so they
 * don't depend on the resolver under test. The add and remove tests use small containers of their
 * own.
 */
#include "tree/entry_path.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "../support/tree_builders.h"

namespace plisted {

using test::Arr;
using test::Dict;
using test::Int;
using test::Str;

namespace {

// FixUpName hands over a malloc'd string, so it is copied and freed here; callers can then compare
// by content.
std::string Key(const char* name) {
  char* k = FixUpName(name);
  std::string s = k;
  std::free(k);
  return s;
}

// The name starts after the last unescaped colon. In ":Items:" that is offset 7, the terminator,
// so the name is empty rather than "Items".
TEST(GetEntryName, FindsTheLastComponent) {
  struct Case {
    const char* entry;
    size_t nameAt;  // offset of the entry name in entry
  } cases[] = {
      {"", 0},         {":", 1},        {"Name", 0},
      {":Name", 1},    {"Sub:Name", 4}, {":Items:0:Name", 9},
      {":Items:", 7},  {"::Name", 2},   {"A\\:B", 0},    // an escaped colon is no separator
      {":A\\:B:C", 6}, {"\\:A", 0},     {"a\\\\:b", 0},  // whatever stands before the backslash
      {":X:Dir\\", 3}, {"x:", 2},
  };
  for (const Case& c : cases) {
    // Both sides are pointers, so this compares addresses: the result must point into the entry
    // passed in, not at a copy with the same text.
    EXPECT_EQ(GetEntryName(c.entry), c.entry + c.nameAt) << "entry «" << c.entry << "»";
  }
}

// Unescaping is a single pass. In the five characters a\\:b the first backslash is followed by
// another backslash and stays; the second is followed by the colon and goes, which leaves a\:b.
TEST(FixUpName, TurnsBackslashColonIntoColon) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {
      {"", ""},
      {"Name", "Name"},
      {"A\\:B", "A:B"},
      {"\\:A", ":A"},
      {"\\:\\:", "::"},
      {"Dir\\", "Dir\\"},    // a backslash at the end stays
      {"x\\y", "x\\y"},      // and so does one before anything but a colon
      {"a\\\\:b", "a\\:b"},  // a backslash pairs with one colon only
      {"a:b", "a:b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.name), c.key) << "name «" << c.name << "»";
}

// The prefix picks the base: "0x1A" is 26 and "010" is 8, while "08" stops at the 8, which is no
// octal digit, and gives 0. Text without a number also gives 0, so callers can't tell "abc" from
// "0". Values out of range clamp to the int limits.
TEST(ReadIndex, ReadsLikePercentI) {
  struct Case {
    const char* text;
    int index;
  } cases[] = {
      {"2", 2},
      {" 3", 3},
      {"\t\n4", 4},
      {"+1", 1},
      {"0x1A", 26},
      {"0X1a", 26},
      {"-0x10", -16},
      {"010", 8},
      {"08", 0},
      {"2abc", 2},
      {"abc", 0},
      {"", 0},
      {"-1", -1},
      {"0x", 0},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadIndex(c.text), c.index) << "text «" << c.text << "»";
}

// The document the resolution tests walk:
// { Name = Widget, Items = ( {Name = first}, {Name = second} ), "A:B" = {C = 3},
//   ":A" = colon-a, Title = T, Sub = {Name = inner} }; the working container is Sub.
class EntryPathTest : public testing::Test {
 protected:
  // Dict and Arr take over the references passed to them, so root_ is the one reference this
  // fixture owns. The root has six keys and Items two elements, numbers that later tests rely on
  // to show that nothing was created.
  void SetUp() override {
    root_ = Dict({{"Name", Str("Widget")},
                  {"Items", Arr({Dict({{"Name", Str("first")}}), Dict({{"Name", Str("second")}})})},
                  {"A:B", Dict({{"C", Int(3)}})},
                  {":A", Str("colon-a")},
                  {"Title", Str("T")},
                  {"Sub", Dict({{"Name", Str("inner")}})}});
    state_.root = root_;
    // Borrowed from the tree: it is valid only while root_ is alive and must not be released
    // separately.
    state_.workingContainer = Get(root_, "Sub");
  }
  void TearDown() override { QvRelease(root_); }

  // Array steps are plain decimal indexes read with atoi, not ReadIndex, which keeps the expected
  // side independent of the code under test.
  static QvTypeRef Get(QvTypeRef container, const char* key) {
    if (QvGetTypeID(container) == QvArrayGetTypeID())
      return QvArrayGetValueAtIndex(container, std::atoi(key));
    return DictionaryGetValueForText(container, key);
  }
  // A value named by steps separated by '/', from "R" (the root) or "W".
  QvTypeRef At(const char* steps) {
    // A null steps string stands for "no such value", so the tables can expect null through the
    // same call.
    if (steps == nullptr) return nullptr;
    std::string s = steps;
    QvTypeRef v = s[0] == 'R' ? root_ : state_.workingContainer;
    // Here at stands on the slash before the next step. For "R/Items/0" it is 1, the next slash is
    // at 7 and the step is the 5 characters from 2, "Items"; then at is 7, next is the size 9 and
    // the step is "0". Slashes separate the steps because the keys themselves may hold colons.
    size_t at = 1;
    while (at < s.size()) {
      size_t next = s.find('/', at + 1);
      if (next == std::string::npos) next = s.size();
      // The result isn't checked for null between steps, so the steps in the tables must name
      // values that exist.
      v = Get(v, s.substr(at + 1, next - at - 1).c_str());
      at = next;
    }
    return v;
  }
  QvTypeRef Items() { return Get(root_, "Items"); }

  QvTypeRef root_ = nullptr;
  State state_{};
};

// Each entry is resolved twice, to its parent and to its value. An empty last component names the
// parent itself, which is why ":Items:" gives the same array for both. A missing last component
// still has a parent, but one missing earlier, as in ":Items:2:Name", leaves neither.
TEST_F(EntryPathTest, ResolvesTheTableOfPaths) {
  struct Case {
    const char* entry;
    const char* parent;  // steps, or null for no parent
    const char* value;   // steps, or null when nothing is addressed
  } cases[] = {
      {"", "W", "W"},
      {":", "R", "R"},
      {"::", "R", "R"},
      {"Name", "W", "W/Name"},
      {":Name", "R", "R/Name"},
      {":Items:0:Name", "R/Items/0", "R/Items/0/Name"},
      {":Items:1:Name", "R/Items/1", "R/Items/1/Name"},
      {":Items:", "R/Items", "R/Items"},
      {":Items:0x1", "R/Items", "R/Items/1"},
      {"::Name", "R", "R/Name"},
      {":::Name", "R", "R/Name"},
      {"A\\:B", "W", nullptr},  // Sub holds no "A:B"
      {":A\\:B", "R", "R/A:B"},
      {":A\\:B:C", "R/A:B", "R/A:B/C"},
      {"\\:A", "W", nullptr},
      {":\\:A", "R", "R/:A"},
      {":Title:", "R/Title", "R/Title"},
      {":Title:Sub", "R/Title", nullptr},  // a leaf as parent finds nothing
      {":Title:X:Y", nullptr, nullptr},
      {":Items:2", "R/Items", nullptr},
      {":Items:-1", "R/Items", nullptr},
      {":Items:2:Name", nullptr, nullptr},
      {":Missing:Name", nullptr, nullptr},
      {":name", "R", nullptr},  // keys are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("entry «") + c.entry + "»");
    QvTypeRef parent = ResolveEntryParent(root_, state_.workingContainer, c.entry, false);
    EXPECT_EQ(parent, At(c.parent));
    // This compares references, so the resolver must return the very object in the tree, not an
    // equal one.
    EXPECT_EQ(ResolveEntryStringToRef(&state_, c.entry), At(c.value));
  }
}

// Create mode doesn't help when there is no container to start from. In the last check the root is
// present, but the relative path doesn't fall back to it.
TEST_F(EntryPathTest, NullStartingContainerResolvesNothing) {
  State empty{};
  EXPECT_EQ(ResolveEntryStringToRef(&empty, ":Name"), nullptr);
  EXPECT_EQ(ResolveEntryStringToRef(&empty, ""), nullptr);
  EXPECT_EQ(ResolveEntryParent(nullptr, nullptr, ":A:B", true), nullptr);
  EXPECT_EQ(ResolveEntryParent(root_, nullptr, "A:B", true), nullptr);
}

// Only the containers on the way are made. The last component, C, is not added, so the new B is
// still empty.
TEST_F(EntryPathTest, CreateModeMakesMissingDictionariesLeftToRight) {
  QvTypeRef b = ResolveEntryParent(root_, state_.workingContainer, ":A:B:C", true);
  QvTypeRef a = Get(root_, "A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(QvGetTypeID(a), QvDictionaryGetTypeID());
  EXPECT_EQ(b, Get(a, "B"));
  EXPECT_EQ(QvDictionaryGetCount(b), 0);
  // A second walk finds both and creates nothing.
  const QvIndex rootCount = QvDictionaryGetCount(root_);
  // D differs from C only in the last component, so the walk must end at the same B as before.
  EXPECT_EQ(ResolveEntryParent(root_, state_.workingContainer, ":A:B:D", true), b);
  EXPECT_EQ(QvDictionaryGetCount(root_), rootCount);
  EXPECT_EQ(QvDictionaryGetCount(a), 1);

  // Relative paths create in the working container.
  QvTypeRef x = ResolveEntryParent(root_, state_.workingContainer, "X:Y", true);
  EXPECT_EQ(x, Get(state_.workingContainer, "X"));
}

// Index 7 is past the two items, so the new dictionary is appended at position 2; the array isn't
// padded up to 7.
TEST_F(EntryPathTest, CreateModeAppendsForAMissingIndex) {
  QvTypeRef made = ResolveEntryParent(root_, state_.workingContainer, ":Items:7:Name", true);
  ASSERT_EQ(QvArrayGetCount(Items()), 3);
  EXPECT_EQ(made, QvArrayGetValueAtIndex(Items(), 2));
  EXPECT_EQ(QvGetTypeID(made), QvDictionaryGetTypeID());
}

// Each of these entries needs a new container at a place that can't take one. The counts after
// each case show that the failed walk left the root and Items at their original sizes.
TEST_F(EntryPathTest, CreateModeFailsWithoutChangingTheDocument) {
  struct Case {
    const char* entry;
  } cases[] = {
      {":Title:X:Y"},      // a leaf cannot take the new dictionary
      {":Items:-1:Name"},  // no position before the first
      {":\xff\xfe:Name"},  // not valid UTF-8: no key can be made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(ResolveEntryParent(root_, state_.workingContainer, c.entry, true), nullptr);
    EXPECT_EQ(QvDictionaryGetCount(root_), 6);
    EXPECT_EQ(QvArrayGetCount(Items()), 2);
  }
  // Through a leaf one level down the parent is the leaf itself.
  EXPECT_EQ(ResolveEntryParent(root_, state_.workingContainer, ":Title:X", true),
            Get(root_, "Title"));
}

// The depth guards against a walk whose cost or stack use grows badly with the number of
// components. TearDown then releases a tree nested just as deep, so releasing has to cope with it
// too.
TEST_F(EntryPathTest, LongPathsResolve) {
  // 100,000 components: created in one walk, then found again.
  std::string path;
  for (int i = 0; i < 100000; ++i) path += ":k";
  QvTypeRef deepest = ResolveEntryParent(root_, state_.workingContainer, path.c_str(), true);
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(ResolveEntryParent(root_, state_.workingContainer, path.c_str(), false), deepest);
  // The parent of the last component is the dictionary made for the one before it.
  const std::string toDeepest = path.substr(0, path.size() - 1);  // ends in ':'
  EXPECT_EQ(ResolveEntryStringToRef(&state_, toDeepest.c_str()), deepest);
  // The last k was never created, because the walk makes parents only.
  EXPECT_EQ(ResolveEntryStringToRef(&state_, path.c_str()), nullptr);
}

// The last component is not looked up: "Name" gives the working container although Name exists
// there, while "Name:Z" gives the string, since Name is now on the way.
TEST_F(EntryPathTest, DeepestExistingValueOnTheWay) {
  struct Case {
    const char* entry;
    const char* deepest;  // steps, or null
  } cases[] = {
      {":Items:0:Name", "R/Items/0"},  // the parent exists: it is the answer
      {":Items:1:", "R/Items/1"},
      {":Missing:A:B:C", "R"},
      {":Items:9:A:B", "R/Items"},  // the missing index is where creation starts
      {":Title:X:Y", "R/Title"},    // a leaf ends the walk
      {":A\\:B:D:E", "R/A:B"},
      {"X:Y:Z", "W"},
      {"Name:Z", "W/Name"},
      {"Name", "W"},
      {"", "W"},
      {":", "R"},
      {"::Missing:A", "R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("entry «") + c.entry + "»");
    EXPECT_EQ(ResolveDeepestExisting(root_, state_.workingContainer, c.entry), At(c.deepest));
  }
  EXPECT_EQ(QvDictionaryGetCount(root_), 6);  // nothing was created
  EXPECT_EQ(QvArrayGetCount(Items()), 2);
  // Each call lacks just the container its path starts from; the other one being present makes no
  // difference.
  EXPECT_EQ(ResolveDeepestExisting(nullptr, state_.workingContainer, ":A:B"), nullptr);
  EXPECT_EQ(ResolveDeepestExisting(root_, nullptr, "A:B"), nullptr);
}

// The flag changes what an empty name means. When false, it names the container itself, even a
// leaf; when true, it is looked up as a real key, and arrays and leaves report nothing. A null
// name gives the container either way.
TEST_F(EntryPathTest, LookupModes) {
  QvTypeRef empty = Arr({});
  QvTypeRef title = Get(root_, "Title");
  QvTypeRef dict = Get(root_, "A:B");
  // The temporary holders last until the end of this statement; the dictionary keeps its own
  // references, so underEmptyKey can be borrowed from it below.
  QvDictionaryAddValue(dict, Holder(Str("")).get(), Holder(Int(9)).get());
  QvTypeRef underEmptyKey = Get(dict, "");
  struct Case {
    QvTypeRef container;
    const char* name;
    bool mustNotExist;
    QvTypeRef found;
  } cases[] = {
      {root_, nullptr, false, root_},    {root_, nullptr, true, root_},
      {dict, "", false, dict},          // the container itself
      {dict, "", true, underEmptyKey},  // the empty key
      {dict, "C", true, Get(dict, "C")}, {dict, "c", false, nullptr},
      {dict, "\xc3(", false, nullptr},  // not valid UTF-8
      {Items(), "", true, nullptr},     // nothing exists in an array
      {Items(), "0", true, nullptr},     {Items(), "1", false, Get(Items(), "1")},
      {Items(), "2", false, nullptr},    {Items(), "-1", false, nullptr},
      {empty, "0", false, nullptr},      {title, "", false, title},
      {title, "x", false, nullptr},      {title, "", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "name " << (c.name ? c.name : "(null)") << " mustNotExist " << c.mustNotExist);
    EXPECT_EQ(GetEntryInPlist(c.container, c.name, c.mustNotExist), c.found);
  }
  // This array isn't part of the fixture's tree, so it is released here, after the table that
  // borrows it has been used.
  QvRelease(empty);
}

// The integers of an array of integers, in order.
std::string Ints(QvTypeRef array) {
  // Joining the values into one string lets a single comparison check both their order and their
  // number.
  std::string s;
  for (QvIndex i = 0; i < QvArrayGetCount(array); ++i) {
    int64_t v = 0;
    QvNumberGetValue(QvArrayGetValueAtIndex(array, i), kQvNumberLongLongType, &v);
    s += (i ? "," : "") + std::to_string(v);
  }
  return s;
}

// An index up to the count inserts before that position, and a larger one appends. An empty name
// appends, but "x" reads as 0 and inserts at the front. A negative index is refused and the array
// stays as it was.
TEST(AddEntryToPlist, InsertsAppendsOrRefuses) {
  struct Case {
    const char* name;
    int result;
    const char* after;
  } cases[] = {
      {"0", 0, "9,1,2,3"}, {"1", 0, "1,9,2,3"}, {"3", 0, "1,2,3,9"},   {"99", 0, "1,2,3,9"},
      {"", 0, "1,2,3,9"},  {"x", 0, "9,1,2,3"}, {"0x2", 0, "1,2,9,3"}, {"-1", -1, "1,2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder array(Arr({Int(1), Int(2), Int(3)}));
    Holder child(Int(9));
    EXPECT_EQ(AddEntryToPlist(array.get(), child.get(), c.name), c.result);
    EXPECT_EQ(Ints(array.get()), c.after);
  }
}

// Adding under a key that is already there reports success yet keeps the old value: k stays 1 and
// isn't replaced by 2. A caller can't tell from the result whether anything was stored.
TEST(AddEntryToPlist, DictionaryKeepsAPresentKeyAndRefusesBadKeys) {
  Holder dict(Dict({{"k", Int(1)}}));
  QvTypeRef child = Int(2);
  EXPECT_EQ(AddEntryToPlist(dict.get(), child, "k"), 0);
  EXPECT_EQ(AddEntryToPlist(dict.get(), child, "\xff"), -1);
  EXPECT_EQ(AddEntryToPlist(dict.get(), child, "n"), 0);
  QvRelease(child);  // the dictionary keeps its own reference
  int64_t v = 0;
  QvNumberGetValue(DictionaryGetValueForText(dict.get(), "k"), kQvNumberLongLongType, &v);
  EXPECT_EQ(v, 1);
  QvNumberGetValue(DictionaryGetValueForText(dict.get(), "n"), kQvNumberLongLongType, &v);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(QvDictionaryGetCount(dict.get()), 2);

  Holder leaf(Str("leaf"));
  EXPECT_EQ(AddEntryToPlist(leaf.get(), dict.get(), "k"), -1);
  EXPECT_EQ(AddEntryToPlist(leaf.get(), dict.get(), ""), -1);
}

// Unlike adding, an empty name here means index 0, so the first element goes. An index past the
// end removes the last element: "99" turns 1,2,3 into 1,2.
TEST(RemoveEntryFromPlist, RemovesByIndexOrKey) {
  struct Case {
    const char* name;
    int result;
    const char* after;
  } cases[] = {
      {"", 0, "2,3"},   {"0", 0, "2,3"},   {"1", 0, "1,3"},     {"2", 0, "1,2"},
      {"99", 0, "1,2"}, {"abc", 0, "2,3"}, {"-1", -1, "1,2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder array(Arr({Int(1), Int(2), Int(3)}));
    EXPECT_EQ(RemoveEntryFromPlist(array.get(), c.name), c.result);
    EXPECT_EQ(Ints(array.get()), c.after);
  }
  Holder empty(Arr({}));
  // With nothing to remove, an empty array still counts as success, as does an absent key below; a
  // key that isn't valid UTF-8 or a container that is a leaf gives -1.
  EXPECT_EQ(RemoveEntryFromPlist(empty.get(), "0"), 0);
  EXPECT_EQ(QvArrayGetCount(empty.get()), 0);

  Holder dict(Dict({{"k", Int(1)}, {"m", Int(2)}}));
  EXPECT_EQ(RemoveEntryFromPlist(dict.get(), "absent"), 0);
  EXPECT_EQ(RemoveEntryFromPlist(dict.get(), "\xff"), -1);
  EXPECT_EQ(QvDictionaryGetCount(dict.get()), 2);
  EXPECT_EQ(RemoveEntryFromPlist(dict.get(), "k"), 0);
  EXPECT_EQ(DictionaryGetValueForText(dict.get(), "k"), nullptr);
  EXPECT_EQ(QvDictionaryGetCount(dict.get()), 1);

  Holder leaf(Int(5));
  EXPECT_EQ(RemoveEntryFromPlist(leaf.get(), ""), -1);
}

}  // namespace

}  // namespace plisted
