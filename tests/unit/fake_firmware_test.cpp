// The fake firmware's own behaviour where the stub's tests lean on it: low
// addresses, the memory map and its key, GetMemoryMap's size protocol, and
// the traps.
#include "fake_firmware.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "stub.h"

namespace {

using fake::Region;
using fake::Service;

constexpr uint64_t four_gib = 1ull << 32;

bool below_4gib(uint64_t address, uint64_t size) { return address + size <= four_gib; }
bool below_4gib(const void* p, uint64_t size) { return below_4gib(reinterpret_cast<uintptr_t>(p), size); }

// The failures that `body` adds to the running test, as their messages.
std::vector<std::string> failures_of(const std::function<void()>& body) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    body();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

// The map as GetMemoryMap returns it, read back with the descriptor size.
std::vector<EFI_MEMORY_DESCRIPTOR> read_map(UINTN* key = nullptr) {
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  UINTN size = 0, dsize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, nullptr, key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
  std::vector<unsigned char> buffer(size);
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer.data()), key, &dsize,
                             &version),
            EFI_SUCCESS);
  std::vector<EFI_MEMORY_DESCRIPTOR> out(size / dsize);
  for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], buffer.data() + i * dsize, sizeof out[i]);
  return out;
}

TEST(FakeFirmwareTest, TablesPoolAndPagesLieBelow4GiB) {
  fake::Firmware fw;
  ASSERT_EQ(firmware_system_table, fw.system_table());
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  EXPECT_TRUE(below_4gib(firmware_system_table, sizeof(EFI_SYSTEM_TABLE)));
  EXPECT_TRUE(below_4gib(bs, sizeof(EFI_BOOT_SERVICES)));
  EXPECT_TRUE(below_4gib(firmware_system_table->ConOut, sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL)));
  EXPECT_TRUE(below_4gib(fw.low_new<EFI_LOADED_IMAGE_PROTOCOL>(), sizeof(EFI_LOADED_IMAGE_PROTOCOL)));

  void* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 5000, &pool), EFI_SUCCESS);
  EXPECT_TRUE(below_4gib(pool, 5000));
  std::memset(pool, 0, 5000);  // real memory

  for (EFI_ALLOCATE_TYPE type : {AllocateAnyPages, AllocateMaxAddress}) {
    EFI_PHYSICAL_ADDRESS address = 0xffffffffffffffffull;  // no limit
    ASSERT_EQ(bs->AllocatePages(type, EfiLoaderData, 512, &address), EFI_SUCCESS);
    EXPECT_TRUE(below_4gib(address, 512 * 4096));
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0, 512 * 4096);
  }
  // A region above 4 GiB is handed out only when asked for by address.
  fw.set_memory_map({{EfiConventionalMemory, 0x100000000ull, 0x1000}});
  EFI_PHYSICAL_ADDRESS address = 0;
  EXPECT_EQ(bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &address), EFI_OUT_OF_RESOURCES);
  address = 0x100000000ull;
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 1, &address), EFI_SUCCESS);
}

TEST(FakeFirmwareTest, AllocateMaxAddressTakesTheHighestPagesAtOrBelowTheLimit) {
  fake::Firmware fw;
  fw.set_memory_map({{EfiConventionalMemory, 0x10000000, 0x10000}});  // 256 MiB .. 512 MiB
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  EFI_PHYSICAL_ADDRESS address = 0x12345678;
  ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x12343000u);  // ends at 0x12344fff
  address = 0x10000ffe;             // the first page does not end at or below it
  EXPECT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &address), EFI_OUT_OF_RESOURCES);
}

TEST(FakeFirmwareTest, PagesChangeTheMapAndItsKey) {
  fake::Firmware fw;
  fw.set_memory_map({{EfiConventionalMemory, 0x80000000, 0x2200}});
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  UINTN key0 = 0;
  read_map(&key0);

  EFI_PHYSICAL_ADDRESS address = 0x80000000;
  ASSERT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 0x2200, &address), EFI_SUCCESS);
  // Freeing both ends of an allocation leaves its middle allocated.
  EXPECT_EQ(bs->FreePages(0x80000000, 3), EFI_SUCCESS);
  EXPECT_EQ(bs->FreePages(0x82003000, 509), EFI_SUCCESS);
  EXPECT_EQ(fw.memory_map(), (std::vector<Region>{{EfiConventionalMemory, 0x80000000, 3},
                                                  {EfiLoaderData, 0x80003000, 0x2000, EFI_MEMORY_WB, true},
                                                  {EfiConventionalMemory, 0x82003000, 509}}));
  UINTN key1 = 0;
  const auto map = read_map(&key1);
  EXPECT_NE(key1, key0);
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map[1].Type, EfiLoaderData);
  EXPECT_EQ(map[1].PhysicalStart, 0x80003000u);
  EXPECT_EQ(map[1].NumberOfPages, 0x2000u);

  // Pages that are free, or were never allocated, cannot be freed.
  EXPECT_EQ(bs->FreePages(0x80000000, 4), EFI_NOT_FOUND);
  EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 4, &address), EFI_NOT_FOUND);

  // Pool allocations change the key too, unless told not to.
  UINTN key2 = fw.map_key();
  void* pool = nullptr;
  ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 16, &pool), EFI_SUCCESS);
  EXPECT_NE(fw.map_key(), key2);
  fw.set_pool_changes_map_key(false);
  key2 = fw.map_key();
  ASSERT_EQ(bs->FreePool(pool), EFI_SUCCESS);
  EXPECT_EQ(fw.map_key(), key2);
}

TEST(FakeFirmwareTest, GetMemoryMapReportsTheSizeItNeeds) {
  fake::Firmware fw;
  fw.set_memory_map({{EfiConventionalMemory, 0x40000000, 16},
                     {EfiRuntimeServicesData, 0x10000, 1, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB}});
  fw.set_descriptor_size(48);
  fw.set_descriptor_version(7);
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

  unsigned char buffer[96 + 8];
  std::memset(buffer, 0xee, sizeof buffer);
  UINTN size = 95, key = 0, dsize = 0;
  UINT32 version = 0;
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &key, &dsize, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 96u);
  EXPECT_EQ(dsize, 48u);
  EXPECT_EQ(key, 0u);  // no key without a map
  EXPECT_EQ(buffer[0], 0xee);

  size = sizeof buffer;
  ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &key, &dsize, &version),
            EFI_SUCCESS);
  EXPECT_EQ(size, 96u);
  EXPECT_EQ(key, fw.map_key());
  EXPECT_EQ(version, 7u);
  EFI_MEMORY_DESCRIPTOR second;
  std::memcpy(&second, buffer + 48, sizeof second);
  EXPECT_EQ(second.Type, EfiRuntimeServicesData);
  EXPECT_EQ(second.PhysicalStart, 0x10000u);
  EXPECT_EQ(second.Attribute, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
  EXPECT_EQ(std::vector<unsigned char>(buffer + 40, buffer + 48), std::vector<unsigned char>(8, 0));  // padding
  EXPECT_EQ(buffer[96], 0xee);  // nothing written past the map

  // A map that grows between two calls: the size from the first no longer fits.
  fw.before(Service::GetMemoryMap, [&](unsigned nth) {
    if (nth == 3) fw.add_region({EfiConventionalMemory, 0x50000000, 1});
  });
  size = 96;
  EXPECT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(buffer), &key, &dsize, &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 144u);
}

TEST(FakeFirmwareTest, ChosenCallsFailAndUnsetServicesTrap) {
  fake::Firmware fw;
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  fw.fail(Service::AllocatePool, EFI_OUT_OF_RESOURCES, 2);
  void* p = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);
  void* q = nullptr;
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &q), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &q), EFI_SUCCESS);
  ASSERT_EQ(fw.count(Service::AllocatePool), 3u);
  const fake::Call second = fw.calls(Service::AllocatePool)[1];
  EXPECT_EQ(second.args, (std::vector<uint64_t>{EfiLoaderData, 8, reinterpret_cast<uintptr_t>(&q)}));
  EXPECT_EQ(second.status, EFI_OUT_OF_RESOURCES);

  // A typed service without a handler, a placeholder slot, a bad free and a
  // forbidden service each fail the test, naming what was called.
  const auto failures = failures_of([&] {
    EXPECT_EQ(bs->HandleProtocol(nullptr, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &p), EFI_UNSUPPORTED);
    EXPECT_EQ(bs->RaiseTPL(), EFI_UNSUPPORTED);
    EXPECT_EQ(bs->FreePool(static_cast<char*>(p) + 8), EFI_INVALID_PARAMETER);
    fw.forbid(Service::FreePool);
    EXPECT_EQ(bs->FreePool(p), EFI_UNSUPPORTED);
  });
  ASSERT_EQ(failures.size(), 4u);
  EXPECT_NE(failures[0].find("HandleProtocol"), std::string::npos);
  EXPECT_NE(failures[1].find("RaiseTPL"), std::string::npos);
  EXPECT_NE(failures[2].find("not a live pool block"), std::string::npos);
  EXPECT_NE(failures[3].find("FreePool"), std::string::npos);
  EXPECT_EQ(fw.pool_blocks().size(), 2u);
}

// A rule by argument picks its calls wherever they fall among the others,
// and only those.
TEST(FakeFirmwareTest, CallsChosenByTheirArgumentsFail) {
  fake::Firmware fw;
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;
  fw.fail_if(Service::AllocatePool, [](const fake::Call& call) { return call.args[1] == 24; },
             EFI_DEVICE_ERROR);
  void* p = nullptr;
  for (UINTN size : {8, 24, 16, 24}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, size, &p), size == 24 ? EFI_DEVICE_ERROR : EFI_SUCCESS);
  }
  EXPECT_EQ(fw.pool_blocks().size(), 2u);
  EXPECT_EQ(fw.calls(Service::AllocatePool)[3].nth, 4u);
}

TEST(FakeFirmwareTest, ConsoleOutputIsKeptAsUtf16AndUtf8) {
  fake::Firmware fw;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = firmware_system_table->ConOut;
  out->OutputString(out, u"caf\u00e9 \U0001F600\r\n");
  out->OutputString(out, u"\xd800!");
  EXPECT_EQ(fw.console_writes(), (std::vector<std::u16string>{u"caf\u00e9 \U0001F600\r\n", u"\xd800!"}));
  EXPECT_EQ(fw.console_text(), "caf\xc3\xa9 \xf0\x9f\x98\x80\r\n\xef\xbf\xbd!");
}

}  // namespace
