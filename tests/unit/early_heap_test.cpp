// The early heap's rules: alignment, where exactly a request is refused, and
// when the cursor rewinds.
#include "early_heap.h"

#include "common/early_heap_fixture.h"
// The decoder declares the heap's functions itself; a mismatch fails here.
#include "xz_env.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

constexpr uintptr_t kHeapSize = 0x10000;

class EarlyHeapTest : public ::testing::Test {
 protected:
  void SetUp() override { use_early_heap(base(), kHeapSize); }
  void TearDown() override { use_early_heap(0, 0); }

  uintptr_t base() const { return reinterpret_cast<uintptr_t>(memory_.data()); }

  static uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

 private:
  alignas(16) std::array<uint8_t, kHeapSize> memory_{};
};

TEST_F(EarlyHeapTest, FirstRequestInAFreshHeap) {
  struct Case {
    int32_t size;
    bool granted;
  };
  // The last byte of the heap is never handed out: a block that would end
  // exactly at heap_end is refused.
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{65'535, true}, Case{65'536, false},
                        Case{65'537, false}, Case{INT32_MAX, false}}) {
    SCOPED_TRACE(c.size);
    use_early_heap(base(), kHeapSize);
    void* block = early_alloc(c.size);
    EXPECT_EQ(block != nullptr, c.granted);
    if (c.granted) {
      EXPECT_EQ(address(block), heap_start);
    }
    EXPECT_EQ(alloc_count, c.granted ? 1 : 0);
    // The cursor moves whether or not the request is granted.
    EXPECT_EQ(alloc_next, heap_start + static_cast<uint32_t>(c.size));
  }
}

TEST_F(EarlyHeapTest, BlocksStartAtMultiplesOfFour) {
  EXPECT_EQ(address(early_alloc(1)), base());
  EXPECT_EQ(address(early_alloc(4)), base() + 4);
  EXPECT_EQ(address(early_alloc(5)), base() + 8);
  EXPECT_EQ(address(early_alloc(2)), base() + 16);
  EXPECT_EQ(alloc_count, 4);
}

TEST_F(EarlyHeapTest, UnalignedHeapStartIsRoundedUp) {
  use_early_heap(base() + 1, kHeapSize - 1);
  EXPECT_EQ(address(early_alloc(8)), base() + 4);
}

TEST_F(EarlyHeapTest, ZeroByteRequestIsALiveBlockAtTheCursor) {
  early_alloc(3);
  void* empty = early_alloc(0);
  EXPECT_EQ(address(empty), base() + 4);
  EXPECT_EQ(alloc_count, 2);
  // The next request may return the same address.
  EXPECT_EQ(early_alloc(4), empty);
}

TEST_F(EarlyHeapTest, NegativeSizeChangesNothing) {
  early_alloc(6);
  const uintptr_t cursor = alloc_next;
  for (int32_t size : {-1, -4, INT32_MIN}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(early_alloc(size), nullptr);
    EXPECT_EQ(alloc_next, cursor);
    EXPECT_EQ(alloc_count, 1);
  }
}

TEST_F(EarlyHeapTest, RefusalSticksUntilEveryBlockIsFreed) {
  void* a = early_alloc(100);
  void* b = early_alloc(200);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(early_alloc(65'300), nullptr);  // 304 bytes are taken
  EXPECT_GE(alloc_next, heap_end);
  EXPECT_EQ(early_alloc(4), nullptr);

  early_free(b);
  EXPECT_EQ(early_alloc(4), nullptr) << "one block is still live";
  early_free(a);
  EXPECT_EQ(alloc_next, heap_start);
  EXPECT_EQ(address(early_alloc(4)), heap_start);
}

TEST_F(EarlyHeapTest, FreeRewindsOnlyAtZeroLiveBlocks) {
  void* a = early_alloc(16);
  early_alloc(16);
  early_free(a);
  EXPECT_EQ(alloc_count, 1);
  EXPECT_EQ(address(early_alloc(4)), base() + 32) << "space is not reused while blocks are live";
  early_free(nullptr);  // the address is not examined
  early_free(nullptr);
  EXPECT_EQ(alloc_count, 0);
  EXPECT_EQ(alloc_next, heap_start);
}

// On a 32-bit machine a high heap and a large request carry the block's end
// past the top of the address space (here the host's).  It must be refused,
// not wrapped round to a low address, and later requests must stay refused.
TEST_F(EarlyHeapTest, BlockEndPastTheTopOfTheAddressSpaceIsRefused) {
  const uintptr_t top_end = UINTPTR_MAX - 3;
  use_early_heap(top_end - kHeapSize, kHeapSize);  // bounds only: nothing is written
  EXPECT_EQ(early_alloc(INT32_MAX), nullptr);
  EXPECT_EQ(alloc_next, UINTPTR_MAX);
  EXPECT_EQ(early_alloc(0), nullptr);
  EXPECT_EQ(early_alloc(4), nullptr);
  EXPECT_EQ(alloc_next, UINTPTR_MAX);
  EXPECT_EQ(alloc_count, 0);
}

}  // namespace
