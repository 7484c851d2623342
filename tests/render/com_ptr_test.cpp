// ComPtr against an object that counts its references: every path that
// takes, hands over or drops a reference leaves the count it should.
#include <gtest/gtest.h>

#include <utility>

#include "render/com_ptr.h"

namespace rillora {
namespace {

// Not a Direct3D interface: any type with AddRef and Release will do.
struct Counted {
  unsigned long AddRef() { return ++refs; }
  unsigned long Release() {
    --refs;
    if (refs == 0) ++destroyed;
    return refs;
  }
  unsigned long refs = 1;  // the creator's reference
  int destroyed = 0;
};

TEST(ComPtr, AdoptTakesTheCreatorsReferenceAndDestructionReleasesIt) {
  Counted object;
  {
    auto held = ComPtr<Counted>::Adopt(&object);
    EXPECT_EQ(object.refs, 1u);
    EXPECT_TRUE(held);
    EXPECT_EQ(held.Get(), &object);
  }
  EXPECT_EQ(object.refs, 0u);
  EXPECT_EQ(object.destroyed, 1);
}

TEST(ComPtr, CopiesCountMovesHandOver) {
  Counted object;
  auto a = ComPtr<Counted>::Adopt(&object);
  {
    ComPtr<Counted> b = a;
    EXPECT_EQ(object.refs, 2u);
    ComPtr<Counted> c = std::move(b);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move): a moved-from holder is empty
    ComPtr<Counted> d;
    d = c;
    EXPECT_EQ(object.refs, 3u);
    d = std::move(c);  // d drops its own reference and takes c's
    EXPECT_EQ(object.refs, 2u);
  }
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(object.destroyed, 0);
}

TEST(ComPtr, AssigningAHolderToItselfKeepsTheObject) {
  Counted object;
  auto a = ComPtr<Counted>::Adopt(&object);
  ComPtr<Counted>& same = a;
  a = same;
  EXPECT_EQ(object.refs, 1u);
  a = std::move(same);
  EXPECT_EQ(object.refs, 1u);
  EXPECT_EQ(a.Get(), &object);
  EXPECT_EQ(object.destroyed, 0);
}

TEST(ComPtr, ResetNullAssignmentAndTheOutSlotReleaseOnce) {
  Counted first;
  Counted second;
  auto held = ComPtr<Counted>::Adopt(&first);
  Counted** slot = held.ReleaseAndGetAddressOf();
  EXPECT_EQ(first.refs, 0u);
  EXPECT_EQ(*slot, nullptr);
  *slot = &second;  // what a Create call does with the slot
  EXPECT_EQ(held.Get(), &second);
  held = nullptr;
  EXPECT_EQ(second.refs, 0u);
  held.Reset();  // nothing left to release
  EXPECT_EQ(first.destroyed + second.destroyed, 2);
}

TEST(ComPtr, DetachHandsTheReferenceToTheCaller) {
  Counted object;
  auto held = ComPtr<Counted>::Adopt(&object);
  Counted* raw = held.Detach();
  EXPECT_FALSE(held);
  EXPECT_EQ(raw, &object);
  EXPECT_EQ(object.refs, 1u);
  raw->Release();
}

}  // namespace
}  // namespace rillora
