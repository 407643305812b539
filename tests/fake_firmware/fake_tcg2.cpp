/*
 * Builds TCG event logs byte by byte and serves them through a fake GetEventLog. Bytes is the
 * little-endian writer under the entry builders, EventLog strings entries together, and place()
 * copies the result into the fake's memory, giving the address that offer() takes. The
 * final-events table goes another way, as a configuration table in fw.
 */
#include "fake_tcg2.h"

#include <cstring>

namespace fake {

Bytes& Bytes::u8(uint8_t v) {
  data.push_back(v);
  return *this;
}
// Low half first, each width built on the one below: u32(0x01020304) appends 04 03 02 01.
Bytes& Bytes::u16(uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
Bytes& Bytes::u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
Bytes& Bytes::u64(uint64_t v) { return u32(v & 0xffffffff).u32(v >> 32); }
Bytes& Bytes::fill(size_t count, uint8_t v) {
  data.insert(data.end(), count, v);
  return *this;
}
Bytes& Bytes::raw(const void* p, size_t n) {
  auto* b = static_cast<const uint8_t*>(p);
  data.insert(data.end(), b, b + n);
  return *this;
}
void Bytes::put32(size_t offset, uint32_t v) {
  // at() throws when the offset runs past the data, so put32 can only change bytes already
  // written.
  for (int i = 0; i < 4; ++i) data.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> pcr_event(uint32_t pcr, uint32_t type, uint32_t event_size) {
  Bytes b;
  b.u32(pcr).u32(type).fill(tcg_pcr_event_digest_bytes, 0x5a).u32(event_size);
  // Event data counts up from 0xe0 and wraps to 0x00 after 32 bytes.
  for (uint32_t i = 0; i < event_size; ++i) b.u8(static_cast<uint8_t>(0xe0 + i));
  return b.data;
}

std::vector<uint8_t> pcr_event2(uint32_t pcr, uint32_t type, const std::vector<Digest>& digests,
                                uint32_t event_size) {
  Bytes b;
  b.u32(pcr).u32(type).u32(static_cast<uint32_t>(digests.size()));
  // Each digest byte is the low byte of its algorithm. Digests {4, 20} and {11, 32} with 10 bytes
  // of event data give 12 + 22 + 34 + 4 + 10 = 82 bytes.
  for (const Digest& d : digests) b.u16(d.algorithm).fill(d.size, static_cast<uint8_t>(d.algorithm));
  b.u32(event_size);
  for (uint32_t i = 0; i < event_size; ++i) b.u8(static_cast<uint8_t>(0xe0 + i));
  return b.data;
}

std::vector<uint8_t> spec_id_event(const std::vector<Digest>& algorithms, uint8_t vendor_bytes) {
  // The event body is built first because the entry's head carries its size.
  Bytes event;
  event.raw(tcg_spec_id_signature_text, tcg_spec_id_signature_bytes)
      .u32(0)                  // platformClass
      .u8(0).u8(2).u8(0)       // specVersionMinor, Major, errata
      .u8(2)                   // uintnSize: 32-bit
      .u32(static_cast<uint32_t>(algorithms.size()));
  for (const Digest& d : algorithms) event.u16(d.algorithm).u16(d.size);
  event.u8(vendor_bytes).fill(vendor_bytes, 0x76);
  Bytes b;
  b.u32(0).u32(EV_NO_ACTION).fill(tcg_pcr_event_digest_bytes, 0).u32(static_cast<uint32_t>(event.data.size()));
  return b.append(event.data).data;
}

EventLog EventLog::crypto_agile(const std::vector<Digest>& algorithms) {
  EventLog log;
  log.add(spec_id_event(algorithms));
  return log;
}

void EventLog::add(const std::vector<uint8_t>& entry) {
  // The offset is taken before the bytes are appended, so it marks the entry's start; last() needs
  // at least one entry.
  entries.push_back(bytes.size());
  bytes.insert(bytes.end(), entry.begin(), entry.end());
}

uint64_t place(Firmware& fw, const std::vector<uint8_t>& bytes) {
  // Empty input still allocates one byte, so there is an address to return.
  void* p = fw.low_alloc(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  return reinterpret_cast<uintptr_t>(p);
}

uint64_t add_final_events_table(Firmware& fw, uint64_t number_of_events, const std::vector<uint8_t>& events,
                                size_t misalign) {
  Bytes b;
  // Padding goes in front and is skipped in the address: with misalign 4 the version lies at byte
  // 4 of the allocation, the count at 12 and the events at 20. The count is written as given, not
  // checked against the events.
  b.fill(misalign, 0).u64(1).u64(number_of_events).append(events);
  const uint64_t address = place(fw, b.data) + misalign;
  fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  return address;
}

Tcg2::Tcg2(Firmware& fw) : slot_(fw.low_new<Slot>()) {
  slot_->protocol.GetEventLog = get_event_log;
  slot_->owner = this;
  fw.add_protocol(static_cast<EFI_HANDLE>(slot_), EFI_TCG2_PROTOCOL_GUID, &slot_->protocol);
}

EFI_STATUS EFIAPI Tcg2::get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                      EFI_PHYSICAL_ADDRESS* location, EFI_PHYSICAL_ADDRESS* last_entry,
                                      BOOLEAN* truncated) {
  Tcg2& tpm = *reinterpret_cast<Slot*>(self)->owner;
  // Recorded before any check, so refused requests are listed as well.
  tpm.requests_.push_back(format);
  if (location == nullptr || last_entry == nullptr || truncated == nullptr) return EFI_INVALID_PARAMETER;
  auto it = tpm.logs_.find(format);
  if (it == tpm.logs_.end()) return EFI_INVALID_PARAMETER;
  // A failing status leaves all three outputs unwritten.
  if (it->second.status != EFI_SUCCESS) return it->second.status;
  *location = it->second.location;
  *last_entry = it->second.last_entry;
  *truncated = it->second.truncated;
  return EFI_SUCCESS;
}

}  // namespace fake
