// A random number generator for the fake firmware: EFI_RNG_PROTOCOL on a
// handle of its own, found by LocateProtocol.
//
//   fake::Rng rng(fw);
//   rng.raw_status = EFI_UNSUPPORTED;   // only the default algorithm works
//   ... run the code under test ...
//   EXPECT_EQ(rng.requests().size(), 2u);
//
// GetRNG answers with the status set for the algorithm asked for (NULL is
// the default one; any other GUID but the raw one is EFI_UNSUPPORTED) and,
// on success, fills the buffer with byte_for(algorithm, i), so a test can
// tell which algorithm produced the bytes.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_RNG_H
#define TESTS_FAKE_FIRMWARE_FAKE_RNG_H

#include <cstdint>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_rng.h"
#include "fake_firmware.h"

namespace fake {

class Rng {
 public:
  enum class Algorithm { raw, default_, other };
  struct Request {
    Algorithm algorithm;
    UINTN length;
    EFI_STATUS status;
  };

  // Registers the protocol with fw.
  explicit Rng(Firmware& fw);
  Rng(const Rng&) = delete;
  Rng& operator=(const Rng&) = delete;

  EFI_STATUS raw_status = EFI_SUCCESS;
  EFI_STATUS default_status = EFI_SUCCESS;

  static uint8_t byte_for(Algorithm algorithm, size_t i) {
    return static_cast<uint8_t>((algorithm == Algorithm::raw ? 0x40 : 0x80) + i);
  }

  EFI_RNG_PROTOCOL* protocol() { return &slot_->protocol; }
  const std::vector<Request>& requests() const { return requests_; }

 private:
  // The protocol with a way back to its fake, in the fake's low memory.
  struct Slot {
    EFI_RNG_PROTOCOL protocol;
    Rng* owner;
  };
  static EFI_STATUS EFIAPI get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                                   UINT8* value);
  static EFI_STATUS EFIAPI get_info(EFI_RNG_PROTOCOL* self, UINTN* size, EFI_RNG_ALGORITHM* list);

  Slot* slot_;
  std::vector<Request> requests_;
};

}  // namespace fake

#endif
