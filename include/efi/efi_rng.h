// EFI_RNG_PROTOCOL: the firmware's random number generator.
#ifndef INCLUDE_EFI_EFI_RNG_H
#define INCLUDE_EFI_EFI_RNG_H

#include "efi/efi_types.h"

constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};

// An algorithm is named by a GUID.
typedef EFI_GUID EFI_RNG_ALGORITHM;

// The generator's output taken as it comes, without conditioning.
constexpr EFI_RNG_ALGORITHM EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL;

// The algorithms the generator offers, into a list of *RNGAlgorithmListSize
// bytes.
typedef EFI_STATUS(EFIAPI* EFI_RNG_GET_INFO)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                                             EFI_RNG_ALGORITHM* RNGAlgorithmList);
// RNGValueLength random bytes into RNGValue by the given algorithm, or by
// the generator's default one when RNGAlgorithm is NULL.
typedef EFI_STATUS(EFIAPI* EFI_RNG_GET_RNG)(EFI_RNG_PROTOCOL* This, const EFI_RNG_ALGORITHM* RNGAlgorithm,
                                            UINTN RNGValueLength, UINT8* RNGValue);

struct EFI_RNG_PROTOCOL {
  EFI_RNG_GET_INFO GetInfo;
  EFI_RNG_GET_RNG GetRNG;
};
static_assert(!efi_abi_32 || sizeof(EFI_RNG_PROTOCOL) == 8);

#endif
