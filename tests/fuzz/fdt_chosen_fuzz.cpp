// Feeds arbitrary bytes as the given device tree to the kernel tree's
// construction, up to the exit from boot services, on the fake firmware.
// The tree lies in a pool block of exactly its length, so AddressSanitizer
// reports a read past it.  ExitBootServices is refused, so every run ends
// in the clean-up, which must give back everything it took but the final
// map.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fake_firmware.h"
#include "fuzz_support.h"
#include "fdt_api.h"
#include "fdt_chosen.h"
#include "stub.h"

namespace {

// Every run ends at a refused exit from boot services.
void fail_exit(fake::Firmware& firmware) {
  firmware.fail(fake::Service::ExitBootServices, EFI_DEVICE_ERROR);
}

// A run takes two map buffers and the tree from the pool.
fake::Firmware& fresh_firmware() { return fuzz_support::fresh_firmware(256, fail_exit); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x10000) return 0;
  fake::Firmware& fw = fresh_firmware();
  stub_log_level = 0;  // nothing printed: the messages are not the point here
  bool size_known = data[0] & 1;
  ++data, --size;
  // Without a size the header's totalsize is the tree's only bound, as for
  // the firmware's own tree: trust it only where it holds.
  if (size < 8 || fdt_header_totalsize(data) > size) size_known = true;
  void* tree = nullptr;
  REQUIRE(fw.allocate_pool(EfiBootServicesData, size ? size : 1, &tree) == EFI_SUCCESS);
  std::memcpy(tree, data, size);
  uint32_t new_fdt = 0;
  const EFI_STATUS status = finalize_device_tree_and_exit(
      nullptr, &new_fdt, 0x4000000, 0x1000, "console=ttyAMA0",
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(tree)),
      size_known ? static_cast<uint32_t>(size) : 0);
  REQUIRE(status == EFI_LOAD_ERROR);
  fw.free_pool(tree);
  // A refused exit leaves the final map to the caller, and nothing else.
  const bool exit_tried = fw.count(fake::Service::ExitBootServices) != 0;
  REQUIRE(fw.pool_blocks().size() == (exit_tried ? 1u : 0u));
  if (exit_tried) fw.free_pool(reinterpret_cast<void*>(static_cast<uintptr_t>(fw.pool_blocks().begin()->first)));
  for (const fake::Region& r : fw.memory_map()) REQUIRE(!r.allocated);
  return 0;
}
