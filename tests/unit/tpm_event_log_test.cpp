// The TPM event log table against the fake TPM: which log is taken, how
// far it is copied, how many final-events bytes are counted, and hostile
// logs (broken header events, unknown algorithms, huge counts, sizes that
// overflow) measured without a read outside what they describe.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi/efi_tcg2.h"
#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_tcg2.h"
#include "tpm_event_log.h"

namespace {

using fake::Digest;
using fake::EventLog;
using fake::Service;
using fake::Tcg2;
using fake::tpm_alg_sha1;
using fake::tpm_alg_sha256;

// Being constants, these can initialise the uint8_t format field inside braces, where narrowing a
// run-time value would not compile.
constexpr EFI_TCG2_EVENT_LOG_FORMAT tcg_1_2 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2;
constexpr EFI_TCG2_EVENT_LOG_FORMAT tcg_2 = EFI_TCG2_EVENT_LOG_FORMAT_TCG_2;

// In an event a digest takes a 2-byte algorithm id plus its bytes, so this pair accounts for the
// 22 and 34 in the sizes below. The vector is built at run time and the case arrays read it
// through their default members, so it has to stay above them in the file.
const std::vector<Digest> both = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 32}};
const std::string alloc_failed = "EFI stub: ERROR: Unable to allocate memory for event log\r\n";

// Stores v little-endian, so 0x1234 becomes 34 12. at() throws on an offset outside the vector, so
// a wrong offset in a case fails the test instead of writing past the buffer.
void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t v) {
  bytes.at(offset) = static_cast<uint8_t>(v);
  bytes.at(offset + 1) = static_cast<uint8_t>(v >> 8);
}
// Little-endian like put16: 0x40000000 is stored as 00 00 00 40. The cases use it to overwrite
// counts and sizes in bytes that are already laid out.
void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(v >> (8 * i));
}

// --- Measuring one crypto-agile event ----------------------------------------

struct MeasureCase {
  // Becomes the test's name through test_name, so two cases must still differ once punctuation and
  // spaces have turned into underscores.
  const char* name;
  std::vector<Digest> algorithms = both;  // the header event's table
  // Runs on the finished header event, so a case damages one field and leaves the rest well
  // formed. Null leaves the bytes as built.
  std::function<void(std::vector<uint8_t>& spec_id)> break_spec_id = nullptr;
  // Set apart from the header's table so that the two can disagree in order, count or algorithm.
  std::vector<Digest> digests = both;  // the event's
  uint32_t type = 1, event_size = 10;
  // Runs on the finished event; the offsets it uses must fit the digests above. With both digests
  // EventSize lies at 12 + 22 + 34 = 68.
  std::function<void(std::vector<uint8_t>& event)> break_event = nullptr;
  // 0 stands both for an event that cannot be measured and for padding.
  uint32_t size;  // expected
};

// An event is a 12-byte head, its digests, a 4-byte EventSize and the data. With both digests the
// fixed part is 12 + 22 + 34 + 4 = 72, hence 72, 73 and 82 for 0, 1 and 10 data bytes. In the
// header event, EventSize counts from behind a 0x20-byte head and the digest-size table takes 4
// bytes per algorithm, so two entries need tcg_spec_id_digest_sizes + 8 - 0x20. A count of
// 0x40000000 would need 2^32 bytes of table, which is 0 in 32-bit arithmetic.
const MeasureCase measure_cases[] = {
    {.name = "SHA-1 and SHA-256 with 10 bytes of event", .size = 12 + 22 + 34 + 4 + 10},
    {.name = "digests in another order than the table", .digests = {{tpm_alg_sha256, 32}, {tpm_alg_sha1, 20}},
     .size = 82},
    {.name = "the digest length comes from the table, not the event",
     .algorithms = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 8}},
     .digests = {{tpm_alg_sha1, 20}, {tpm_alg_sha256, 8}},
     .size = 12 + 22 + 10 + 4 + 10},
    {.name = "first table entry of an algorithm listed twice wins",
     .algorithms = {{tpm_alg_sha1, 20}, {tpm_alg_sha1, 32}},
     .digests = {{tpm_alg_sha1, 20}, {tpm_alg_sha1, 20}},
     .size = 12 + 22 + 22 + 4 + 10},
    {.name = "an algorithm the table does not list", .digests = {{tpm_alg_sha1, 20}, {0x0012, 32}}, .size = 0},
    {.name = "fewer digests than algorithms", .digests = {{tpm_alg_sha1, 20}}, .size = 0},
    {.name = "empty event of type 0 is padding", .type = 0, .event_size = 0, .size = 0},
    {.name = "type 0 with event data", .type = 0, .event_size = 1, .size = 73},
    {.name = "empty event of another type", .type = 3, .event_size = 0, .size = 72},
    {.name = "EventSize reaching past 4 GiB",
     .break_event = [](std::vector<uint8_t>& e) { put32(e, 12 + 22 + 34, 0xffffffff); },
     .size = 0},
    {.name = "header event's signature not Spec ID Event03",
     .break_spec_id = [](std::vector<uint8_t>& s) { s.at(tcg_spec_id_signature + 14) = '2'; },
     .size = 0},
    {.name = "header event's signature without its zero",
     .break_spec_id = [](std::vector<uint8_t>& s) { s.at(tcg_spec_id_signature + 15) = ' '; },
     .size = 0},
    {.name = "header event in PCR 1",
     .break_spec_id = [](std::vector<uint8_t>& s) { put32(s, tcg_pcr_event_pcr_index, 1); },
     .size = 0},
    {.name = "header event not EV_NO_ACTION",
     .break_spec_id = [](std::vector<uint8_t>& s) { put32(s, tcg_pcr_event_event_type, 4); },
     .size = 0},
    {.name = "header event with a digest",
     .break_spec_id = [](std::vector<uint8_t>& s) { s.at(tcg_pcr_event_digest + 19) = 1; },
     .size = 0},
    {.name = "header event with no algorithms, event with no digests",
     .break_spec_id = [](std::vector<uint8_t>& s) { put32(s, tcg_spec_id_number_of_algorithms, 0); },
     .digests = {},
     .size = 0},
    // The digest-size table must lie inside the header event: a count that
    // would walk past it (here by 2^30 entries) is refused before the walk.
    {.name = "header event's table one entry past its EventSize",
     .break_spec_id =
         [](std::vector<uint8_t>& s) { put32(s, tcg_pcr_event_event_size, tcg_spec_id_digest_sizes + 8 - 0x20 - 1); },
     .size = 0},
    {.name = "header event's table exactly filling its EventSize",
     .break_spec_id =
         [](std::vector<uint8_t>& s) { put32(s, tcg_pcr_event_event_size, tcg_spec_id_digest_sizes + 8 - 0x20); },
     .size = 82},
    {.name = "huge algorithm count matching the event's",
     .break_spec_id = [](std::vector<uint8_t>& s) { put32(s, tcg_spec_id_number_of_algorithms, 0x40000000); },
     .break_event = [](std::vector<uint8_t>& e) { put32(e, tcg_pcr_event2_digest_count, 0x40000000); },
     .size = 0},
    {.name = "header event's EventSize reaching past 4 GiB",
     .break_spec_id = [](std::vector<uint8_t>& s) { put32(s, tcg_pcr_event_event_size, 0xffffffff); },
     .size = 0},
};

class MeasureTest : public ::testing::TestWithParam<MeasureCase> {};

// Builds a well-formed header event and event, applies the case's damage to either, and measures
// the event against the header's table. The damage comes after the build because the builders
// derive counts and sizes themselves.
TEST_P(MeasureTest, SizeFromTheSpecIdTable) {
  const MeasureCase& c = GetParam();
  fake::Firmware fw;
  std::vector<uint8_t> spec_id = fake::spec_id_event(c.algorithms);
  if (c.break_spec_id) c.break_spec_id(spec_id);
  std::vector<uint8_t> event = fake::pcr_event2(0, c.type, c.digests, c.event_size);
  if (c.break_event) c.break_event(event);
  // The event one byte off alignment, right behind the header event, and
  // each in memory of exactly its own size.
  const auto* first = reinterpret_cast<const uint8_t*>(fake::place(fw, spec_id));
  // The spare byte goes in front, so the event still ends exactly at the end of its block.
  auto* room = static_cast<uint8_t*>(fw.low_alloc(event.size() + 1));
  std::memcpy(room + 1, event.data(), event.size());
  EXPECT_EQ(tcg2_event_size(room + 1, first), c.size);
}

// --- The whole step ----------------------------------------------------------

struct Expected {
  // Bytes copied from the log's start: up to the end of the last entry, or just up to its start
  // when that entry cannot be measured.
  uint32_t log_size;
  // Stays 0 where a case has no final events or none that can be counted.
  uint32_t final_events_size = 0;
  uint8_t format = tcg_2;
};

// What a case sets up: the log, where its last entry lies, and the final
// events.  Offsets are from the log's start.
struct Scene {
  // Both references point at objects the test body owns, so a Scene must not outlive them.
  fake::Firmware& fw;
  Tcg2& tpm;
  // The test compares the record with the bytes at this address. A setup that bypasses offer() and
  // expects a table has to set it itself.
  uint64_t location = 0;
  // Copies `log` into memory and offers it for `format`, its last entry at
  // `last` (its own last entry by default).
  uint64_t offer(EFI_TCG2_EVENT_LOG_FORMAT format, const EventLog& log, std::optional<size_t> last = std::nullopt,
                 BOOLEAN truncated = 0) {
    location = fake::place(fw, log.bytes);
    // Here the last entry is an offset from the log's start, while Tcg2::Log's last_entry, used
    // directly by some cases, is an address.
    tpm.offer(format, location, last.value_or(log.last()), truncated);
    return location;
  }
};

struct StepCase {
  const char* name;
  // When false the test creates neither the TPM nor a Scene and does not call setup.
  bool protocol = true;
  // Must be set whenever protocol is true, since the test calls it without a check and an empty
  // std::function throws. That is why a case with nothing to prepare passes an empty lambda.
  std::function<void(Scene&)> setup = nullptr;
  // EFI_SUCCESS means no failure is injected.
  EFI_STATUS fail_alloc = EFI_SUCCESS, fail_install = EFI_SUCCESS;
  std::optional<Expected> table = std::nullopt;  // expected; nullopt: no table
  // The formats asked for, in order. A format 2 log with a nonzero location ends the search, even
  // if it then turns out unusable; the cases that go on to TCG 1.2 list both.
  std::vector<EFI_TCG2_EVENT_LOG_FORMAT> requests = {tcg_2};
  // Compared with the whole console text, so by default a case also demands that nothing is
  // printed.
  std::string console = {};
};

// A TCG 1.2 log whose last entry starts 100 bytes in and has EventSize 16.
EventLog tcg_1_2_log() {
  EventLog log;
  // A TCG 1.2 entry is a 32-byte head plus its data, so 68 bytes of data put the next entry at
  // offset 100. That one takes 32 + 16 = 48 bytes, which ends the log at 148.
  log.add_event(0, 8, 100 - 32);
  log.add_event(7, 0x80000001, 16);
  return log;
}

// A crypto-agile log of SHA-1 and SHA-256 whose last event measures 82.
EventLog agile_log(std::vector<Digest> last_digests = both) {
  // The header event lists SHA-1 and SHA-256 whatever last_digests holds, so passing an unlisted
  // algorithm makes just the last event unmeasurable and leaves its offset unchanged.
  EventLog log = EventLog::crypto_agile(both);
  log.add_event2(0, 8, both, 40);
  log.add_event2(4, 1, last_digests, 10);
  return log;
}

// Final events measuring 82, 60 and 70 against the agile log's header
// event; the second one unmeasurable (an unlisted algorithm) on request.
std::vector<uint8_t> final_events(bool second_unmeasurable = false) {
  // Two SHA-1 digests match the table's count of two, though not its algorithms: 12 + 22 + 22 + 4
  // = 60 without data and 70 with 10 bytes.
  const std::vector<Digest> sha1_twice = {{tpm_alg_sha1, 20}, {tpm_alg_sha1, 20}};
  fake::Bytes b;
  b.append(fake::pcr_event2(1, 1, both, 10));
  // Both variants occupy 60 bytes; algorithm 0x0099 is what stops the measuring, not a shifted
  // layout.
  b.append(fake::pcr_event2(1, 1, second_unmeasurable ? std::vector<Digest>{{tpm_alg_sha1, 20}, {0x0099, 20}}
                                                      : sha1_twice, 0));
  b.append(fake::pcr_event2(1, 1, sha1_twice, 10));
  return b.data;
}

// Offset of the last event, which is also the expected log size when that event is left out. It is
// computed at start-up from `both` and read by step_cases, so it must stay between the two.
const size_t agile_last = agile_log().last();

// For the crypto-agile logs, agile_last + 82 means the last event was measured and copied whole,
// and plain agile_last means it was left out. A last event that cannot be measured therefore
// shortens the copy but still yields a table, whereas a TCG 1.2 log whose last entry runs past 4
// GiB yields none.
const StepCase step_cases[] = {
    {.name = "no TCG2 protocol", .protocol = false, .requests = {}},
    {.name = "both formats refused", .setup = [](Scene&) {}, .requests = {tcg_2, tcg_1_2}},
    {.name = "both formats fail",
     .setup =
         [](Scene& s) {
           // An error status has to lead on to the other format just as a refusal does, so both
           // are requested.
           s.tpm.offer(tcg_2, Tcg2::Log{.status = EFI_DEVICE_ERROR});
           s.tpm.offer(tcg_1_2, Tcg2::Log{.status = EFI_DEVICE_ERROR});
         },
     .requests = {tcg_2, tcg_1_2}},
    {.name = "both formats at location 0",
     .setup =
         [](Scene& s) {
           // The last entry is nonzero, so the zero location alone marks the log as absent.
           s.tpm.offer(tcg_2, Tcg2::Log{.location = 0, .last_entry = 0x1000});
           s.tpm.offer(tcg_1_2, Tcg2::Log{.location = 0, .last_entry = 0x1000});
         },
     .requests = {tcg_2, tcg_1_2}},
    {.name = "format 2 refused, TCG 1.2 log taken with its last entry",
     .setup =
         [](Scene& s) {
           s.offer(tcg_1_2, tcg_1_2_log());
           // These events would count 212 bytes beside a crypto-agile log. A TCG 1.2 log has no
           // digest-size table to measure them with, so the expected count stays 0.
           fake::add_final_events_table(s.fw, 3, final_events());
         },
     .table = Expected{.log_size = 148, .format = tcg_1_2},
     .requests = {tcg_2, tcg_1_2}},
    {.name = "format 2 at location 0 falls back to TCG 1.2",
     .setup =
         [](Scene& s) {
           s.tpm.offer(tcg_2, Tcg2::Log{.location = 0, .last_entry = 0});
           s.offer(tcg_1_2, tcg_1_2_log());
         },
     .table = Expected{.log_size = 148, .format = tcg_1_2},
     .requests = {tcg_2, tcg_1_2}},
    {.name = "crypto-agile log to the end of its last event",
     .setup = [](Scene& s) { s.offer(tcg_2, agile_log()); },
     .table = Expected{.log_size = uint32_t(agile_last + 82)}},
    {.name = "truncated log copied the same",
     .setup = [](Scene& s) { s.offer(tcg_2, agile_log(), std::nullopt, 1); },
     .table = Expected{.log_size = uint32_t(agile_last + 82)}},
    {.name = "last event with an unlisted algorithm is left out",
     .setup = [](Scene& s) { s.offer(tcg_2, agile_log({{tpm_alg_sha1, 20}, {0x0012, 32}})); },
     .table = Expected{.log_size = uint32_t(agile_last)}},
    {.name = "last event of zeroed memory is left out",
     .setup =
         [](Scene& s) {
           EventLog log = agile_log();
           // 72 zero bytes, the size of an event with both digests and no data. Filling in the
           // count and the two algorithm ids below makes it agree with the table, which leaves
           // type 0 with EventSize 0 as the one reason to treat it as padding.
           log.add(std::vector<uint8_t>(12 + 22 + 34 + 4, 0));
           put32(log.bytes, log.last() + 8, 2);  // the digest count, so only type and size are 0
           put16(log.bytes, log.last() + 12, tpm_alg_sha1);
           // The second algorithm id follows the 12-byte head and the 22 bytes of the first
           // digest, at offset 34.
           put16(log.bytes, log.last() + 12 + 22, tpm_alg_sha256);
           s.offer(tcg_2, log);
         },
     .table = Expected{.log_size = uint32_t(agile_log().bytes.size())}},
    {.name = "no header event: nothing measures",
     .setup =
         [](Scene& s) {
           EventLog log = agile_log();
           // The signature starts with a capital S, so this one byte makes the header unusable.
           // The last event then has no size and the final events count 0, although both are well
           // formed.
           log.bytes.at(tcg_spec_id_signature) = 's';
           s.offer(tcg_2, log);
           fake::add_final_events_table(s.fw, 3, final_events());
         },
     .table = Expected{.log_size = uint32_t(agile_last)}},
    // No last entry describes an empty log, which holds no header event:
    // the bytes at the log's address are not read, so a header event
    // there that claims 2^20 algorithms (a 4 MiB table) cannot send the
    // walk past the log (the fuzz target's guard page shows that one).
    {.name = "empty crypto-agile log: no header event to measure final events with",
     .setup =
         [](Scene& s) {
           s.location = fake::place(s.fw, agile_log().bytes);
           // A last entry of 0 means the log holds no entries, even though a valid header event
           // lies at the location.
           s.tpm.offer(tcg_2, Tcg2::Log{.location = s.location, .last_entry = 0});
           fake::add_final_events_table(s.fw, 3, final_events());
         },
     .table = Expected{.log_size = 0, .final_events_size = 0}},
    {.name = "final events 82, 60 and 70",
     .setup =
         [](Scene& s) {
           s.offer(tcg_2, agile_log());
           // 82 + 60 + 70 = 212 bytes.
           fake::add_final_events_table(s.fw, 3, final_events());
         },
     .table = Expected{.log_size = uint32_t(agile_last + 82), .final_events_size = 212}},
    {.name = "final-events table off its 8-byte alignment",
     .setup =
         [](Scene& s) {
           s.offer(tcg_2, agile_log());
           fake::add_final_events_table(s.fw, 3, final_events(), 5);
         },
     .table = Expected{.log_size = uint32_t(agile_last + 82), .final_events_size = 212}},
    {.name = "final events counted up to the first that cannot be measured",
     .setup =
         [](Scene& s) {
           s.offer(tcg_2, agile_log());
           // The walk ends at the second event, so the third is not counted although it could be
           // measured: 82, not 152.
           fake::add_final_events_table(s.fw, 3, final_events(true));
         },
     .table = Expected{.log_size = uint32_t(agile_last + 82), .final_events_size = 82}},
    // 2^31 - 1 events announced, two there: the walk stops at the zeros
    // behind them instead of counting down.
    {.name = "huge NumberOfEvents stops at the first unmeasurable event",
     .setup =
         [](Scene& s) {
           s.offer(tcg_2, agile_log());
           std::vector<uint8_t> events = final_events();
           // Cuts off the third event, leaving 142 bytes that can be measured.
           events.resize(82 + 60);
           // Sixteen zeros read as an event with digest count 0 where the table lists two
           // algorithms, so it measures 0 and ends the walk.
           events.resize(events.size() + 16, 0);
           fake::add_final_events_table(s.fw, 0x7fffffff, events);
         },
     .table = Expected{.log_size = uint32_t(agile_last + 82), .final_events_size = 142}},
    {.name = "NumberOfEvents negative in its low 32 bits",
     .setup =
         [](Scene& s) {
           s.offer(tcg_2, agile_log());
           // As a signed 32-bit number this is -2^31, which must count as no events rather than as
           // a huge number.
           fake::add_final_events_table(s.fw, 0x80000000, final_events());
         },
     .table = Expected{.log_size = uint32_t(agile_last + 82)}},
    {.name = "NumberOfEvents with only high bits set",
     .setup =
         [](Scene& s) {
           s.offer(tcg_2, agile_log());
           // The low 32 bits are 0. The result is again no events, so the high half of the field
           // has no influence on the walk.
           fake::add_final_events_table(s.fw, 0x100000000, final_events());
         },
     .table = Expected{.log_size = uint32_t(agile_last + 82)}},
    {.name = "no final events", .setup = [](Scene& s) {
       s.offer(tcg_2, agile_log());
       // Three measurable events lie behind a count of 0, which shows that the count and not the
       // bytes decides.
       fake::add_final_events_table(s.fw, 0, final_events());
     },
     .table = Expected{.log_size = uint32_t(agile_last + 82)}},
    {.name = "header event as the only entry",
     .setup = [](Scene& s) { s.offer(tcg_2, EventLog::crypto_agile(both)); },
     .table = Expected{.log_size = uint32_t(EventLog::crypto_agile(both).bytes.size())}},
    // A header event claiming to reach past the start of the last entry
    // cannot lie in the log: its table is not believed.
    {.name = "header event overlapping the last entry",
     .setup =
         [](Scene& s) {
           EventLog log = agile_log();
           // With its 32-byte head the header event would now end 32 bytes past the start of the
           // last entry. Without a usable table the last event is left out and the final events
           // count 0.
           put32(log.bytes, tcg_pcr_event_event_size, uint32_t(agile_last));
           s.offer(tcg_2, log);
           fake::add_final_events_table(s.fw, 3, final_events());
         },
     .table = Expected{.log_size = uint32_t(agile_last)}},
    {.name = "last entry inside the header event's head",
     .setup =
         [](Scene& s) { s.offer(tcg_2, agile_log(), 16); },
     .table = Expected{.log_size = 16}},
    {.name = "last entry below the log",
     .setup =
         [](Scene& s) {
           const uint64_t at = fake::place(s.fw, agile_log().bytes);
           // The last entry lies 0x100 bytes below the location, so the distance between them
           // would be negative. No table results, and TCG 1.2 is not tried because format 2 did
           // give a location.
           s.tpm.offer(tcg_2, Tcg2::Log{.location = at + 0x100, .last_entry = at});
         }},
    {.name = "TCG 1.2 log reaching past 4 GiB",
     .setup =
         [](Scene& s) {
           EventLog log = tcg_1_2_log();
           // Start address, 32-byte head and this EventSize add up to more than 32 bits can hold;
           // a wrapped sum would look like a short log.
           put32(log.bytes, log.last() + tcg_pcr_event_event_size, 0xffffff00);
           s.offer(tcg_1_2, log);
         },
     .requests = {tcg_2, tcg_1_2}},
    // Its EventSize would lie above 4 GiB: never read.
    {.name = "TCG 1.2 last entry whose head crosses 4 GiB",
     .setup =
         [](Scene& s) {
           s.location = fake::place(s.fw, tcg_1_2_log().bytes);
           // Just 16 bytes remain below 4 GiB, while EventSize sits at offset 28 of the 32-byte
           // head and would be at 0x10000000c.
           s.tpm.offer(tcg_1_2, Tcg2::Log{.location = s.location, .last_entry = 0xfffffff0});
         },
     .requests = {tcg_2, tcg_1_2}},
    {.name = "crypto-agile last event reaching past 4 GiB is left out",
     .setup =
         [](Scene& s) {
           EventLog log = agile_log();
           // EventSize follows the 12-byte head and both digests, 68 bytes into the last event.
           put32(log.bytes, log.last() + 12 + 22 + 34, 0xfffffff0);
           s.offer(tcg_2, log);
         },
     .table = Expected{.log_size = uint32_t(agile_last)}},
    {.name = "allocation fails",
     .setup = [](Scene& s) { s.offer(tcg_2, agile_log()); },
     .fail_alloc = EFI_OUT_OF_RESOURCES,
     .console = alloc_failed},
    {.name = "installation fails",
     .setup = [](Scene& s) { s.offer(tcg_2, agile_log()); },
     .fail_install = EFI_OUT_OF_RESOURCES},
};

class StepTest : public ::testing::TestWithParam<StepCase> {};

// Sets up the firmware and the case's log, runs install_tpm_event_log once, then checks the
// console, the formats requested and the installed record. Setup comes before the failures are
// armed, so that they hit the step itself.
TEST_P(StepTest, RecordOfTheLog) {
  const StepCase& c = GetParam();
  fake::Firmware fw;
  // Optional because one case runs without the protocol. Declared after fw and before scene, so
  // the objects are destroyed before those they refer to.
  std::optional<Tcg2> tpm;
  std::optional<Scene> scene;
  if (c.protocol) {
    tpm.emplace(fw);
    scene.emplace(Scene{fw, *tpm});
    c.setup(*scene);
  } else {
    fw.use_loaded_image();  // LocateProtocol answers, without a TPM
  }
  // A copy taken after setup, so blocks that setup itself allocated do not look like leftovers
  // below.
  const auto pool_before = fw.pool_blocks();
  if (c.fail_alloc != EFI_SUCCESS) fw.fail(Service::AllocatePool, c.fail_alloc);
  if (c.fail_install != EFI_SUCCESS) fw.fail(Service::InstallConfigurationTable, c.fail_install);

  install_tpm_event_log();

  EXPECT_EQ(fw.console_text(), c.console);
  if (tpm) {
    EXPECT_EQ(tpm->requests(), c.requests);
  }
  auto* record = static_cast<tpm_event_log_record*>(fw.config_table(tpm_event_log_table_guid));
  if (!c.table) {
    EXPECT_EQ(record, nullptr);
    // Also covers a failed installation, where the record has already been allocated and must be
    // freed again.
    EXPECT_EQ(fw.pool_blocks().size(), pool_before.size()) << "a record left behind";
    return;
  }
  ASSERT_NE(record, nullptr);
  const auto block = fw.pool_blocks().find(reinterpret_cast<uintptr_t>(record));
  // Fatal on failure, because the lines below dereference the iterator.
  ASSERT_NE(block, fw.pool_blocks().end());
  EXPECT_EQ(block->second.type, EfiLoaderData);
  // The record is 9 bytes of fields (4 + 4 + 1), the log and 3 closing bytes, so a log of 148
  // takes 160.
  EXPECT_EQ(block->second.size, c.table->log_size + 12u);
  EXPECT_EQ(record->log_size, c.table->log_size);
  EXPECT_EQ(record->final_events_size, c.table->final_events_size);
  EXPECT_EQ(record->log_format, c.table->format);
  const auto* log = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(scene->location));
  // Compares with the log where it lies in the fake firmware's memory, so damage done by a setup
  // must appear in the copy unchanged.
  EXPECT_EQ(std::memcmp(tpm_event_log_bytes(record), log, c.table->log_size), 0);
  const uint8_t* tail = tpm_event_log_bytes(record) + c.table->log_size;
  // The OR is 0 only if the three bytes are all 0.
  EXPECT_EQ(tail[0] | tail[1] | tail[2], 0) << "the record's last three bytes";
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so "SHA-1 and"
// becomes "SHA_1_and". The cast is needed because isalnum is undefined for negative char values.
std::string test_name(const char* text) {
  std::string name;
  for (const char* p = text; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// The name generator makes a failing case show its description instead of its index; GoogleTest
// requires these names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Cases, MeasureTest, ::testing::ValuesIn(measure_cases),
                         [](const ::testing::TestParamInfo<MeasureCase>& info) { return test_name(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Cases, StepTest, ::testing::ValuesIn(step_cases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return test_name(info.param.name); });

}  // namespace
