// The copy of the firmware's TPM event log the stub publishes for the
// kernel.
#ifndef UEFI_TPM_EVENT_LOG_H
#define UEFI_TPM_EVENT_LOG_H

#include <stddef.h>
#include <stdint.h>

#include "efi/efi.h"

// The table's GUID, shared with the kernel.
constexpr EFI_GUID tpm_event_log_table_guid = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// The record's head.  The log's bytes follow at offset 9, unaligned,
// inside what is the padding of this structure, and three zero bytes end
// the record: it is log_size + 12 bytes long.
struct tpm_event_log_record {
  uint32_t log_size;           // bytes of log copied
  uint32_t final_events_size;  // bytes of events in the final-events table at the copy
  uint8_t log_format;          // an EFI_TCG2_EVENT_LOG_FORMAT
};
static_assert(offsetof(tpm_event_log_record, final_events_size) == 4);
static_assert(offsetof(tpm_event_log_record, log_format) == 8);
inline constexpr uint32_t tpm_event_log_offset = 9;
inline constexpr uint32_t tpm_event_log_overhead = 12;

inline uint8_t* tpm_event_log_bytes(tpm_event_log_record* record) {
  return reinterpret_cast<uint8_t*>(record) + tpm_event_log_offset;
}

// Copies the TPM event log into a configuration table; every failure only
// leaves the table out, and only a failed allocation prints a message.
void install_tpm_event_log();

// The size in bytes of the crypto-agile log entry (TCG_PCR_EVENT2) at
// `event`, measured against the digest sizes of the log's header event at
// `first`; 0 when it cannot be measured: the first entry is no header event,
// the event's digest count differs from the header event's algorithm
// count, an algorithm is not listed, its EventType and EventSize are both 0
// (zeroed memory past the last event), or it would reach past the top of
// the 32-bit address space.
uint32_t tcg2_event_size(const uint8_t* event, const uint8_t* first);

#endif
