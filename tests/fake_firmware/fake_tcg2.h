// A TPM for the fake firmware: EFI_TCG2_PROTOCOL on a handle of its own,
// found by LocateProtocol, with builders for the event logs it offers and
// for the final-events configuration table.
//
//   fake::Tcg2 tpm(fw);
//   fake::EventLog log = fake::EventLog::crypto_agile({{4, 20}, {11, 32}});
//   log.add_event2(0, 1, {{4, 20}, {11, 32}}, 10);
//   tpm.offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, fake::place(fw, log.bytes), log.last());
//   ... run the code under test ...
//
// GetEventLog answers a format with what offer() set for it (EFI_SUCCESS
// with its location, last entry and truncation flag), a format offered
// nothing with EFI_INVALID_PARAMETER (as firmware does for a format it does
// not keep), and records each format asked for.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_TCG2_H
#define TESTS_FAKE_FIRMWARE_FAKE_TCG2_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_tcg2.h"
#include "fake_firmware.h"

namespace fake {

// Bytes for the fake's memory, little-endian.
class Bytes {
 public:
  std::vector<uint8_t> data;
  Bytes& u8(uint8_t v);
  Bytes& u16(uint16_t v);
  Bytes& u32(uint32_t v);
  Bytes& u64(uint64_t v);
  Bytes& fill(size_t count, uint8_t v);
  Bytes& raw(const void* p, size_t n);
  Bytes& append(const std::vector<uint8_t>& more) { return raw(more.data(), more.size()); }
  // Overwrites 32 bits at `offset`.
  void put32(size_t offset, uint32_t v);
};

// A digest in a crypto-agile event: its algorithm and its length.  Digest
// bytes are made from the algorithm, so events differ from each other.
struct Digest {
  uint16_t algorithm;
  uint16_t size;
};

inline constexpr uint16_t tpm_alg_sha1 = 0x0004;
inline constexpr uint16_t tpm_alg_sha256 = 0x000b;

// TCG_PCR_EVENT: 32 bytes of head and event_size bytes of event data.
std::vector<uint8_t> pcr_event(uint32_t pcr, uint32_t type, uint32_t event_size);
// TCG_PCR_EVENT2 with the given digests and event_size bytes of event data.
std::vector<uint8_t> pcr_event2(uint32_t pcr, uint32_t type, const std::vector<Digest>& digests,
                                uint32_t event_size);
// The header event listing `algorithms` (algorithmId, digestSize) with
// `vendor_bytes` of vendor information behind the table.  Tests that need
// a broken one overwrite its fields at the tcg_spec_id_ offsets.
std::vector<uint8_t> spec_id_event(const std::vector<Digest>& algorithms, uint8_t vendor_bytes = 0);

// An event log as it lies in memory, with where each entry begins.
struct EventLog {
  std::vector<uint8_t> bytes;
  std::vector<size_t> entries;

  // A crypto-agile log opened by its header event.
  static EventLog crypto_agile(const std::vector<Digest>& algorithms);
  void add(const std::vector<uint8_t>& entry);
  void add_event(uint32_t pcr, uint32_t type, uint32_t event_size) { add(pcr_event(pcr, type, event_size)); }
  void add_event2(uint32_t pcr, uint32_t type, const std::vector<Digest>& digests, uint32_t event_size) {
    add(pcr_event2(pcr, type, digests, event_size));
  }
  // Offset of the last entry.
  size_t last() const { return entries.back(); }
};

// Copies `bytes` into the fake's low memory; the copy's address.
uint64_t place(Firmware& fw, const std::vector<uint8_t>& bytes);

// Publishes an EFI_TCG2_FINAL_EVENTS_TABLE holding `events` (TCG_PCR_EVENT2
// entries) whose NumberOfEvents is `number_of_events`, `misalign` bytes past
// an 8-byte boundary; the table's address.
uint64_t add_final_events_table(Firmware& fw, uint64_t number_of_events, const std::vector<uint8_t>& events,
                                size_t misalign = 0);

class Tcg2 {
 public:
  struct Log {
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
    BOOLEAN truncated = 0;
    EFI_STATUS status = EFI_SUCCESS;
  };

  // Registers the protocol with fw.
  explicit Tcg2(Firmware& fw);
  Tcg2(const Tcg2&) = delete;
  Tcg2& operator=(const Tcg2&) = delete;

  // What GetEventLog answers for `format`.
  void offer(EFI_TCG2_EVENT_LOG_FORMAT format, Log log) { logs_[format] = log; }
  // The log at `location` whose last entry starts `last_offset` bytes in.
  void offer(EFI_TCG2_EVENT_LOG_FORMAT format, uint64_t location, size_t last_offset, BOOLEAN truncated = 0) {
    offer(format, Log{location, location + last_offset, truncated});
  }

  EFI_TCG2_PROTOCOL* protocol() { return &slot_->protocol; }
  const std::vector<EFI_TCG2_EVENT_LOG_FORMAT>& requests() const { return requests_; }

 private:
  struct Slot {
    EFI_TCG2_PROTOCOL protocol;
    Tcg2* owner;
  };
  static EFI_STATUS EFIAPI get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                         EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                         BOOLEAN* truncated);

  Slot* slot_;
  std::map<EFI_TCG2_EVENT_LOG_FORMAT, Log> logs_;
  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> requests_;
};

}  // namespace fake

#endif
