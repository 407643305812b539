// Random seed table.
//
// The new record is installed before an earlier one is touched, so a
// failure at any point leaves the earlier seed in place; seed bytes are
// zeroed before the memory that held them goes back to the pool.
#include "random_seed.h"

#include "config_table.h"
#include "console.h"
#include "efi/efi_rng.h"
#include "memory.h"
#include "protocols.h"
#include "string_routines.h"
#include "stub.h"

namespace {

EFI_RNG_PROTOCOL* locate_rng(EFI_STATUS* status) {
  EFI_RNG_PROTOCOL* rng = nullptr;
  *status = locate_protocol(&EFI_RNG_PROTOCOL_GUID, reinterpret_cast<VOID**>(&rng));
  if (*status == EFI_SUCCESS && rng == nullptr) *status = EFI_NOT_FOUND;
  return rng;
}

}  // namespace

EFI_STATUS random_bytes(UINTN size, void* buffer) {
  EFI_STATUS status;
  EFI_RNG_PROTOCOL* rng = locate_rng(&status);
  if (status != EFI_SUCCESS) return status;
  return rng->GetRNG(rng, nullptr, size, static_cast<UINT8*>(buffer));
}

EFI_STATUS install_random_seed() {
  EFI_STATUS status;
  EFI_RNG_PROTOCOL* rng = locate_rng(&status);
  if (status != EFI_SUCCESS) return status;

  // An earlier stage's seed: its size word comes from outside and is
  // believed only up to the most we carry.
  auto* previous = static_cast<rng_seed_record*>(find_config_table(rng_seed_table_guid));
  const uint32_t carried =
      previous != nullptr && previous->size <= rng_seed_max_carried ? previous->size : 0;
  const uint32_t size = rng_seed_fresh_bytes + carried;
  const UINTN record_bytes = sizeof(rng_seed_record) + size;

  rng_seed_record* seed = nullptr;
  status = allocate_pool(EfiACPIReclaimMemory, record_bytes, reinterpret_cast<VOID**>(&seed));
  if (status != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_WARNING "Failed to allocate memory for RNG seed.\n");
  } else {
    status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, rng_seed_fresh_bytes, rng_seed_bytes(seed));
    // A generator without the raw algorithm still has its default one.
    if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, rng_seed_fresh_bytes, rng_seed_bytes(seed));
    if (status == EFI_SUCCESS) {
      seed->size = size;
      if (carried != 0)
        QUARN_STRING_ROUTINE(memcpy)(rng_seed_bytes(seed) + rng_seed_fresh_bytes, rng_seed_bytes(previous), carried);
      status = install_config_table(&rng_seed_table_guid, seed);
    }
    if (status == EFI_SUCCESS) {
      if (carried != 0) {
        QUARN_STRING_ROUTINE(memset)(rng_seed_bytes(previous), 0, carried);
        free_pool(previous);
      }
      return EFI_SUCCESS;
    }
    QUARN_STRING_ROUTINE(memset)(seed, 0, record_bytes);
    free_pool(seed);
    stub_log_printf(STUB_LOG_WARNING "Failed to obtain seed from EFI_RNG_PROTOCOL\n");
  }
  if (previous != nullptr) stub_log_printf(STUB_LOG_WARNING "Retaining bootloader-supplied seed only");
  return status;
}
