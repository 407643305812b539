/*
 * Builds an in-process UEFI firmware whose table slots are generated functions that lead to the
 * live Firmware object. A call goes through begin_call, which records it, runs hooks and applies
 * forbids and fail rules; then the slot's handler or trap runs, and end_call stores the status.
 * The memory services work on a region list and a bump-allocated pool, and share a map key that
 * ExitBootServices compares with the caller's. The constructor replaces the process-wide pointers
 * and the destructor puts the former values back, so nested fakes must be destroyed in reverse
 * order of construction.
 */
#include "fake_firmware.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "fake_cpu.h"
#include "stub.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro and Clang through __has_feature. The inner #if
// stands on its own line because a preprocessor without __has_feature could not parse it.
#define FAKE_FIRMWARE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_FIRMWARE_ASAN 1
#endif
#endif
#ifdef FAKE_FIRMWARE_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(addr, size) ASAN_POISON_MEMORY_REGION(addr, size)
#define UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION(addr, size)
#else
// The casts use both arguments without effect, so callers compile the same way in both
// configurations.
#define POISON(addr, size) ((void)(addr), (void)(size))
#define UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace fake {

namespace {

Firmware* active_fake = nullptr;

constexpr uint64_t four_gib = 1ull << 32;
constexpr uint64_t two_mib = 2ull << 20;
// Unaddressable bytes behind each pool block.
constexpr uint64_t pool_redzone = 32;
// What fresh pool memory holds: the firmware does not clear it.
constexpr uint8_t pool_fill = 0xaf;

// Brings pointers, enums and integers to one type, so that a call's arguments fit in a single
// vector. Out-parameters are therefore recorded as addresses, not as what the service writes
// there.
template <class T>
uint64_t arg_value(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(value);
  else
    return static_cast<uint64_t>(value);
}

// The slot function of a typed slot: records the call, then runs the
// test's handler (or the built-in one), or traps when there is none.
template <Service S, class F, auto Member>
struct Typed;
template <Service S, auto Member, class... A>
struct Typed<S, EFI_STATUS(EFIAPI*)(A...), Member> {
  // A table slot is a plain C function pointer and can carry no state, so the service and the
  // handler member are template arguments and the object comes from Firmware::active().
  static EFI_STATUS EFIAPI entry(A... a) {
    Firmware& fw = Firmware::active();
    bool intercepted = false;
    EFI_STATUS status = EFI_UNSUPPORTED;
    const size_t index = fw.begin_call(S, {arg_value(a)...}, &intercepted, &status);
    if (!intercepted) {
      // The handler is looked up at call time, so a test can replace it after the tables are
      // filled.
      auto& handler = fw.handlers.*Member;
      status = handler ? handler(a...) : fw.trap(S);
    }
    fw.end_call(index, status);
    return status;
  }
};

// The slot function of a placeholder slot: always a trap.
template <Service S>
struct Unused {
  // The recorded call has an empty argument list, and there is no handler member to consult:
  // without a forbid or a fail rule the call ends in trap.
  static EFI_STATUS EFIAPI entry() {
    Firmware& fw = Firmware::active();
    bool intercepted = false;
    EFI_STATUS status = EFI_UNSUPPORTED;
    const size_t index = fw.begin_call(S, {}, &intercepted, &status);
    if (!intercepted) status = fw.trap(S);
    fw.end_call(index, status);
    return status;
  }
};

// Reserves `bytes` of address space that ends at or below 4 GiB.
void* reserve_low(size_t bytes) {
  const int prot = PROT_READ | PROT_WRITE;
  // Anonymous mappings start out zeroed, which low_alloc depends on because it does not clear what
  // it returns.
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  // The end is exclusive, so a block that ends exactly at 4 GiB passes. The sum is taken in 64
  // bits so that it cannot wrap where pointers have 32.
  auto below_4gib = [bytes](void* p) { return reinterpret_cast<uintptr_t>(p) + uint64_t{bytes} <= four_gib; };
#if defined(MAP_32BIT) && UINTPTR_MAX > 0xffffffffu
  void* p = mmap(nullptr, bytes, prot, flags | MAP_32BIT, -1, 0);
#else
  void* p = mmap(nullptr, bytes, prot, flags, -1, 0);
#endif
  if (p != MAP_FAILED && below_4gib(p)) return p;
  if (p != MAP_FAILED) munmap(p, bytes);
  // Elsewhere: try hint addresses below 4 GiB.
  for (uint64_t hint = 0x10000000; hint + bytes <= four_gib; hint += 0x10000000) {
    // Without MAP_FIXED the address is only a hint and the kernel may choose another, hence the
    // second range check. The hints rise in steps of 256 MiB.
    p = mmap(reinterpret_cast<void*>(static_cast<uintptr_t>(hint)), bytes, prot, flags, -1, 0);
    if (p == MAP_FAILED) continue;
    if (below_4gib(p)) return p;
    munmap(p, bytes);
  }
  std::fprintf(stderr, "fake firmware: cannot reserve %zu bytes below 4 GiB\n", bytes);
  std::abort();
}

bool valid_allocation_type(EFI_MEMORY_TYPE type) {
  // Compared as an unsigned integer, since callers may pass values outside the enum. The gap from
  // EfiMaxMemoryType up to 0x6fffffff is refused; from 0x70000000 on, UEFI leaves the values to
  // OEMs and OS loaders.
  const UINT32 t = type;
  if (t == EfiConventionalMemory || t == EfiPersistentMemory || t == EfiUnacceptedMemoryType)
    return false;
  return t < EfiMaxMemoryType || t >= 0x70000000u;
}

// Bytes of [start, end) that lie in r.
uint64_t overlap(const Region& r, uint64_t start, uint64_t end) {
  // For r = [0x1000, 0x4000) and the query [0x3000, 0x6000), lo is 0x3000 and hi is 0x4000, which
  // gives 0x1000 bytes. Disjoint ranges have hi <= lo and give 0 instead of a wrapped difference.
  const uint64_t lo = r.start > start ? r.start : start;
  const uint64_t hi = r.end() < end ? r.end() : end;
  return hi > lo ? hi - lo : 0;
}

}  // namespace

void report_failure(const std::string& message) {
  if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
    // ADD_FAILURE does not stop the test, so this function returns and the caller must still
    // produce a status of its own.
    ADD_FAILURE() << message;
    return;
  }
  std::fprintf(stderr, "fake firmware: %s\n", message.c_str());
  std::abort();
}

const char* service_name(Service service) {
#define FAKE_NAME_TYPED_(id, field, fn_type) #id,
#define FAKE_NAME_UNUSED_(id, field) #id,
  // The names come from the same list, in the same order, as the Service enumerators, so an
  // enumerator's value is its index here.
  static const char* const names[] = {FAKE_ALL_SLOTS(FAKE_NAME_TYPED_, FAKE_NAME_UNUSED_)};
#undef FAKE_NAME_TYPED_
#undef FAKE_NAME_UNUSED_
  const unsigned i = static_cast<unsigned>(service);
  return i < service_count ? names[i] : "(no such service)";
}

// The old process-wide pointers are saved before the body overwrites them; the destructor needs
// them.
Firmware::Firmware()
    : previous_system_table_(firmware_system_table), previous_active_(active_fake) {
  // The arena: the tables and low_alloc, the pool, then the pages on a
  // 2 MiB boundary.
  arena_bytes_ = low_area_bytes + pool_area_bytes + page_area_bytes + two_mib;
  arena_ = reserve_low(arena_bytes_);
  const uint64_t base = reinterpret_cast<uintptr_t>(arena_);
  // Tables{} zeroes the slots, so one that no list fills stays null and the check in fill_tables
  // can find it.
  tables_ = new (arena_) Tables{};
  low_next_ = base + sizeof(Tables);
  pool_area_ = base + low_area_bytes;
  pool_next_ = pool_area_;
  // Rounds up to 2 MiB; the extra two_mib in the arena size pays for the gap. With base 0x40001000
  // the pool ends at 0x41101000 and the pages start at 0x41200000.
  page_area_ = (pool_area_ + pool_area_bytes + two_mib - 1) & ~(two_mib - 1);

  // The pool region is neither conventional nor marked allocated, so AllocatePages does not choose
  // it and FreePages refuses it. The low area is not listed at all.
  map_ = {
      {EfiBootServicesData, pool_area_, pool_area_bytes / EFI_PAGE_SIZE},
      {EfiConventionalMemory, page_area_, page_area_bytes / EFI_PAGE_SIZE},
  };

  fill_tables();
  install_builtins();
  reset_cpu();
  // Published last, once the tables and handlers are complete.
  active_fake = this;
  firmware_system_table = system_table();
}

void* Firmware::low_alloc(size_t bytes) {
  const uint64_t start = (low_next_ + 7) & ~uint64_t{7};
  const uint64_t end = reinterpret_cast<uintptr_t>(arena_) + low_area_bytes;
  // Comparing with the room left avoids the overflow that start + bytes could have for a huge
  // request. The area's end is page-aligned, so rounding start up to 8 cannot pass it.
  if (bytes > end - start) {
    report_failure("low_alloc: the low area is full");
    // Inside a test report_failure returns, and callers use the result without a null check, so
    // the process has to stop here.
    std::abort();
  }
  low_next_ = start + bytes;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(start));
}

Firmware::~Firmware() {
  firmware_system_table = previous_system_table_;
  active_fake = previous_active_;
  // Only the pool's used part was ever poisoned.
  UNPOISON(reinterpret_cast<void*>(static_cast<uintptr_t>(pool_area_)), pool_next_ - pool_area_);
  // This ends the lifetime of the tables, the pool, the pages and whatever low_new made; no
  // destructors run for those objects.
  munmap(arena_, arena_bytes_);
}

Firmware& Firmware::active() {
  if (active_fake == nullptr) {
    std::fprintf(stderr, "fake firmware: a firmware service was called with no fake::Firmware alive\n");
    // There is no object to return a reference to, so this aborts even inside a test.
    std::abort();
  }
  return *active_fake;
}

void Firmware::fill_tables() {
  EFI_SYSTEM_TABLE& st = tables_->system_table;
  EFI_BOOT_SERVICES& bs = tables_->boot_services;
  EFI_RUNTIME_SERVICES& rs = tables_->runtime_services;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& out = tables_->con_out;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL& in = tables_->con_in;
  const char16_t vendor[] = u"Quarn fake firmware";
  // The size counts the terminating NUL: 20 units here, within the 32 that Tables reserves.
  std::memcpy(tables_->vendor, vendor, sizeof vendor);

// Every id gives its own instantiation of entry, which is how a slot function knows its service.
// The same two macro shapes serve the other three tables below.
#define FAKE_BOOT_TYPED_(id, field, fn_type) bs.field = &Typed<Service::id, fn_type, &Handlers::id>::entry;
#define FAKE_BOOT_UNUSED_(id, field) bs.field = &Unused<Service::id>::entry;
  FAKE_BOOT_SERVICE_SLOTS(FAKE_BOOT_TYPED_, FAKE_BOOT_UNUSED_)
#define FAKE_RT_TYPED_(id, field, fn_type) rs.field = &Typed<Service::id, fn_type, &Handlers::id>::entry;
#define FAKE_RT_UNUSED_(id, field) rs.field = &Unused<Service::id>::entry;
  FAKE_RUNTIME_SERVICE_SLOTS(FAKE_RT_TYPED_, FAKE_RT_UNUSED_)
#define FAKE_OUT_TYPED_(id, field, fn_type) out.field = &Typed<Service::id, fn_type, &Handlers::id>::entry;
#define FAKE_OUT_UNUSED_(id, field) out.field = &Unused<Service::id>::entry;
  FAKE_CONOUT_SLOTS(FAKE_OUT_TYPED_, FAKE_OUT_UNUSED_)
#define FAKE_IN_TYPED_(id, field, fn_type) in.field = &Typed<Service::id, fn_type, &Handlers::id>::entry;
#define FAKE_IN_UNUSED_(id, field) in.field = &Unused<Service::id>::entry;
  FAKE_CONIN_SLOTS(FAKE_IN_TYPED_, FAKE_IN_UNUSED_)
#undef FAKE_BOOT_TYPED_
#undef FAKE_BOOT_UNUSED_
#undef FAKE_RT_TYPED_
#undef FAKE_RT_UNUSED_
#undef FAKE_OUT_TYPED_
#undef FAKE_OUT_UNUSED_
#undef FAKE_IN_TYPED_
#undef FAKE_IN_UNUSED_

  // Every slot behind the header holds a function, the reserved one aside:
  // a slot missing from the lists above would be a null pointer here.
  const auto* words = reinterpret_cast<const unsigned char*>(&bs) + sizeof(EFI_TABLE_HEADER);
  const size_t slots = (sizeof(bs) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  // Index of the one slot that must stay null, counted in pointer-sized words after the header.
  const size_t reserved = (offsetof(EFI_BOOT_SERVICES, Reserved) - sizeof(EFI_TABLE_HEADER)) / sizeof(void*);
  for (size_t i = 0; i < slots; ++i) {
    uintptr_t word;
    std::memcpy(&word, words + i * sizeof(void*), sizeof word);
    // Fails both ways: when an ordinary slot is null and when the reserved one is filled.
    if ((word == 0) != (i == reserved)) {
      std::fprintf(stderr, "fake firmware: boot-services slot %zu is not filled\n", i);
      std::abort();
    }
  }

  // The revision holds the major number in its upper half and the minor in its lower: 2 and 0x46 =
  // 70, that is UEFI 2.7. The checksum fields stay 0, as no CRC is computed.
  bs.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_BOOT_SERVICES), 0, 0};
  rs.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, 0x00020046, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  out.Mode = &tables_->con_out_mode;
  in.WaitForKey = &in;  // an event handle of its own

  st.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, 0x00020046, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  st.FirmwareVendor = tables_->vendor;
  st.FirmwareRevision = 0x10000;
  st.ConsoleInHandle = &in;
  st.ConIn = &in;
  st.ConsoleOutHandle = &out;
  st.ConOut = &out;
  // Standard error is the same protocol object as ConOut, so text written to either ends up in
  // console_writes_ and passes the self check in output_string.
  st.StandardErrorHandle = &out;
  st.StdErr = &out;
  st.RuntimeServices = &rs;
  st.BootServices = &bs;
  st.NumberOfTableEntries = 0;
  st.ConfigurationTable = tables_->config_tables;
}

void Firmware::install_builtins() {
  // These lambdas capture this, which stays valid because Firmware can be neither copied nor
  // moved.
  handlers.AllocatePages = [this](EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                  EFI_PHYSICAL_ADDRESS* memory) {
    return allocate_pages(type, memory_type, pages, memory);
  };
  handlers.FreePages = [this](EFI_PHYSICAL_ADDRESS memory, UINTN pages) { return free_pages(memory, pages); };
  handlers.GetMemoryMap = [this](UINTN* size, EFI_MEMORY_DESCRIPTOR* map, UINTN* key, UINTN* dsize,
                                 UINT32* version) { return get_memory_map(size, map, key, dsize, version); };
  handlers.AllocatePool = [this](EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
    return allocate_pool(type, size, buffer);
  };
  handlers.FreePool = [this](VOID* buffer) { return free_pool(buffer); };
  handlers.OutputString = [this](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    return output_string(self, text);
  };
  handlers.InstallConfigurationTable = [this](const EFI_GUID* guid, VOID* table) {
    return install_configuration_table(guid, table);
  };
  handlers.ExitBootServices = [this](EFI_HANDLE image, UINTN key) {
    return exit_boot_services(image, key);
  };
  handlers.SetVirtualAddressMap = [this](UINTN size, UINTN dsize, UINT32 version,
                                         EFI_MEMORY_DESCRIPTOR* map) {
    return set_virtual_address_map(size, dsize, version, map);
  };
}

// --- Calls ---------------------------------------------------------------------

size_t Firmware::begin_call(Service service, std::vector<uint64_t> args, bool* intercepted,
                            EFI_STATUS* status) {
  // The order matters: the call is recorded first, then hooks run, then forbids and fail rules are
  // checked. A hook can therefore forbid the service or add a rule that already applies to this
  // same call.
  const unsigned s = static_cast<unsigned>(service);
  const unsigned nth = ++counts_[s];
  const size_t index = calls_.size();
  // EFI_UNSUPPORTED is a placeholder until end_call writes the real status.
  calls_.push_back({service, std::move(args), EFI_UNSUPPORTED, nth});

  // Iterating over a copy keeps the loop valid when before() grows hooks_; a hook added this way
  // first runs on the next call.
  const auto hooks = hooks_;  // a hook may add hooks
  for (const auto& [hooked, hook] : hooks)
    if (hooked == service) hook(nth);

  // A forbid wins over fail rules and handlers.
  if (forbidden_[s]) {
    report_failure(std::string("firmware service ") + service_name(service) + " called (call " +
                   std::to_string(nth) + "), but the test forbids it");
    *intercepted = true;
    *status = EFI_UNSUPPORTED;
    return index;
  }
  for (const FailRule& rule : fail_rules_) {
    // The record is reached by index because a hook may itself have called services and made
    // calls_ reallocate. The first matching rule, in the order they were added, decides the
    // status.
    if (rule.service == service && rule.picks(calls_[index])) {
      *intercepted = true;
      *status = rule.status;
      return index;
    }
  }
  *intercepted = false;
  return index;
}

EFI_STATUS Firmware::trap(Service service) {
  report_failure(std::string("firmware service ") + service_name(service) +
                 " called, but the test did not set it up");
  return EFI_UNSUPPORTED;
}

void Firmware::fail(Service service, EFI_STATUS status, unsigned nth) {
  // nth is compared with the number stored in the record: fail(AllocatePool, status, 2) lets calls
  // 1 and 3 through and catches call 2.
  fail_if(service, [nth](const Call& call) { return nth == 0 || call.nth == nth; }, status);
}

void Firmware::fail_if(Service service, std::function<bool(const Call&)> picks,
                       EFI_STATUS status) {
  fail_rules_.push_back({service, std::move(picks), status});
}

// There is no way to lift a forbid again; it lasts as long as the object.
void Firmware::forbid(Service service) { forbidden_[static_cast<unsigned>(service)] = true; }

void Firmware::forbid_boot_services() {
#define FAKE_FORBID_TYPED_(id, field, fn_type) forbid(Service::id);
#define FAKE_FORBID_UNUSED_(id, field) forbid(Service::id);
  // Covers placeholder slots as well as typed ones. Runtime services and the consoles stay
  // callable.
  FAKE_BOOT_SERVICE_SLOTS(FAKE_FORBID_TYPED_, FAKE_FORBID_UNUSED_)
#undef FAKE_FORBID_TYPED_
#undef FAKE_FORBID_UNUSED_
}

void Firmware::before(Service service, std::function<void(unsigned)> hook) {
  hooks_.emplace_back(service, std::move(hook));
}

std::vector<Call> Firmware::calls(Service service) const {
  std::vector<Call> out;
  // Copies the records, so the result is not disturbed by later calls.
  for (const Call& c : calls_)
    if (c.service == service) out.push_back(c);
  return out;
}

void Firmware::clear_calls() {
  calls_.clear();
  // Numbering restarts at 1, which also restarts the numbers that fail rules and hooks see. The
  // rules, hooks and forbids themselves stay in place.
  for (unsigned& c : counts_) c = 0;
}

// --- Console -------------------------------------------------------------------

EFI_STATUS Firmware::output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
  // The mismatch is reported, but inside a test the text is still recorded below.
  if (self != con_out()) report_failure("OutputString called with another protocol than ConOut");
  if (text == nullptr) return EFI_INVALID_PARAMETER;
  console_writes_.emplace_back(text);
  return EFI_SUCCESS;
}

std::u16string Firmware::console_utf16() const {
  std::u16string all;
  for (const auto& w : console_writes_) all += w;
  return all;
}

std::string Firmware::console_text() const { return utf16_to_utf8(console_utf16()); }

std::string utf16_to_utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // The bound on i + 1 sends a high surrogate at the very end of the text to the replacement
    // branch.
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.size() && text[i + 1] >= 0xdc00 && text[i + 1] <= 0xdfff) {
      // Each half carries 10 bits. For 0xd83d 0xde00 this is 0x10000 + 0xf400 + 0x200 = 0x1f600,
      // which is written below as f0 9f 98 80.
      c = 0x10000 + ((c - 0xd800) << 10) + (text[i + 1] - 0xdc00);
      // The low half is consumed here; otherwise the next round would take it for a lone
      // surrogate.
      ++i;
    } else if (c >= 0xd800 && c <= 0xdfff) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes hold 5 and 6 bits: 0xe9 becomes c3 a9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// --- Memory map ----------------------------------------------------------------

std::set<uint64_t> Firmware::allocated_pages() const {
  // A set of page starts does not depend on how the map is split into regions, so states before
  // and after can be compared directly.
  std::set<uint64_t> starts;
  for (const Region& r : map_)
    if (r.allocated)
      for (uint64_t p = r.start; p < r.end(); p += EFI_PAGE_SIZE) starts.insert(p);
  return starts;
}

void Firmware::set_memory_map(std::vector<Region> regions) {
  // The regions are taken as they are, including their allocated marks, which decide what
  // FreePages accepts.
  map_ = std::move(regions);
  map_changed();
}

void Firmware::add_region(const Region& region) {
  map_.push_back(region);
  map_changed();
}

bool Firmware::is_free_range(uint64_t start, uint64_t pages) const {
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  // Counting free bytes lets a range span several adjacent regions. It relies on the map's regions
  // not overlapping. Zero pages would count as free; allocate_pages rejects that case before it
  // gets here.
  uint64_t free_bytes = 0;
  for (const Region& r : map_)
    if (r.type == EfiConventionalMemory && !r.allocated) free_bytes += overlap(r, start, end);
  return free_bytes == end - start;
}

void Firmware::retype(uint64_t start, uint64_t pages, UINT32 type, bool allocated) {
  const uint64_t end = start + pages * EFI_PAGE_SIZE;
  // Rebuilds the list in its old order. A range across several regions gives one piece per region,
  // each with its own attribute, and equal neighbours are not joined, so allocations and frees can
  // lengthen the map.
  std::vector<Region> out;
  for (const Region& r : map_) {
    if (overlap(r, start, end) == 0) {
      out.push_back(r);
      continue;
    }
    const uint64_t lo = r.start > start ? r.start : start;
    const uint64_t hi = r.end() < end ? r.end() : end;
    // Retyping 2 pages at 0x3000 inside [0x1000, 0x9000) gives three regions: 2 pages at 0x1000, 2
    // at 0x3000 and 4 at 0x5000. Only the middle one gets the new type and mark.
    if (r.start < lo) out.push_back({r.type, r.start, (lo - r.start) / EFI_PAGE_SIZE, r.attribute, r.allocated});
    out.push_back({type, lo, (hi - lo) / EFI_PAGE_SIZE, r.attribute, allocated});
    if (hi < r.end()) out.push_back({r.type, hi, (r.end() - hi) / EFI_PAGE_SIZE, r.attribute, r.allocated});
  }
  map_ = std::move(out);
  map_changed();
}

EFI_STATUS Firmware::allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                    EFI_PHYSICAL_ADDRESS* memory) {
  if (memory == nullptr || type >= MaxAllocateType || !valid_allocation_type(memory_type))
    return EFI_INVALID_PARAMETER;
  // No pages, or more than the address space holds.
  if (pages == 0) return EFI_INVALID_PARAMETER;
  // Also bounds the multiplication below: at most 0x100000 pages, hence 4 GiB.
  if (uint64_t{pages} > (four_gib / EFI_PAGE_SIZE)) return EFI_OUT_OF_RESOURCES;
  const uint64_t bytes = uint64_t{pages} * EFI_PAGE_SIZE;

  if (type == AllocateAddress) {
    const uint64_t start = *memory;
    // The wrap check has to come before is_free_range, which computes the range's end without one.
    if ((start & (EFI_PAGE_SIZE - 1)) != 0 || start + bytes < start || !is_free_range(start, pages))
      return EFI_NOT_FOUND;
    retype(start, pages, memory_type, true);
    return EFI_SUCCESS;
  }

  // Any pages or below a limit: the highest free range, as firmware takes
  // memory from the top.  The fake hands out nothing at or above 4 GiB
  // unless asked for an address.
  uint64_t top_limit = four_gib;  // first byte not allowed
  // The caller's limit is the last allowed address, so adding 1 makes it exclusive, and the mask
  // rounds it down to a page: 0x7fffffff gives 0x80000000, 0x7ffff800 gives 0x7ffff000. The guard
  // keeps the 4 GiB cap and stops the addition from wrapping.
  if (type == AllocateMaxAddress && *memory < four_gib - 1)
    top_limit = (*memory + 1) & ~uint64_t{EFI_PAGE_SIZE - 1};
  bool found = false;
  uint64_t best = 0;
  for (const Region& r : map_) {
    if (r.type != EfiConventionalMemory || r.allocated) continue;
    const uint64_t top = r.end() < top_limit ? r.end() : top_limit;
    // The first test keeps top - bytes from going below zero. The second skips regions that are
    // too small or lie above the limit. The block must fit in one region; adjacent free regions
    // are not combined.
    if (top < bytes || top - bytes < r.start) continue;
    const uint64_t candidate = top - bytes;
    if (!found || candidate > best) best = candidate, found = true;
  }
  if (!found) return EFI_OUT_OF_RESOURCES;
  // The output is written only on success, so a failed request leaves the caller's address as it
  // was.
  retype(best, pages, memory_type, true);
  *memory = best;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
  if ((memory & (EFI_PAGE_SIZE - 1)) != 0 || pages == 0) return EFI_INVALID_PARAMETER;
  if (uint64_t{pages} > (four_gib / EFI_PAGE_SIZE)) return EFI_NOT_FOUND;
  const uint64_t end = memory + uint64_t{pages} * EFI_PAGE_SIZE;
  uint64_t allocated_bytes = 0;
  for (const Region& r : map_)
    if (r.allocated) allocated_bytes += overlap(r, memory, end);
  // Every byte must lie in an allocated region, but the range need not match one allocation: part
  // of one, or several adjacent ones, can be freed at once. Page contents are neither cleared nor
  // poisoned.
  if (allocated_bytes != end - memory) return EFI_NOT_FOUND;
  retype(memory, pages, EfiConventionalMemory, false);
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                                    UINTN* descriptor_size, UINT32* descriptor_version) {
  if (map_size == nullptr) return EFI_INVALID_PARAMETER;
  const uint64_t needed = uint64_t{map_.size()} * descriptor_size_;
  // Size and version are reported before the buffer check, so a first call with too small a buffer
  // can learn them. The key is written only on success.
  if (descriptor_size != nullptr) *descriptor_size = descriptor_size_;
  if (descriptor_version != nullptr) *descriptor_version = descriptor_version_;
  if (*map_size < needed) {
    *map_size = static_cast<UINTN>(needed);
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  auto* out = reinterpret_cast<unsigned char*>(map);
  for (size_t i = 0; i < map_.size(); ++i) {
    const Region& r = map_[i];
    const EFI_MEMORY_DESCRIPTOR d = {r.type, 0, r.start, 0, r.pages, r.attribute};
    // Slots are descriptor_size_ apart, so a caller that steps by sizeof instead goes astray once
    // the size is changed. With 48, each slot gets 40 bytes of descriptor and 8 zeros.
    unsigned char* slot = out + i * descriptor_size_;
    const size_t head = descriptor_size_ < sizeof d ? descriptor_size_ : sizeof d;
    std::memcpy(slot, &d, head);
    if (descriptor_size_ > sizeof d) std::memset(slot + sizeof d, 0, descriptor_size_ - sizeof d);
  }
  *map_size = static_cast<UINTN>(needed);
  if (map_key != nullptr) *map_key = map_key_;
  return EFI_SUCCESS;
}

// --- Pool ----------------------------------------------------------------------

EFI_STATUS Firmware::allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer) {
  if (buffer == nullptr || !valid_allocation_type(type)) return EFI_INVALID_PARAMETER;
  // Blocks are 8-aligned, as the firmware's are, and never reused; the
  // bytes behind each block stay unaddressable, and so does a freed block.
  const uint64_t start = (pool_next_ + 7) & ~uint64_t{7};
  const uint64_t pool_end = pool_area_ + pool_area_bytes;
  // The first test ensures that size fits in the room left, so the subtraction in the second
  // cannot wrap.
  if (uint64_t{size} > pool_end - start || pool_end - start - size < pool_redzone) return EFI_OUT_OF_RESOURCES;
  // From 0x1000, a 5-byte block is followed by 32 redzone bytes up to 0x1025, and the next block
  // starts at 0x1028. The redzone also gives zero-size blocks distinct addresses, which
  // pool_blocks_ needs as keys.
  pool_next_ = start + size + pool_redzone;
  void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(start));
  UNPOISON(p, size);
  POISON(static_cast<char*>(p) + size, pool_redzone);
  std::memset(p, pool_fill, size);
  pool_blocks_[start] = {size, type};
  if (pool_changes_map_key_) map_changed();
  *buffer = p;
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::free_pool(VOID* buffer) {
  const uint64_t address = reinterpret_cast<uintptr_t>(buffer);
  // Only the exact start of a live block matches, so null, an interior pointer or a second free is
  // reported.
  const auto it = pool_blocks_.find(address);
  if (it == pool_blocks_.end()) {
    char text[64];
    std::snprintf(text, sizeof text, "FreePool(0x%" PRIx64 "): not a live pool block", address);
    report_failure(text);
    return EFI_INVALID_PARAMETER;
  }
  // Must come before the erase, which invalidates the iterator that holds the size.
  POISON(buffer, it->second.size);
  pool_blocks_.erase(it);
  if (pool_changes_map_key_) map_changed();
  return EFI_SUCCESS;
}

// --- Leaving boot services, virtual addresses, configuration tables ----------

EFI_STATUS Firmware::exit_boot_services(EFI_HANDLE, UINTN key) {
  // A stale key fails here without using up one of the planned key changes.
  if (key != map_key_) return EFI_INVALID_PARAMETER;
  // After change_map_key_at_exit(1), the first call with the right key fails and makes that key
  // stale. The caller has to fetch the new key before a second call can succeed.
  if (exit_key_changes_ > 0) {
    --exit_key_changes_;
    map_changed();
    return EFI_INVALID_PARAMETER;
  }
  exited_boot_services_ = true;
  // From here on GetMemoryMap, the pool services and ExitBootServices itself fail the test. After
  // a failed exit they all remain usable.
  forbid_boot_services();
  return EFI_SUCCESS;
}

EFI_STATUS Firmware::set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32,
                                             EFI_MEMORY_DESCRIPTOR* map) {
  // The size test comes first and rejects 0, so the remainder never divides by zero.
  if (descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR) || map_size % descriptor_size != 0)
    return EFI_INVALID_PARAMETER;
  virtual_map_.clear();
  const auto* bytes = reinterpret_cast<const unsigned char*>(map);
  for (UINTN offset = 0; offset < map_size; offset += descriptor_size) {
    EFI_MEMORY_DESCRIPTOR d;
    // Copies only the known part of each entry, whatever the stride, and does not depend on the
    // entry's alignment. A map_size of 0 succeeds and leaves virtual_map_ empty.
    std::memcpy(&d, bytes + offset, sizeof d);
    virtual_map_.push_back(d);
  }
  return EFI_SUCCESS;
}

void Firmware::set_config_tables(const std::vector<EFI_CONFIGURATION_TABLE>& entries) {
  EFI_SYSTEM_TABLE& st = tables_->system_table;
  st.NumberOfTableEntries = entries.size();
  st.ConfigurationTable = nullptr;
  // An empty list leaves a count of 0 and a null table pointer.
  if (entries.empty()) return;
  auto* table = static_cast<EFI_CONFIGURATION_TABLE*>(
      low_alloc(entries.size() * sizeof(EFI_CONFIGURATION_TABLE)));
  // Every non-empty call takes new room from the low area; the earlier table's room is not reused.
  std::copy(entries.begin(), entries.end(), table);
  st.ConfigurationTable = table;
}

// --- Protocols and configuration tables -------------------------------------------

void Firmware::add_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface) {
  // Duplicates are kept, and lookups return the earliest match.
  protocols_.push_back({handle, guid, interface});
  if (!handlers.HandleProtocol)
    handlers.HandleProtocol = [this](EFI_HANDLE h, const EFI_GUID* g, VOID** i) { return handle_protocol(h, g, i); };
  if (!handlers.LocateProtocol)
    handlers.LocateProtocol = [this](const EFI_GUID* g, VOID* r, VOID** i) { return locate_protocol(g, r, i); };
}

EFI_LOADED_IMAGE_PROTOCOL* Firmware::use_loaded_image() {
  // Created and registered once; later calls return the same object, so changes a test made to its
  // fields persist.
  if (loaded_image_ == nullptr) {
    loaded_image_ = low_new<EFI_LOADED_IMAGE_PROTOCOL>();
    loaded_image_->Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
    loaded_image_->SystemTable = system_table();
    loaded_image_->ImageDataType = EfiLoaderData;
    loaded_image_->ImageCodeType = EfiLoaderCode;
    add_protocol(image_handle(), EFI_LOADED_IMAGE_PROTOCOL_GUID, loaded_image_);
  }
  return loaded_image_;
}

void Firmware::set_load_options(const std::u16string& text) {
  EFI_LOADED_IMAGE_PROTOCOL* image = use_loaded_image();
  const size_t bytes = text.size() * sizeof(char16_t);
  // Empty text still gets a non-null pointer, with a size of 0.
  void* options = low_alloc(bytes == 0 ? 2 : bytes);
  std::memcpy(options, text.data(), bytes);
  image->LoadOptions = options;
  // The size is in bytes, not units: u"quiet" gives 10.
  image->LoadOptionsSize = static_cast<UINT32>(bytes);
}

EFI_STATUS Firmware::handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface) {
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const Protocol& p : protocols_) {
    if (p.handle == handle && efi_guid_equal(p.guid, *guid)) {
      *interface = p.interface;
      return EFI_SUCCESS;
    }
  }
  // A miss leaves the caller's pointer untouched, whereas locate_protocol sets it to null.
  return EFI_UNSUPPORTED;
}

EFI_STATUS Firmware::locate_protocol(const EFI_GUID* guid, VOID* registration, VOID** interface) {
  (void)registration;
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  for (const Protocol& p : protocols_) {
    if (efi_guid_equal(p.guid, *guid)) {
      *interface = p.interface;
      return EFI_SUCCESS;
    }
  }
  *interface = nullptr;
  return EFI_NOT_FOUND;
}

EFI_STATUS Firmware::install_configuration_table(const EFI_GUID* guid, VOID* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  EFI_SYSTEM_TABLE& st = tables_->system_table;
  EFI_CONFIGURATION_TABLE* entries = tables_->config_tables;
  const size_t capacity = sizeof tables_->config_tables / sizeof entries[0];
  // Entries that set_config_tables put elsewhere move into the room here.
  if (st.ConfigurationTable != entries) {
    if (st.NumberOfTableEntries > capacity) return EFI_OUT_OF_RESOURCES;
    for (size_t i = 0; i < st.NumberOfTableEntries; ++i) entries[i] = st.ConfigurationTable[i];
    st.ConfigurationTable = entries;
  }
  for (size_t i = 0; i < st.NumberOfTableEntries; ++i) {
    if (!efi_guid_equal(entries[i].VendorGuid, *guid)) continue;
    if (table != nullptr) {
      // Replacing needs no free slot, so it works on a full table too.
      entries[i].VendorTable = table;
    } else {
      // Closes the gap and keeps the order: removing B from A, B, C moves C to index 1 and leaves
      // a count of 2.
      for (size_t j = i + 1; j < st.NumberOfTableEntries; ++j) entries[j - 1] = entries[j];
      --st.NumberOfTableEntries;
    }
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  if (st.NumberOfTableEntries == capacity) return EFI_OUT_OF_RESOURCES;
  entries[st.NumberOfTableEntries++] = {*guid, table};
  return EFI_SUCCESS;
}

// Calls the service directly instead of through its slot, so forbids and fail rules do not apply,
// even after ExitBootServices.
void Firmware::add_config_table(const EFI_GUID& guid, void* table) { install_configuration_table(&guid, table); }

void* Firmware::config_table(const EFI_GUID& guid) const {
  const EFI_SYSTEM_TABLE& st = tables_->system_table;
  // Reads through the system table's pointer because set_config_tables may have put the entries
  // outside config_tables.
  for (size_t i = 0; i < st.NumberOfTableEntries; ++i)
    if (efi_guid_equal(st.ConfigurationTable[i].VendorGuid, guid)) return st.ConfigurationTable[i].VendorTable;
  return nullptr;
}

}  // namespace fake
