/*
 * Checks ContainerHoldsValue, which tells whether a value lies anywhere below a container, judged
 * by pointer and not by content. A small mixed tree covers the answers themselves, and then very
 * deep and heavily shared trees cover the cost of the search.
 */
#include "edit/containment.h"

#include <gtest/gtest.h>

#include "../support/tree_builders.h"

namespace plisted {

namespace {

using test::Put;
using test::Str;

TEST(ContainmentTest, FindsDescendantsByIdentityOnly) {
  Holder root(QvDictionaryCreateMutable(0));
  Holder items(QvArrayCreateMutable(0));
  Holder inner(QvDictionaryCreateMutable(0));
  Holder leaf(Str("x"));
  Holder equalLeaf(Str("x"));
  Holder stranger(QvDictionaryCreateMutable(0));
  Put(root.get(), "Items", items.get());
  QvArrayAppendValue(items.get(), inner.get());
  Put(inner.get(), "Name", leaf.get());

  EXPECT_TRUE(ContainerHoldsValue(root.get(), items.get()));
  EXPECT_TRUE(ContainerHoldsValue(root.get(), inner.get()));
  EXPECT_TRUE(ContainerHoldsValue(root.get(), leaf.get()));
  EXPECT_TRUE(ContainerHoldsValue(items.get(), leaf.get()));
  EXPECT_FALSE(ContainerHoldsValue(root.get(), root.get()));  // not its own descendant
  EXPECT_FALSE(ContainerHoldsValue(inner.get(), items.get()));
  EXPECT_FALSE(ContainerHoldsValue(root.get(), equalLeaf.get()));  // equal is not identical
  EXPECT_FALSE(ContainerHoldsValue(root.get(), stranger.get()));
  EXPECT_FALSE(ContainerHoldsValue(leaf.get(), leaf.get()));
  EXPECT_FALSE(ContainerHoldsValue(nullptr, leaf.get()));
}

TEST(ContainmentTest, DeepNestingAndHeavySharingAreCheap) {
  // 100,000 levels deep: no recursion.
  Holder top(QvArrayCreateMutable(0));
  QvTypeRef current = top.get();
  for (int i = 0; i < 100000; ++i) {
    Holder next(QvArrayCreateMutable(0));
    QvArrayAppendValue(current, next.get());
    // next drops its own reference at the end of each pass; the array it was appended to keeps it
    // alive, so current stays valid while top lives.
    current = next.get();
  }
  Holder bottom(Str("bottom"));
  QvArrayAppendValue(current, bottom.get());
  EXPECT_TRUE(ContainerHoldsValue(top.get(), bottom.get()));

  // 64 levels where each holds the next twice: 2^64 paths, 64 containers.
  Holder shared(QvArrayCreateMutable(0));
  for (int i = 0; i < 64; ++i) {
    Holder level(QvArrayCreateMutable(0));
    QvArrayAppendValue(level.get(), shared.get());
    QvArrayAppendValue(level.get(), shared.get());
    // level already holds the old array twice, so shared can let go of it and take over the new
    // outer level.
    shared.reset(level.release());
  }
  // A value that is not there forces a full search. Finishing at all requires visiting each
  // container once instead of following each path to it.
  Holder absent(Str("absent"));
  EXPECT_FALSE(ContainerHoldsValue(shared.get(), absent.get()));
}

}  // namespace

}  // namespace plisted
