// The random-seed table against the fake generator: fresh bytes by the raw
// algorithm or the default one, an earlier stage's seed carried or left
// alone, and every failure leaving the earlier table in place with no seed
// bytes in freed memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_rng.h"
#include "random_seed.h"

namespace {

using fake::Rng;
using fake::Service;

// The console is compared as a whole string, so line endings count: the two failure messages end
// in CR LF, while the retaining message is expected without one and comes last.
const std::string alloc_failed = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string seed_failed = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";
const std::string retaining = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// The defaults describe a run with a working generator, no earlier record and no injected failure,
// so a case names only what differs. Designated initializers must follow the order of these
// fields.
struct Case {
  const char* name;
  bool generator = true;
  // Empty means no earlier table at all, whereas 0 installs a record that has a size word and no
  // seed bytes.
  std::optional<uint32_t> earlier_size = std::nullopt;  // an earlier record with this size word
  EFI_STATUS raw_status = EFI_SUCCESS, default_status = EFI_SUCCESS;
  // EFI_SUCCESS here means that no failure is injected.
  EFI_STATUS fail_alloc = EFI_SUCCESS, fail_install = EFI_SUCCESS;
  // Expected.
  EFI_STATUS status = EFI_SUCCESS;
  // Counts seed bytes without the 4-byte size word: 32 fresh bytes and 512 carried ones give 544.
  uint32_t new_size = 0;  // 0: no new table
  // In the order made. In a successful case the last entry is the algorithm whose bytes must be in
  // the table.
  std::vector<Rng::Algorithm> requests = {};
  bool earlier_freed = false;
  std::string console = {};
};

using A = Rng::Algorithm;

// Sizes 512 and 513 sit on either side of the carrying limit. Only EFI_UNSUPPORTED from the raw
// algorithm leads to a second request; EFI_DEVICE_ERROR is returned at once. The failed-allocation
// cases expect no request, which fixes the order: memory first, then the generator.
const Case cases[] = {
    {.name = "no generator", .generator = false, .earlier_size = 16, .status = EFI_NOT_FOUND},
    {.name = "fresh seed only", .new_size = 32, .requests = {A::raw}},
    {.name = "earlier seed of 512 carried",
     .earlier_size = 512,
     .new_size = 544,
     .requests = {A::raw},
     .earlier_freed = true},
    {.name = "earlier seed of 16 carried", .earlier_size = 16, .new_size = 48, .requests = {A::raw},
     .earlier_freed = true},
    {.name = "earlier seed of 513 left alone", .earlier_size = 513, .new_size = 32, .requests = {A::raw}},
    {.name = "empty earlier seed left alone", .earlier_size = 0, .new_size = 32, .requests = {A::raw}},
    {.name = "raw unsupported default works",
     .raw_status = EFI_UNSUPPORTED,
     .new_size = 32,
     .requests = {A::raw, A::default_}},
    {.name = "raw fails without retry",
     .earlier_size = 16,
     .raw_status = EFI_DEVICE_ERROR,
     .status = EFI_DEVICE_ERROR,
     .requests = {A::raw},
     .console = seed_failed + retaining},
    {.name = "both algorithms fail",
     .raw_status = EFI_UNSUPPORTED,
     .default_status = EFI_NOT_READY,
     .status = EFI_NOT_READY,
     .requests = {A::raw, A::default_},
     .console = seed_failed},
    {.name = "allocation fails with earlier seed",
     .earlier_size = 16,
     .fail_alloc = EFI_OUT_OF_RESOURCES,
     .status = EFI_OUT_OF_RESOURCES,
     .console = alloc_failed + retaining},
    {.name = "allocation fails", .fail_alloc = EFI_OUT_OF_RESOURCES, .status = EFI_OUT_OF_RESOURCES,
     .console = alloc_failed},
    {.name = "installation fails",
     .earlier_size = 16,
     .fail_install = EFI_OUT_OF_RESOURCES,
     .status = EFI_OUT_OF_RESOURCES,
     .requests = {A::raw},
     .console = seed_failed + retaining},
};

// Index 0 gives 0xc3 and index 1 gives 0xc2. The first zero comes at index 195, so a 16-byte seed
// has none and cannot pass for wiped memory.
uint8_t earlier_byte(size_t i) { return static_cast<uint8_t>(0xc3 ^ i); }

// One freed pool block as it was when FreePool was called.
struct Freed {
  // A copy, since the block itself must not be read once it is freed.
  std::vector<uint8_t> bytes;
  void* table_then;  // what was installed under the seed GUID at that moment
};

class RandomSeedTest : public ::testing::TestWithParam<Case> {
 protected:
  // Puts a recorder in front of the fake's FreePool. The snapshot has to be taken before the call
  // is passed on, while the block is still in the pool and its contents can be read.
  void SetUp() override {
    fw.handlers.FreePool = [this](VOID* buffer) {
      // The pool's own entry supplies the block's size. An address that is not in the pool is not
      // read, but still goes to free_pool for its answer.
      const auto block = fw.pool_blocks().find(reinterpret_cast<uintptr_t>(buffer));
      if (block != fw.pool_blocks().end()) {
        const auto* p = static_cast<const uint8_t*>(buffer);
        freed[reinterpret_cast<uintptr_t>(buffer)] = {std::vector<uint8_t>(p, p + block->second.size),
                                                      fw.config_table(rng_seed_table_guid)};
      }
      return fw.free_pool(buffer);
    };
  }

  fake::Firmware fw;
  // Keyed by address; if an address is freed twice, the later snapshot replaces the earlier one.
  std::map<uint64_t, Freed> freed;
};

TEST_P(RandomSeedTest, InstallsFreshAndCarriedSeed) {
  const Case& c = GetParam();
  std::optional<Rng> rng;
  if (c.generator) {
    rng.emplace(fw);
    rng->raw_status = c.raw_status;
    rng->default_status = c.default_status;
  } else {
    fw.use_loaded_image();  // LocateProtocol answers, without a generator
  }

  // An earlier stage's record; one whose size word is too large holds only
  // 16 bytes, so any read past them is caught.
  rng_seed_record* earlier = nullptr;
  std::vector<uint8_t> earlier_image;
  if (c.earlier_size) {
    // For 513 the record claims 513 bytes but holds 16, in a block of 20 with the size word.
    const uint32_t held = *c.earlier_size <= rng_seed_max_carried ? *c.earlier_size : 16;
    ASSERT_EQ(fw.allocate_pool(EfiACPIReclaimMemory, 4 + held, reinterpret_cast<VOID**>(&earlier)), EFI_SUCCESS);
    earlier->size = *c.earlier_size;
    for (uint32_t i = 0; i < held; ++i) rng_seed_bytes(earlier)[i] = earlier_byte(i);
    // The whole record, size word included, to compare with later if it must stay untouched.
    earlier_image.assign(reinterpret_cast<uint8_t*>(earlier), reinterpret_cast<uint8_t*>(earlier) + 4 + held);
    fw.add_config_table(rng_seed_table_guid, earlier);
  }
  // Copied after the generator and the earlier record are set up, so whatever those hold is not
  // counted as left over by the call.
  const auto pool_before = fw.pool_blocks();
  if (c.fail_alloc != EFI_SUCCESS) fw.fail(Service::AllocatePool, c.fail_alloc);
  if (c.fail_install != EFI_SUCCESS) fw.fail(Service::InstallConfigurationTable, c.fail_install);

  EXPECT_EQ(install_random_seed(), c.status);
  EXPECT_EQ(fw.console_text(), c.console);

  std::vector<A> requests;
  // Without a generator the list stays empty, as that case expects.
  if (rng)
    for (const Rng::Request& r : rng->requests()) {
      requests.push_back(r.algorithm);
      // The length stays 32 when an earlier seed is carried, as the carried bytes are not
      // requested from the generator.
      EXPECT_EQ(r.length, 32u);
    }
  EXPECT_EQ(requests, c.requests);

  auto* table = static_cast<rng_seed_record*>(fw.config_table(rng_seed_table_guid));
  if (c.new_size != 0) {
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table, earlier);
    const auto block = fw.pool_blocks().find(reinterpret_cast<uintptr_t>(table));
    ASSERT_NE(block, fw.pool_blocks().end());
    EXPECT_EQ(block->second.type, EfiACPIReclaimMemory);
    EXPECT_EQ(block->second.size, 4u + c.new_size);
    // An assertion that stops the test, because the loops below read new_size bytes from the
    // record.
    ASSERT_EQ(table->size, c.new_size);
    const A source = c.requests.back();
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(rng_seed_bytes(table)[i], Rng::byte_for(source, i)) << i;
    // The carried seed follows the fresh one, so byte 32 must be earlier_byte(0), which is 0xc3.
    // With new_size 32 the loop does not run.
    for (uint32_t i = 32; i < c.new_size; ++i) EXPECT_EQ(rng_seed_bytes(table)[i], earlier_byte(i - 32)) << i;
  } else {
    // With no earlier record both sides are null, so a failed call must not have installed
    // anything.
    EXPECT_EQ(table, earlier);
  }

  // Freed memory holds no seed: a new record that was not installed is all
  // zeros; a carried earlier record keeps only its size word, and was freed
  // only once the new one was installed.
  for (const auto& [address, block] : freed) {
    if (reinterpret_cast<rng_seed_record*>(address) == earlier) continue;
    EXPECT_TRUE(std::all_of(block.bytes.begin(), block.bytes.end(), [](uint8_t b) { return b == 0; }))
        << "a freed record still holds seed bytes";
  }
  if (earlier != nullptr) {
    const auto it = freed.find(reinterpret_cast<uintptr_t>(earlier));
    EXPECT_EQ(it != freed.end(), c.earlier_freed);
    if (it != freed.end()) {
      // The snapshot noted which table was installed at the moment of the free; it must already be
      // the new one.
      EXPECT_EQ(it->second.table_then, table) << "earlier record freed before the new one was installed";
      uint32_t size_word;
      std::memcpy(&size_word, it->second.bytes.data(), 4);
      EXPECT_EQ(size_word, *c.earlier_size);
      EXPECT_TRUE(std::all_of(it->second.bytes.begin() + 4, it->second.bytes.end(), [](uint8_t b) { return b == 0; }));
    } else {
      // This branch may read the record directly because it was never freed.
      EXPECT_EQ(std::memcmp(earlier, earlier_image.data(), earlier_image.size()), 0) << "earlier record changed";
    }
  }

  // Nothing else is held: only the installed record joined the pool.
  auto expected_pool = pool_before;
  if (c.earlier_freed) expected_pool.erase(reinterpret_cast<uintptr_t>(earlier));
  std::vector<uint64_t> before_keys, after_keys;
  for (const auto& [a, b] : expected_pool) before_keys.push_back(a);
  // The new record is left out only when one is expected. Otherwise table is the earlier record,
  // which must still be counted.
  for (const auto& [a, b] : fw.pool_blocks())
    if (!(c.new_size != 0 && a == reinterpret_cast<uintptr_t>(table))) after_keys.push_back(a);
  EXPECT_EQ(after_keys, before_keys);
}

INSTANTIATE_TEST_SUITE_P(Cases, RandomSeedTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so "no
                           // generator" becomes no_generator. Names must still differ after this
                           // replacement.
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// The plain entropy routine: the default algorithm, or the status of the
// step that failed.
TEST(RandomBytesTest, DefaultAlgorithmOrTheFailingStatus) {
  {
    fake::Firmware fw;
    fw.use_loaded_image();
    uint8_t buffer[4] = {};
    EXPECT_EQ(random_bytes(sizeof buffer, buffer), EFI_NOT_FOUND);
  }
  {
    fake::Firmware fw;
    Rng rng(fw);
    uint8_t buffer[8] = {};
    EXPECT_EQ(random_bytes(sizeof buffer, buffer), EFI_SUCCESS);
    for (size_t i = 0; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], Rng::byte_for(A::default_, i));
    // Changed after a successful call, so the second call shows that the generator's status is
    // returned as it is.
    rng.default_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(random_bytes(sizeof buffer, buffer), EFI_DEVICE_ERROR);
    // Two calls made two requests, so the failed one was not retried with another algorithm.
    ASSERT_EQ(rng.requests().size(), 2u);
    EXPECT_EQ(rng.requests()[1].algorithm, A::default_);
  }
}

}  // namespace
