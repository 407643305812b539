// EFI_TCG2_PROTOCOL: the firmware's TPM 2.0 interface, and the layouts of
// the TPM event logs it keeps.  Every slot of the protocol is here, in the
// firmware's order; only GetEventLog is typed.
//
// The logs are byte streams whose fields are unaligned past their first
// 12 bytes, so their layouts are given as byte offsets, not as structures.
#ifndef INCLUDE_EFI_EFI_TCG2_H
#define INCLUDE_EFI_EFI_TCG2_H

#include "efi/efi_types.h"

constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

// The configuration table of the events logged after the first
// GetEventLog call.
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
inline constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

struct EFI_TCG2_PROTOCOL;

// The log of the given format: its first entry, the start of its last
// entry (0 for an empty log) and whether entries were dropped.
typedef EFI_STATUS(EFIAPI* EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL* This, EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                                   EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                                   BOOLEAN* EventLogTruncated);

struct EFI_TCG2_PROTOCOL {
  EFI_UNUSED_SERVICE GetCapability;
  EFI_TCG2_GET_EVENT_LOG GetEventLog;
  EFI_UNUSED_SERVICE HashLogExtendEvent;
  EFI_UNUSED_SERVICE SubmitCommand;
  EFI_UNUSED_SERVICE GetActivePcrBanks;
  EFI_UNUSED_SERVICE SetActivePcrBanks;
  EFI_UNUSED_SERVICE GetResultOfSetActivePcrBanks;
};
static_assert(!efi_abi_32 || offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4);
static_assert(!efi_abi_32 || offsetof(EFI_TCG2_PROTOCOL, GetResultOfSetActivePcrBanks) == 24);
static_assert(!efi_abi_32 || sizeof(EFI_TCG2_PROTOCOL) == 28);

// --- TCG_PCR_EVENT: every entry of a TCG 1.2 log, and the first entry of
// a crypto-agile log ---------------------------------------------------------
inline constexpr UINT32 tcg_pcr_event_pcr_index = 0x00;   // 32-bit
inline constexpr UINT32 tcg_pcr_event_event_type = 0x04;  // 32-bit
inline constexpr UINT32 tcg_pcr_event_digest = 0x08;      // 20 bytes, SHA-1
inline constexpr UINT32 tcg_pcr_event_digest_bytes = 20;
inline constexpr UINT32 tcg_pcr_event_event_size = 0x1c;  // 32-bit
inline constexpr UINT32 tcg_pcr_event_event = 0x20;       // EventSize bytes
static_assert(tcg_pcr_event_digest + tcg_pcr_event_digest_bytes == tcg_pcr_event_event_size);

// An event that extends no PCR: the type of the header event.
inline constexpr UINT32 EV_NO_ACTION = 3;

// --- TCG_EfiSpecIDEventStruct: the Event of a crypto-agile log's first
// entry (its header event, signed "Spec ID Event03"), offsets from the start
// of that entry ----------------------------------------------------------------
inline constexpr UINT32 tcg_spec_id_signature = tcg_pcr_event_event;  // 16 bytes
inline constexpr UINT32 tcg_spec_id_signature_bytes = 16;
// The signature with its terminating zero (constexpr, not inline: each file
// keeps its own copy, reached pc-relative).
constexpr char tcg_spec_id_signature_text[tcg_spec_id_signature_bytes] = "Spec ID Event03";
inline constexpr UINT32 tcg_spec_id_number_of_algorithms = 0x38;  // 32-bit
// digestSizes: numberOfAlgorithms TCG_EfiSpecIdEventAlgorithmSize entries,
// each an algorithmId (16-bit) and a digestSize (16-bit).
inline constexpr UINT32 tcg_spec_id_digest_sizes = 0x3c;
inline constexpr UINT32 tcg_spec_id_algorithm_size_bytes = 4;
static_assert(tcg_spec_id_signature + tcg_spec_id_signature_bytes + 8 == tcg_spec_id_number_of_algorithms,
              "platformClass, the three version bytes and uintnSize lie between");
static_assert(tcg_spec_id_number_of_algorithms + 4 == tcg_spec_id_digest_sizes);

// --- TCG_PCR_EVENT2: the later entries of a crypto-agile log ----------------
inline constexpr UINT32 tcg_pcr_event2_pcr_index = 0x00;   // 32-bit
inline constexpr UINT32 tcg_pcr_event2_event_type = 0x04;  // 32-bit
// TPML_DIGEST_VALUES: a 32-bit count, then count TPMT_HA entries, each a
// 16-bit hashAlg and the digest, whose length the algorithm fixes.  Then
// the 32-bit EventSize and EventSize bytes of Event.
inline constexpr UINT32 tcg_pcr_event2_digest_count = 0x08;
inline constexpr UINT32 tcg_pcr_event2_digests = 0x0c;

// --- EFI_TCG2_FINAL_EVENTS_TABLE -------------------------------------------
struct EFI_TCG2_FINAL_EVENTS_TABLE {
  UINT64 Version;
  UINT64 NumberOfEvents;
  // TCG_PCR_EVENT2 entries follow.
};
static_assert(sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) == 16);

#endif
