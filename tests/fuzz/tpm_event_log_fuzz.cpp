// Feeds arbitrary bytes as the firmware's TPM event log and final-events
// table to the event-log step, on the fake firmware with a fake TPM.
//
// Input: a flag byte (bit 0: offer only the TCG 1.2 format; bit 1: no last
// entry; bit 2: a final-events table; bit 3: the truncation flag), the last
// entry's offset and the final-events table's offset (32-bit each, taken
// modulo the memory's length), then the memory the log lies in.
//
// Two zero-filled windows below 4 GiB, each followed by an inaccessible
// page, hold the input's memory: in the first, the log is placed so that
// the log the firmware describes (from EventLogLocation to the end of the
// last entry, at least its fixed head, or nothing without a last entry)
// ends right at the guard page; the second holds the memory from its
// start, for the final-events table.  Nothing but the firmware's own claims bounds its final events: a
// final event with a 3 GiB EventSize puts the next one 3 GiB further.  So a
// plain reading of the log's format (below, written apart from the stub's
// code) first walks what the input describes; an input that describes
// memory outside the windows is skipped, and for every other one the step
// must read nothing outside them (the guard pages and AddressSanitizer
// catch it) and must agree with that reading.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "efi/efi_tcg2.h"
#include "fake_firmware.h"
#include "fake_tcg2.h"
#include "fuzz_support.h"
#include "stub.h"
#include "tpm_event_log.h"

namespace {

constexpr size_t max_memory = 16384;
constexpr size_t window_bytes = size_t(272) << 20;
constexpr size_t page = 4096;

uint32_t read32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The two windows, reserved once, each with its guard page.
uint8_t* window(int which) {
  static uint8_t* bases[2] = {};
  if (bases[which] == nullptr) {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT;
    void* p = mmap(nullptr, window_bytes + page, PROT_READ | PROT_WRITE, flags, -1, 0);
    REQUIRE(p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + window_bytes + page <= (uint64_t(1) << 32));
    REQUIRE(mprotect(static_cast<uint8_t*>(p) + window_bytes, page, PROT_NONE) == 0);
    bases[which] = static_cast<uint8_t*>(p);
  }
  return bases[which];
}

// The reading of the log the step must agree with.  Addresses are 64-bit
// and every read is checked against the window; `outside` records a read
// the input sends past it.
struct Reference {
  struct Range {
    uint64_t lo, hi;
  };
  Range ranges[2];
  bool outside = false;
  uint64_t highest = 0;  // the end of the furthest read

  uint32_t get(uint64_t address, unsigned bytes) {
    bool inside = false;
    for (const Range& r : ranges) inside |= address >= r.lo && address + bytes <= r.hi;
    if (!inside) {
      outside = true;
      return 0;
    }
    highest = std::max(highest, address + bytes);
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= uint32_t(reinterpret_cast<const uint8_t*>(address)[i]) << (8 * i);
    return v;
  }

  // The header event's algorithm count, 0 when it is none.
  uint32_t algorithms(uint64_t first) {
    static const char signature[] = "Spec ID Event03";
    const uint64_t entry = 32 + uint64_t(get(first + 0x1c, 4));
    if (entry < 0x40 || first + entry > (uint64_t(1) << 32)) return 0;
    if (get(first, 4) != 0 || get(first + 4, 4) != 3) return 0;
    for (unsigned i = 0; i < 20; ++i)
      if (get(first + 8 + i, 1) != 0) return 0;
    for (unsigned i = 0; i < 16; ++i)
      if (get(first + 0x20 + i, 1) != uint8_t(signature[i])) return 0;
    const uint32_t n = get(first + 0x38, 4);
    return 0x3c + 4 * uint64_t(n) <= entry ? n : 0;
  }

  uint64_t measure(uint64_t event, uint64_t first) {
    const uint64_t top = uint64_t(1) << 32;
    if (event + 12 > top) return 0;
    const uint32_t n = algorithms(first);
    if (n == 0 || get(event + 8, 4) != n) return 0;
    uint64_t p = event + 12;
    for (uint32_t i = 0; i < n; ++i) {
      if (p + 2 > top) return 0;
      const uint32_t algorithm = get(p, 2);
      p += 2;
      uint32_t j = 0;
      while (j < n && get(first + 0x3c + 4 * uint64_t(j), 2) != algorithm) ++j;
      if (j == n) return 0;
      p += get(first + 0x3c + 4 * uint64_t(j) + 2, 2);
      if (outside) return 0;
    }
    if (p + 4 > top) return 0;
    const uint32_t data = get(p, 4);
    p += 4 + uint64_t(data);
    if (p > top || (get(event + 4, 4) == 0 && data == 0)) return 0;
    return p - event;
  }
};

// The TPM of the current fake, registered when the fake is made.
std::unique_ptr<fake::Tcg2> tpm;
void add_tpm(fake::Firmware& fw) { tpm = std::make_unique<fake::Tcg2>(fw); }

// A run can take a large record from the pool.
fake::Firmware& fresh_firmware() { return fuzz_support::fresh_firmware(8, add_tpm); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9 || size - 9 > max_memory) return 0;
  const uint8_t flags = data[0];
  const uint32_t last_in = read32(data + 1), table_in = read32(data + 5);
  const uint8_t* memory = data + 9;
  const size_t length = size - 9;
  if (length < tcg_pcr_event_event) return 0;
  const size_t last = last_in % length, table = table_in % length;
  const bool tcg_1_2_only = flags & 1, no_last = flags & 2, final_table = flags & 4;
  if (final_table && table + sizeof(EFI_TCG2_FINAL_EVENTS_TABLE) > length) return 0;

  // The log's size as the reference reads it, with the log at `location`
  // and its last entry at `location + last`.
  auto log_size_at = [&](Reference& ref, uint64_t location) -> uint64_t {
    if (no_last) return 0;
    const uint64_t last_entry = location + last;
    if (tcg_1_2_only || last == 0) return last + 32 + uint64_t(ref.get(last_entry + 0x1c, 4));
    const bool inside = last >= 32 && 32 + uint64_t(ref.get(location + 0x1c, 4)) <= last;
    return last + (inside ? ref.measure(last_entry, location) : 0);
  };

  // Where the log the firmware describes ends: first read at the start of
  // the second window, then placed in the first so that it ends at the
  // guard page; the log's size must come out the same there.
  uint8_t* const log_window = window(0);
  uint8_t* const table_window = window(1);
  std::memcpy(table_window, memory, length);
  const uint64_t probe = reinterpret_cast<uintptr_t>(table_window);
  Reference first_reading{{{probe, probe + window_bytes}, {probe, probe}}};
  const uint64_t probe_size = log_size_at(first_reading, probe);
  // The last entry's fixed head (a TCG_PCR_EVENT's 32 bytes, a
  // TCG_PCR_EVENT2's 12) is the firmware's even when the entry does not
  // measure.
  const uint64_t last_head = no_last ? 0 : last + (tcg_1_2_only || last == 0 ? 32 : 12);
  const uint64_t log_end = std::max({probe_size, last_head, first_reading.highest - std::min(first_reading.highest, probe)});
  if (first_reading.outside || log_end > window_bytes) {
    std::memset(table_window, 0, length);
    return 0;
  }
  uint8_t* const base = log_window + window_bytes - log_end;
  const size_t copied = std::min<uint64_t>(length, log_end);
  std::memcpy(base, memory, copied);
  const uint64_t location = reinterpret_cast<uintptr_t>(base);
  auto clear = [&] {
    std::memset(base, 0, copied);
    std::memset(table_window, 0, length);
  };

  // What the log and the final events measure, read plainly.
  Reference ref{{{location, location + log_end}, {probe, probe + window_bytes}}};
  const uint64_t log_size = log_size_at(ref, location);
  // Whether the record can describe the log.
  const bool described = location + log_size <= (uint64_t(1) << 32) && log_size + 12 <= UINT32_MAX;
  uint64_t final_size = 0;
  // The header event measures only inside the log the firmware described:
  // as its only entry, or ending where the last entry begins.
  const bool spec_id_usable =
      !no_last && (last == 0 || (last >= 32 && 32 + uint64_t(ref.get(location + 0x1c, 4)) <= last));
  if (described && final_table && !tcg_1_2_only && spec_id_usable) {
    const uint64_t t = probe + table;
    int32_t count = int32_t(ref.get(t + 8, 4));
    const uint64_t start = t + 16;
    uint64_t position = start;
    for (; count > 0 && !ref.outside && position < (uint64_t(1) << 32); --count) {
      const uint64_t size = ref.measure(position, location);
      if (size == 0) break;
      position += size;
    }
    final_size = position - start;
  }
  if (ref.outside || log_size != probe_size) {
    clear();
    return 0;
  }

  fake::Firmware& fw = fresh_firmware();
  stub_log_level = 0;

  const fake::Tcg2::Log log{location, no_last ? 0 : location + last, BOOLEAN(flags >> 3 & 1)};
  const fake::Tcg2::Log none{.status = EFI_INVALID_PARAMETER};
  tpm->offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, tcg_1_2_only ? none : log);
  tpm->offer(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, tcg_1_2_only ? log : none);
  // The configuration table keeps 32 entries; each run publishes its own.
  fw.set_config_tables({});
  if (final_table) fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, table_window + table);

  install_tpm_event_log();

  auto* record = static_cast<tpm_event_log_record*>(fw.config_table(tpm_event_log_table_guid));
  if (record != nullptr) {
    const auto block = fw.pool_blocks().find(reinterpret_cast<uintptr_t>(record));
    REQUIRE(block != fw.pool_blocks().end());
    REQUIRE(block->second.size == uint64_t(record->log_size) + tpm_event_log_overhead);
    REQUIRE(record->log_format == (tcg_1_2_only ? 1 : 2));
    REQUIRE(std::memcmp(tpm_event_log_bytes(record), base, record->log_size) == 0);
    const uint8_t* tail = tpm_event_log_bytes(record) + record->log_size;
    REQUIRE((tail[0] | tail[1] | tail[2]) == 0);
    REQUIRE(described);
    REQUIRE(record->log_size == log_size);
    REQUIRE(record->final_events_size == final_size);
    fw.install_configuration_table(&tpm_event_log_table_guid, nullptr);
    fw.free_pool(record);
  } else {
    // No table: the log cannot be described, or its record not allocated.
    REQUIRE(!described || fw.count(fake::Service::AllocatePool) == 1);
  }
  REQUIRE(fw.pool_blocks().empty());
  clear();
  return 0;
}
