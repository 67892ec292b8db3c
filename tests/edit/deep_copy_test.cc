/*
 * Checks that CreateContainerDeepCopy makes new containers while keeping key order, shared leaves
 * and the sharing between containers. Content is compared with ValuesEqual, identity by pointer,
 * and ContainerHoldsValue searches the copy for containers of the original.
 */
#include "edit/deep_copy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/containment.h"

#include "../support/tree_builders.h"

namespace plisted {

namespace {

using test::Get;
using test::Put;
using test::Str;

using test::Keys;

TEST(DeepCopyTest, CopiesEveryContainerKeepsOrderAndSharesLeaves) {
  Holder a(QvDictionaryCreateMutable(0));
  Holder d(QvDictionaryCreateMutable(0));
  Holder list(QvArrayCreateMutable(0));
  Holder leaf(Str("leaf"));
  Put(a.get(), "z", leaf.get());
  Put(a.get(), "D", d.get());
  Put(a.get(), "b", list.get());
  Put(d.get(), "L", list.get());  // one array reached by two paths
  QvArrayAppendValue(list.get(), leaf.get());

  Holder copy(CreateContainerDeepCopy(a.get()));
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_TRUE(ValuesEqual(copy.get(), a.get()));
  EXPECT_EQ(Keys(copy.get()), (std::vector<std::string>{"z", "D", "b"}));
  EXPECT_NE(Get(copy.get(), "D"), d.get());
  EXPECT_NE(Get(copy.get(), "b"), list.get());
  // This searches the whole copy, so an original container would be found at any depth, not only
  // under the two keys checked above.
  EXPECT_FALSE(ContainerHoldsValue(copy.get(), d.get()));
  EXPECT_FALSE(ContainerHoldsValue(copy.get(), list.get()));
  EXPECT_EQ(Get(copy.get(), "z"), leaf.get());
  // The array shared inside the original is one array inside the copy.
  EXPECT_EQ(Get(Get(copy.get(), "D"), "L"), Get(copy.get(), "b"));

  // Changing the copy leaves the original alone.
  Holder extra(Str("extra"));
  Put(Get(copy.get(), "D"), "X", extra.get());
  EXPECT_EQ(Get(d.get(), "X"), nullptr);
}

TEST(DeepCopyTest, LeafComesBackAsItselfAndDepthIsNoLimit) {
  Holder leaf(Str("leaf"));
  // Both Holders release what they hold, so the leaf must come back with a reference of its own.
  Holder same(CreateContainerDeepCopy(leaf.get()));
  EXPECT_EQ(same.get(), leaf.get());
  EXPECT_EQ(CreateContainerDeepCopy(nullptr), nullptr);

  Holder top(QvDictionaryCreateMutable(0));
  QvTypeRef current = top.get();
  for (int i = 0; i < 100000; ++i) {
    Holder next(QvDictionaryCreateMutable(0));
    Put(current, "n", next.get());
    current = next.get();
  }
  Holder copy(CreateContainerDeepCopy(top.get()));
  EXPECT_TRUE(ValuesEqual(copy.get(), top.get()));
  // current is the innermost dictionary of the original. Finding it in the copy would mean that
  // copying stopped somewhere and linked back into the original tree.
  EXPECT_FALSE(ContainerHoldsValue(copy.get(), current));
}

}  // namespace

}  // namespace plisted
