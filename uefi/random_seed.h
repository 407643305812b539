// The random-seed table the stub publishes for the kernel.
#ifndef UEFI_RANDOM_SEED_H
#define UEFI_RANDOM_SEED_H

#include <stdint.h>

#include "efi/efi.h"

// The table's GUID, shared with the kernel and earlier boot stages.
constexpr EFI_GUID rng_seed_table_guid = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// The table's head: a size word, then that many seed bytes.
struct rng_seed_record {
  uint32_t size;
};

inline uint8_t* rng_seed_bytes(rng_seed_record* record) { return reinterpret_cast<uint8_t*>(record + 1); }

inline constexpr uint32_t rng_seed_fresh_bytes = 32;
// An earlier record is carried only when its size word is at most this.
inline constexpr uint32_t rng_seed_max_carried = 512;

// Installs 32 fresh bytes from the firmware's random number generator
// (with up to 512 bytes of an earlier seed behind them) as a configuration
// table.  EFI_SUCCESS when the table is installed, else the failing
// service's status; the boot goes on either way.
EFI_STATUS install_random_seed();

// `size` bytes from the generator's default algorithm into `buffer`:
// LocateProtocol's status when there is no generator, else GetRNG's.
EFI_STATUS random_bytes(UINTN size, void* buffer);

#endif
