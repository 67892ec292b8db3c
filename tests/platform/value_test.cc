/*
 * Exercises the reference-counted values: dictionaries, arrays, strings, numbers, booleans, data
 * and dates. Creating calls return a reference the test owns, which a Holder or an explicit
 * QvRelease gives back, while values got out of a container are borrowed and live as long as it
 * holds them. Several tests build very large or very deep trees, because lookup, comparison and
 * above all release must cope with them without deep recursion or extra memory. The release
 * without memory runs in a forked child, whose exit code tells the parent what went wrong.
 */
#include "platform/value.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include <cstdint>
#include <string>
#include <vector>

#include "../support/tree_builders.h"

namespace plisted {

namespace {

// Returns a reference the caller must release, which is why the results go straight into a Holder.
QvStringRef Str(const char* s) { return QvStringCreateWithCString(s, kQvStringEncodingUTF8); }

using test::Keys;

TEST(ValueTest, DictionaryKeepsInsertionOrderThroughRemovalAndReplacement) {
  Holder d(QvDictionaryCreateMutable(0));
  for (const char* k : {"b", "a", "c", "d"}) {
    Holder key(Str(k)), value(Str(k));
    QvDictionaryAddValue(d.get(), key.get(), value.get());
  }
  Holder a(Str("a")), other(Str("other")), e(Str("e"));
  // The value of "a" stays "a" after this, since adding leaves a present key alone.
  QvDictionaryAddValue(d.get(), a.get(), other.get());  // never replaces
  EXPECT_EQ(StringView(QvDictionaryGetValue(d.get(), a.get())), "a");
  EXPECT_TRUE(DictionaryReplaceValue(d.get(), a.get(), other.get()));
  // Replacing under an absent key fails and adds nothing: "e" is missing from the first list of
  // keys below.
  EXPECT_FALSE(DictionaryReplaceValue(d.get(), e.get(), other.get()));
  QvDictionaryRemoveValue(d.get(), a.get());  // a removed key re-added goes last
  QvDictionaryAddValue(d.get(), a.get(), other.get());
  EXPECT_EQ(Keys(d.get()), (std::vector<std::string>{"b", "c", "d", "a"}));
  DictionarySetValue(d.get(), e.get(), other.get());
  // Setting a present key changes its value in place, so "e" keeps its position and now holds "a".
  DictionarySetValue(d.get(), e.get(), a.get());
  EXPECT_EQ(Keys(d.get()), (std::vector<std::string>{"b", "c", "d", "a", "e"}));
  EXPECT_EQ(StringView(DictionaryGetValueForText(d.get(), "e")), "a");
}

TEST(ValueTest, LargeDictionaryLookupInsertRemove) {
  Holder d(QvDictionaryCreateMutable(0));
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    Holder key(Str(std::to_string(i).c_str()));
    int64_t v = i;
    Holder value(QvNumberCreate(kQvNumberLongLongType, &v));
    QvDictionaryAddValue(d.get(), key.get(), value.get());
  }
  EXPECT_EQ(QvDictionaryGetCount(d.get()), n);
  // Taking out the even keys leaves gaps all through the dictionary, so the lookups below must
  // pass over removed keys and still find their odd neighbours.
  for (int i = 0; i < n; i += 2) {
    Holder key(Str(std::to_string(i).c_str()));
    QvDictionaryRemoveValue(d.get(), key.get());
  }
  EXPECT_EQ(QvDictionaryGetCount(d.get()), n / 2);
  for (int i = 0; i < n; ++i) {
    QvTypeRef v = DictionaryGetValueForText(d.get(), std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_EQ(v, nullptr) << i;
    } else {
      ASSERT_NE(v, nullptr) << i;
      int64_t got = -1;
      QvNumberGetValue(v, kQvNumberLongLongType, &got);
      EXPECT_EQ(got, i);
    }
  }
  std::vector<std::string> keys = Keys(d.get());
  ASSERT_EQ(keys.size(), static_cast<size_t>(n / 2));
  // With the evens gone the order of insertion still runs from "1" to "99999".
  EXPECT_EQ(keys.front(), "1");
  EXPECT_EQ(keys.back(), std::to_string(n - 1));
}

TEST(ValueTest, RepeatedAddAndRemoveAtTheEndDoesNotFillTheIndex) {
  Holder d(QvDictionaryCreateMutable(0));
  for (int i = 0; i < 20; ++i) {
    Holder key(Str(("k" + std::to_string(i)).c_str()));
    QvDictionaryAddValue(d.get(), key.get(), key.get());
  }
  Holder x(Str("x"));
  // The count never rises above 21, yet 100000 pairs come and go. If each removal left a slot of
  // the index taken for good, the index would fill up, and the final lookup of an absent key might
  // find no free slot to stop at.
  for (int i = 0; i < 100000; ++i) {
    QvDictionaryAddValue(d.get(), x.get(), x.get());
    QvDictionaryRemoveValue(d.get(), x.get());
  }
  EXPECT_EQ(QvDictionaryGetCount(d.get()), 20);
  EXPECT_EQ(QvDictionaryGetValue(d.get(), x.get()), nullptr);
}

TEST(ValueTest, ReleasingADeepTreeDoesNotRecurse) {
  QvTypeRef root = QvArrayCreateMutable(0);
  QvTypeRef cur = root;
  for (int i = 0; i < 1000000; ++i) {
    QvTypeRef next = QvArrayCreateMutable(0);
    QvArrayAppendValue(cur, next);
    // The parent array now keeps the new one alive, so cur stays valid as a borrowed pointer.
    QvRelease(next);
    cur = next;
  }
  // The copy is a new outer array around the same child. Releasing it therefore frees one array,
  // and the release of root after it takes down the whole chain of 1000001; one stack frame per
  // level would risk overflowing the stack.
  QvTypeRef copy = QvArrayCreateMutableCopy(0, root);
  EXPECT_TRUE(ValuesEqual(root, copy));
  QvRelease(copy);
  QvRelease(root);
}

// Freeing a tree takes no memory of its own, so it cannot fail for want of
// it (while a reader gives up for lack of memory, say): a tree of a wide
// array, a deep chain, dictionaries with removed pairs and values shared
// between its branches is released in a child process whose address space
// has no room for even a list of the array's children.
TEST(ValueTest, ReleasingATreeNeedsNoMemory) {
#ifdef PLISTED_SANITIZED
  GTEST_SKIP() << "a sanitizer's own bookkeeping needs memory at every free";
#else
  using test::Int;
  using test::Str;
  QvTypeRef root = QvArrayCreateMutable(0);
  Holder shared(test::Dict({{"a", Int(1)}, {"b", Str("shared")}}));
  Holder wide(QvArrayCreateMutable(0));
  for (int i = 0; i < 2000000; ++i) {
    // A Holder gives back one reference, so the shared dictionary is retained for each of the 2000
    // places where it stands in for an integer.
    Holder leaf(i % 1000 == 0 ? QvRetain(shared.get()) : Int(i));
    QvArrayAppendValue(wide.get(), leaf.get());
  }
  QvArrayAppendValue(root, wide.get());
  QvTypeRef link = root;
  for (int i = 0; i < 200000; ++i) {
    Holder next(i % 2 ? QvArrayCreateMutable(0) : QvDictionaryCreateMutable(0));
    Holder key(Str(i % 3 ? "k" : "gone")), other(Str("other"));
    if (QvGetTypeID(link) == QvArrayGetTypeID()) {
      QvArrayAppendValue(link, next.get());
      QvArrayAppendValue(link, shared.get());
    } else {
      // This pair goes in before the link and is removed after it, so the dictionary is freed with
      // a removed entry ahead of its live one.
      QvDictionaryAddValue(link, other.get(), shared.get());
      QvDictionaryAddValue(link, key.get(), next.get());
      QvDictionaryRemoveValue(link, other.get());
    }
    // The Holder lets go at the end of the round, but the previous link holds the new container,
    // so the pointer stays good.
    link = next.get();
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages <= 0) _exit(3);
    // The first number in statm is the size of the address space in pages. The limit is that size
    // plus 1 MiB, while a list of 2000000 eight-byte pointers would need about 16 MB.
    const rlim_t room =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (1 << 20);
    const struct rlimit limit = {room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      // The Holders still refer to the wide array and the shared dictionary here, so this frees
      // the chain. The wide array goes with the last reset, and with it the last references to the
      // shared dictionary.
      QvRelease(root);
      shared.reset();
      wide.reset();
    } catch (const std::bad_alloc&) {
      _exit(2);
    }
    // Leaving by _exit skips destructors and exit handlers, which belong to the parent's run of
    // the tests.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: out of memory; 3: no limit could be set";
  // The child released its own copy of the memory, so the parent's references are untouched and
  // must be given back here.
  QvRelease(root);
#endif
}

TEST(ValueTest, StringsAreUTF8) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},         {"caf\xc3\xa9", true},
      {"\xe6\x9d\xb1", true},  {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},         {"\xc0\xaf", false},
      {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"ab\xffzz", false},     {std::string("a\0b", 3), true},
  };
  // The refused cases are a cut-off sequence, an overlong form, a surrogate, a value above
  // U+10FFFF and a stray byte. A zero byte inside a string is valid and counts towards its length.
  for (const Case& c : cases) {
    Holder s(StringFromBytes(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(s.get() != nullptr, c.valid) << c.bytes;
    if (s.get()) {
      EXPECT_EQ(StringView(s.get()), c.bytes);
    }
  }
  Holder s(Str("abc"));
  char buf[4];
  EXPECT_TRUE(QvStringGetCString(s.get(), buf, 4, kQvStringEncodingUTF8));
  EXPECT_STREQ(buf, "abc");
  // Three characters and the terminating zero need four bytes, so a buffer of three is refused
  // rather than given a shortened text.
  EXPECT_FALSE(QvStringGetCString(s.get(), buf, 3, kQvStringEncodingUTF8));
}

TEST(ValueTest, NumbersKeepTheirKindAndConvert) {
  uint64_t big = UINT64_MAX;
  Holder u(QvNumberCreate(kQvNumberUInt64Type, &big));
  EXPECT_EQ(QvNumberGetType(u.get()), kQvNumberUInt64Type);
  uint64_t back = 0;
  EXPECT_TRUE(QvNumberGetValue(u.get(), kQvNumberUInt64Type, &back));
  EXPECT_EQ(back, UINT64_MAX);
  int64_t asSigned = 0;
  // The largest unsigned value has no signed counterpart, so the conversion reports failure.
  EXPECT_FALSE(QvNumberGetValue(u.get(), kQvNumberLongLongType, &asSigned));

  uint64_t small = 5;
  Holder s(QvNumberCreate(kQvNumberUInt64Type, &small));
  // An unsigned value that fits the signed type is stored as signed, so 5 has one kind however it
  // was made.
  EXPECT_EQ(QvNumberGetType(s.get()), kQvNumberLongLongType);

  float f = 0.1f;
  Holder fl(QvNumberCreate(kQvNumberFloat32Type, &f));
  EXPECT_TRUE(QvNumberIsFloatType(fl.get()));
  double d = 0.1;
  Holder db(QvNumberCreate(kQvNumberFloat64Type, &d));
  EXPECT_TRUE(ValuesEqual(fl.get(), db.get()));  // compared at the narrower precision
  int64_t i = 0;
  QvNumberGetValue(db.get(), kQvNumberLongLongType, &i);
  EXPECT_EQ(i, 0);
  double huge = 1e300;
  Holder h(QvNumberCreate(kQvNumberFloat64Type, &huge));
  EXPECT_FALSE(QvNumberGetValue(h.get(), kQvNumberLongLongType, &i));
  // An out-of-range conversion returns false but still stores the nearest limit.
  EXPECT_EQ(i, INT64_MAX);
}

TEST(ValueTest, BooleansAreSharedAndNeverFreed) {
  // These releases have no matching retain; an ordinary value would be freed by them.
  QvRelease(kQvBooleanTrue);
  QvRelease(kQvBooleanTrue);
  EXPECT_TRUE(BooleanValue(kQvBooleanTrue));
  EXPECT_FALSE(BooleanValue(kQvBooleanFalse));
  EXPECT_FALSE(ValuesEqual(kQvBooleanTrue, kQvBooleanFalse));
  EXPECT_EQ(QvGetTypeID(kQvBooleanTrue), QvBooleanGetTypeID());
}

TEST(ValueTest, CopiesShareChildrenOneLevelDeep) {
  Holder inner(QvDictionaryCreateMutable(0));
  Holder outer(QvArrayCreateMutable(0));
  QvArrayAppendValue(outer.get(), inner.get());
  Holder copy(QvArrayCreateMutableCopy(0, outer.get()));
  EXPECT_EQ(QvArrayGetValueAtIndex(copy.get(), 0), inner.get());
  Holder k(Str("k"));
  // The change is made through inner, which both arrays hold, so they stay equal. Appending to the
  // copy then changes the copy alone.
  QvDictionaryAddValue(inner.get(), k.get(), k.get());
  EXPECT_TRUE(ValuesEqual(outer.get(), copy.get()));
  QvArrayAppendValue(copy.get(), k.get());
  EXPECT_EQ(QvArrayGetCount(outer.get()), 1);
  EXPECT_FALSE(ValuesEqual(outer.get(), copy.get()));
}

TEST(ValueTest, DataAndDates) {
  const uint8_t bytes[] = {0, 1, 2, 255};
  Holder d(QvDataCreate(bytes, 4));
  Holder copy(QvDataCreateCopy(d.get()));
  EXPECT_NE(QvDataGetBytePtr(copy.get()), QvDataGetBytePtr(d.get()));
  EXPECT_TRUE(ValuesEqual(d.get(), copy.get()));
  uint8_t out[2] = {9, 9};
  // The range is a start and a length: two bytes from index 2, which are 2 and 255.
  QvDataGetBytes(d.get(), {2, 2}, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 255);
  Holder date(QvDateCreate(-12.5));
  EXPECT_EQ(QvDateGetAbsoluteTime(date.get()), -12.5);
}

}  // namespace

}  // namespace plisted
