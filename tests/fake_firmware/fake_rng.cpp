/*
 * Provides a predictable random number source: get_rng picks a status by algorithm, fills the
 * buffer with a known pattern and logs the request, while get_info lists the raw algorithm alone
 * and logs nothing. Both are plain static functions, and get_rng reaches its Rng through the Slot
 * that starts with the protocol.
 */
#include "fake_rng.h"

#include <cstring>

namespace fake {

Rng::Rng(Firmware& fw) : slot_(fw.low_new<Slot>()) {
  slot_->protocol.GetInfo = get_info;
  slot_->protocol.GetRNG = get_rng;
  slot_->owner = this;
  fw.add_protocol(static_cast<EFI_HANDLE>(slot_), EFI_RNG_PROTOCOL_GUID, &slot_->protocol);
}

EFI_STATUS EFIAPI Rng::get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm, UINTN length,
                               UINT8* value) {
  Rng& rng = *reinterpret_cast<Slot*>(self)->owner;
  Algorithm which = algorithm == nullptr ? Algorithm::default_
                    : std::memcmp(algorithm, &EFI_RNG_ALGORITHM_RAW, sizeof *algorithm) == 0 ? Algorithm::raw
                                                                                             : Algorithm::other;
  EFI_STATUS status = which == Algorithm::raw        ? rng.raw_status
                      : which == Algorithm::default_ ? rng.default_status
                                                     : EFI_UNSUPPORTED;
  // Bad arguments only replace a success; a configured failure is returned first.
  if (status == EFI_SUCCESS && (value == nullptr || length == 0)) status = EFI_INVALID_PARAMETER;
  // Raw bytes run 0x40, 0x41 and so on, default ones 0x80, 0x81; both wrap at 256.
  if (status == EFI_SUCCESS)
    for (UINTN i = 0; i < length; ++i) value[i] = byte_for(which, i);
  rng.requests_.push_back({which, length, status});
  return status;
}

EFI_STATUS EFIAPI Rng::get_info(EFI_RNG_PROTOCOL*, UINTN* size, EFI_RNG_ALGORITHM* list) {
  if (size == nullptr) return EFI_INVALID_PARAMETER;
  if (*size < sizeof(EFI_RNG_ALGORITHM)) {
    *size = sizeof(EFI_RNG_ALGORITHM);
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = sizeof(EFI_RNG_ALGORITHM);
  // The size is checked first, so a null list with size 0 is an ordinary size query.
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  *list = EFI_RNG_ALGORITHM_RAW;
  return EFI_SUCCESS;
}

}  // namespace fake
