// TPM event log table.
//
// The log, its last-entry address and the final-events table come from the
// firmware and are read, never trusted: sizes are added in 64 bits, every
// event must end below 4 GiB, and the header event's digest-size table
// must lie inside that event, and that event inside the log.  A log the
// record cannot describe gets no table.
#include "tpm_event_log.h"

#include "byte_order.h"
#include "config_table.h"
#include "console.h"
#include "efi/efi_tcg2.h"
#include "memory.h"
#include "protocols.h"
#include "string_routines.h"
#include "stub.h"

namespace {

constexpr uint64_t address_space_end = uint64_t(1) << 32;

// Only the low 32 bits of the firmware's 64-bit addresses are used.
uint32_t low32(EFI_PHYSICAL_ADDRESS address) { return static_cast<uint32_t>(address); }
const uint8_t* at(uint32_t address) { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address)); }
uint32_t address_of(const uint8_t* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Whether the 32-byte head of a TCG_PCR_EVENT at `entry` ends at or below
// 4 GiB, so that its EventSize can be read.
bool head_fits(const uint8_t* entry) { return address_space_end - address_of(entry) >= tcg_pcr_event_event; }

// The size of the TCG_PCR_EVENT at `entry` (TCG 1.2 entries and the
// header event), which can exceed 32 bits.
uint64_t pcr_event_size(const uint8_t* entry) {
  return tcg_pcr_event_event + uint64_t(load_le32(entry + tcg_pcr_event_event_size));
}

// The number of algorithms of the header event at `first`, or 0 when the
// entry is no header event, its digest-size table reaches past its
// EventSize, or it reaches past 4 GiB.  Its EventSize is checked first, so
// nothing past its 32-byte head is read that lies outside the entry.
uint32_t spec_id_algorithms(const uint8_t* first) {
  static constexpr uint8_t zero_digest[tcg_pcr_event_digest_bytes] = {};
  static constexpr uint64_t smallest = tcg_spec_id_digest_sizes + tcg_spec_id_algorithm_size_bytes;
  if (!head_fits(first)) return 0;
  const uint64_t entry_size = pcr_event_size(first);
  if (entry_size < smallest || address_of(first) + entry_size > address_space_end) return 0;
  if (load_le32(first + tcg_pcr_event_pcr_index) != 0 || load_le32(first + tcg_pcr_event_event_type) != EV_NO_ACTION)
    return 0;
  if (QUARN_STRING_ROUTINE(memcmp)(first + tcg_pcr_event_digest, zero_digest, sizeof zero_digest) != 0) return 0;
  if (QUARN_STRING_ROUTINE(memcmp)(first + tcg_spec_id_signature, tcg_spec_id_signature_text,
                                   tcg_spec_id_signature_bytes) != 0)
    return 0;
  const uint32_t algorithms = load_le32(first + tcg_spec_id_number_of_algorithms);
  const uint64_t table_end = tcg_spec_id_digest_sizes + uint64_t(tcg_spec_id_algorithm_size_bytes) * algorithms;
  return table_end <= entry_size ? algorithms : 0;
}

// Whether `first`, a crypto-agile log's first entry, ends where or before
// its last entry at `last` begins, so that its digest-size table lies in
// the log the firmware described.
bool spec_id_inside_log(const uint8_t* first, const uint8_t* last) {
  const uint32_t span = address_of(last) - address_of(first);
  return span >= tcg_pcr_event_event && pcr_event_size(first) <= span;
}

// The bytes of events in the final-events table when the copy is made:
// the first NumberOfEvents events (the low 32 bits, taken as signed), up
// to the first that cannot be measured.
uint32_t final_events_size(const uint8_t* first, bool first_usable) {
  // Read byte by byte: a table at an address not 8-aligned must not fault.
  const auto* table = static_cast<const uint8_t*>(find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr || !first_usable) return 0;
  const uint8_t* number_of_events = table + offsetof(EFI_TCG2_FINAL_EVENTS_TABLE, NumberOfEvents);
  const uint32_t count_low = load_le32(number_of_events);
  if (count_low == 0 && load_le32(number_of_events + 4) == 0) return 0;
  // Positions in 64 bits: each event ends at or below 4 GiB, and the walk
  // stops where no event can begin.
  const uint64_t start = uint64_t(address_of(table)) + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE);
  uint64_t position = start;
  for (int32_t count = static_cast<int32_t>(count_low); count > 0; --count) {
    if (position >= address_space_end) break;
    const uint32_t size = tcg2_event_size(at(static_cast<uint32_t>(position)), first);
    if (size == 0) break;
    position += size;
  }
  return static_cast<uint32_t>(position - start);
}

}  // namespace

uint32_t tcg2_event_size(const uint8_t* event, const uint8_t* first) {
  // Offsets from the event, in 64 bits; each read is checked to end at or
  // below 4 GiB before it is made.
  const uint64_t room = address_space_end - address_of(event);
  if (room < tcg_pcr_event2_digests) return 0;
  const uint32_t algorithms = spec_id_algorithms(first);
  const uint32_t count = load_le32(event + tcg_pcr_event2_digest_count);
  if (algorithms == 0 || count != algorithms) return 0;

  const uint8_t* table = first + tcg_spec_id_digest_sizes;
  uint64_t offset = tcg_pcr_event2_digests;
  for (uint32_t i = 0; i < count; ++i) {
    if (offset + 2 > room) return 0;
    const uint16_t algorithm = load_le16(event + offset);
    offset += 2;
    uint32_t entry = 0;
    while (entry < algorithms && load_le16(table + entry * tcg_spec_id_algorithm_size_bytes) != algorithm) ++entry;
    if (entry == algorithms) return 0;
    offset += load_le16(table + entry * tcg_spec_id_algorithm_size_bytes + 2);
  }
  if (offset + 4 > room) return 0;
  const uint32_t event_size = load_le32(event + offset);
  offset += 4 + uint64_t(event_size);
  if (offset > room) return 0;
  if (load_le32(event + tcg_pcr_event2_event_type) == 0 && event_size == 0) return 0;
  return static_cast<uint32_t>(offset);
}

void install_tpm_event_log() {
  EFI_TCG2_PROTOCOL* tcg2 = nullptr;
  if (locate_protocol(&EFI_TCG2_PROTOCOL_GUID, reinterpret_cast<VOID**>(&tcg2)) != EFI_SUCCESS ||
      tcg2 == nullptr)
    return;

  EFI_PHYSICAL_ADDRESS location, last_entry;
  // The truncation flag is not read: a truncated log is copied like a
  // complete one.
  BOOLEAN truncated = 0;
  // The crypto-agile log first, else the TCG 1.2 one.
  EFI_TCG2_EVENT_LOG_FORMAT format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;
  for (;;) {
    location = last_entry = 0;
    if (tcg2->GetEventLog(tcg2, format, &location, &last_entry, &truncated) == EFI_SUCCESS && location != 0)
      break;
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) return;
    format = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
  }

  const uint8_t* first = at(low32(location));
  const uint8_t* last = at(low32(last_entry));
  // Whether the log's header event can measure the crypto-agile events:
  // only when the log the firmware described holds it whole, so never
  // without a last entry (an empty log).
  bool first_usable = last_entry != 0;
  uint64_t log_size = 0;
  if (last_entry != 0) {
    if (low32(last_entry) < low32(location)) return;
    log_size = low32(last_entry) - low32(location);
    if (format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 || last == first) {
      // The last entry is a TCG_PCR_EVENT: every entry of a TCG 1.2 log,
      // or the header event of a crypto-agile log that holds nothing else.
      if (!head_fits(last)) return;
      log_size += pcr_event_size(last);
    } else {
      first_usable = spec_id_inside_log(first, last);
      if (first_usable) log_size += tcg2_event_size(last, first);
    }
  }
  if (low32(location) + log_size > address_space_end || log_size + tpm_event_log_overhead > UINT32_MAX) return;
  const uint32_t record_size = static_cast<uint32_t>(log_size) + tpm_event_log_overhead;

  tpm_event_log_record* record = nullptr;
  if (allocate_pool(EfiLoaderData, record_size, reinterpret_cast<VOID**>(&record)) != EFI_SUCCESS) {
    stub_log_printf(STUB_LOG_ERROR "Unable to allocate memory for event log\n");
    return;
  }
  const uint32_t final_size =
      format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? final_events_size(first, first_usable) : 0;

  QUARN_STRING_ROUTINE(memset)(record, 0, record_size);
  record->log_size = static_cast<uint32_t>(log_size);
  record->final_events_size = final_size;
  record->log_format = static_cast<uint8_t>(format);
  QUARN_STRING_ROUTINE(memcpy)(tpm_event_log_bytes(record), first, record->log_size);
  if (install_config_table(&tpm_event_log_table_guid, record) != EFI_SUCCESS) free_pool(record);
}
