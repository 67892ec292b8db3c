/*
 * Checks AddMultipleEntriesToPlist, which adds a source's entries to a target and reports on
 * standard output each key it skips. Its last argument decides whether two dictionaries under the
 * same key are merged or the source's one is skipped. The tests cover depth, the order of the
 * messages, and targets or sources that are not dictionaries.
 */
#include <gtest/gtest.h>

#include <string>

#include "edit/edit_commands.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

using test::Get;
using test::Put;
using test::Str;

// A chain of dictionaries under the key "n", depth levels deep, with the key
// leafKey holding a string at the bottom; the bottom dictionary is returned.
QvTypeRef Chain(QvTypeRef top, int depth, const char* leafKey) {
  QvTypeRef current = top;
  for (int i = 0; i < depth; ++i) {
    Holder next(QvDictionaryCreateMutable(0));
    Put(current, "n", next.get());
    current = next.get();
  }
  Holder leaf(Str(leafKey));
  Put(current, leafKey, leaf.get());
  // Borrowed: the chain under top owns this dictionary, so the pointer is valid only while top is.
  return current;
}

TEST(MergeTest, RecursiveMergeHasNoDepthLimit) {
  Holder target(QvDictionaryCreateMutable(0));
  Holder source(QvDictionaryCreateMutable(0));
  // Both chains use the key "n", so they meet at every level and only the bottoms differ. The
  // target's bottom must gain "s" and keep "t".
  QvTypeRef targetBottom = Chain(target.get(), 100000, "t");
  Chain(source.get(), 100000, "s");
  testing::internal::CaptureStdout();
  EXPECT_EQ(AddMultipleEntriesToPlist(target.get(), source.get(), true), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NE(Get(targetBottom, "t"), nullptr);
  EXPECT_NE(Get(targetBottom, "s"), nullptr);
}

TEST(MergeTest, SkippedLinesComeInTheSourcesOrderAtEveryDepth) {
  Holder target(QvDictionaryCreateMutable(0));
  Holder source(QvDictionaryCreateMutable(0));
  // x marks the target's values and y the source's, so comparing pointers shows which side a key
  // came from.
  Holder x(Str("x")), y(Str("y"));
  Holder targetInner(QvDictionaryCreateMutable(0)), sourceInner(QvDictionaryCreateMutable(0));
  Put(target.get(), "first", x.get());
  Put(target.get(), "inner", targetInner.get());
  Put(target.get(), "last", x.get());
  Put(targetInner.get(), "deep", x.get());
  Put(source.get(), "first", y.get());
  Put(source.get(), "inner", sourceInner.get());
  Put(source.get(), "last", y.get());
  Put(source.get(), "added", y.get());
  Put(sourceInner.get(), "deep", y.get());

  testing::internal::CaptureStdout();
  AddMultipleEntriesToPlist(target.get(), source.get(), true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Duplicate Entry Was Skipped: first\n"
            "Duplicate Entry Was Skipped: deep\n"
            "Duplicate Entry Was Skipped: last\n");
  EXPECT_EQ(Get(target.get(), "added"), y.get());  // shared, not copied
  EXPECT_EQ(Get(target.get(), "first"), x.get());

  // The first merge has already put "added" into the target, so now it is a duplicate too. Without
  // recursion "inner" is skipped as a whole, and "deep" is never reached.
  testing::internal::CaptureStdout();
  AddMultipleEntriesToPlist(target.get(), source.get(), false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Duplicate Entry Was Skipped: first\n"
            "Duplicate Entry Was Skipped: inner\n"
            "Duplicate Entry Was Skipped: last\n"
            "Duplicate Entry Was Skipped: added\n");
}

TEST(MergeTest, OtherCombinationsInsertTheWholeSource) {
  Holder array(QvArrayCreateMutable(0));
  Holder dict(QvDictionaryCreateMutable(0));
  Holder leaf(Str("leaf"));
  EXPECT_EQ(AddMultipleEntriesToPlist(array.get(), leaf.get(), false), 0);
  EXPECT_EQ(AddMultipleEntriesToPlist(array.get(), array.get(), false), 0);  // count taken once
  // One leaf from the first call and one value from adding the array to itself.
  EXPECT_EQ(QvArrayGetCount(array.get()), 2);
  EXPECT_EQ(AddMultipleEntriesToPlist(dict.get(), leaf.get(), false), 0);
  // A source that is not a dictionary brings no key, so the leaf is stored under the empty one.
  EXPECT_EQ(Get(dict.get(), ""), leaf.get());
  // A string cannot take entries, so as a target it gives -1.
  EXPECT_EQ(AddMultipleEntriesToPlist(leaf.get(), dict.get(), false), -1);
}

}  // namespace

}  // namespace plisted
