// Cache check harness: runs the cache and MMU routines of the boot image on
// one emulated processor and checks what they did.
//
//   caches_clean_range with caches_deferred set: nothing but the barriers
//     and the instruction cache; the section table area stays untouched
//   caches_enable (kernel load address = RAM start + 0x8000): SCTLR bits,
//     TTBR0, DACR, TTBCR or the protection-region registers as the family
//     sets them; the whole section table (window, 0xC12 outside it, the
//     image from its start to its heap end, the two sections of the
//     running code); nothing written around the table or on the stack
//   with the MMU on: code and data work (identity map)
//   caches_clean_range over a written pattern, then caches_disable: M and
//     C clear, I as it was; the pattern still there
//   around every call: r4, r5, r7, r8, sp, SPSR, mode and masks preserved,
//     and r6 except across caches_enable
//
// With "table-edges" on the semihosting command line (virt, 3 GiB of RAM)
// it builds section tables only, for kernel load addresses whose window
// ends at or passes the top of the address space, and from a copy of the
// table builder in the last MiB.
//
// With "dirty" (ARMv7 processors) the routines start from the state a boot
// loader or firmware may leave rather than QEMU's reset state: SCTLR with
// CP15BEN clear and A and TRE set, TTBCR with EAE, PD0, PD1 and N set (as
// far as the processor keeps them).  Started in HYP mode (virt with
// virtualization=on), it runs what the image runs in HYP mode when a UEFI
// firmware leaves the HYP MMU on: the clean and the disable, under an
// identity-mapped HYP MMU with the caches on and HSCTLR.CP15BEN clear.
// They must leave HSCTLR.CP15BEN set (their CP15 barriers need it) and
// the HYP MMU and caches as they were, and turn off only SCTLR's M and C.
//
// Output lines start with "cache check: "; the run ends with SYS_EXIT,
// ADP_Stopped_ApplicationExit (QEMU exits 0) only when every check passed.
// Built for ARMv4, position independent without a GOT.
#include <stddef.h>
#include <stdint.h>

#include "arm_sysregs.h"
#include "cache_call.h"

struct Regs {
  uint32_t r0, r1, r4, r5, r6, r7, r8, sp, spsr, cpsr;
};
struct CacheCall {
  uint32_t routine;
  Regs in;
  Regs out;
  uint32_t host_sp;
};
static_assert(offsetof(Regs, r0) == REGS_R0 && offsetof(Regs, r1) == REGS_R1);
static_assert(offsetof(Regs, r4) == REGS_R4 && offsetof(Regs, r8) == REGS_R8);
static_assert(offsetof(Regs, r5) == REGS_R5 && offsetof(Regs, r6) == REGS_R6);
static_assert(offsetof(Regs, r7) == REGS_R7 && offsetof(Regs, sp) == REGS_SP);
static_assert(offsetof(Regs, spsr) == REGS_SPSR && offsetof(Regs, cpsr) == REGS_CPSR);
static_assert(sizeof(Regs) == REGS_SIZE);
static_assert(offsetof(CacheCall, routine) == CALL_ROUTINE && offsetof(CacheCall, in) == CALL_IN);
static_assert(offsetof(CacheCall, out) == CALL_OUT && offsetof(CacheCall, host_sp) == CALL_HOST_SP);
static_assert(sizeof(CacheCall) == CALL_SIZE);

// Everything is internal to the binary: hidden, so that -fpie reaches it
// from the program counter rather than through a GOT.
#pragma GCC visibility push(hidden)
extern "C" {
void cache_call(CacheCall* call);
// HYP mode: an identity map through HTTBR with the HYP MMU, data and
// instruction caches on and HSCTLR.CP15BEN clear (cache_check_start.S).
void hyp_mmu_on_for_check(uint32_t table);
void caches_enable();
void caches_disable();
void caches_clean_range();
void flat_section_table_build();
void mmu_enable_common();  // follows flat_section_table_build: its end
// The image range the section table maps cacheable.  The linker script puts
// these stand-ins 320 and 336 MiB above the harness, beyond the 256 MiB
// window, so that the table shows the range apart from the window.
extern const uint8_t image_start[];
extern const uint8_t early_heap_end[];
[[noreturn]] void cache_check_main(uint32_t load);
// For the compiler's zero-initialisation and copies of records.
void* memset(void* dest, int value, size_t size);
void* memcpy(void* dest, const void* src, size_t size);
}
#pragma GCC visibility pop

void* memset(void* dest, int value, size_t size) {
  auto* p = static_cast<uint8_t*>(dest);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(value);
  return dest;
}

void* memcpy(void* dest, const void* src, size_t size) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < size; ++i) d[i] = s[i];
  return dest;
}

#include "../../common/semihosting.h"

namespace {

// --- Output --------------------------------------------------------------------

using namespace semihosting;

// One output line, built up and written at once.
struct Line {
  char text[160];
  size_t length = 0;

  Line& operator<<(const char* s) {
    while (*s != '\0' && length + 2 < sizeof text) text[length++] = *s++;
    return *this;
  }
  Line& hex(uint32_t value) {
    *this << "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
      if (length + 2 < sizeof text) text[length++] = "0123456789abcdef"[(value >> shift) & 0xF];
    }
    return *this;
  }
  void emit() {
    text[length++] = '\n';
    text[length] = '\0';
    call(kSysWrite0, text);
  }
};

Line line() { return Line() << "cache check: "; }

int failures = 0;

void fail(const char* what) {
  ++failures;
  Line l = line();
  (l << "FAIL " << what).emit();
}

void expect_eq(const char* what, uint32_t got, uint32_t want) {
  if (got == want) return;
  ++failures;
  Line l = line();
  (l << "FAIL " << what << ": got ").hex(got) << " want ";
  l.hex(want).emit();
}

void expect_bits(const char* what, uint32_t value, uint32_t set, uint32_t clear) {
  expect_eq(what, value & (set | clear), set);
}

[[noreturn]] void finish() {
  Line l = line();
  if (failures == 0) {
    (l << "PASS").emit();
    call(kSysExit, reinterpret_cast<const void*>(kExitSuccess));
  } else {
    (l << "FAIL, checks failed: ").hex(uint32_t(failures)).emit();
    call(kSysExit, reinterpret_cast<const void*>(kExitFailure));
  }
  for (;;) asm volatile("");
}

bool command_line_ends_with(const char* word) {
  static char buffer[256];
  // The address taken at run time: an initialised record would hold it
  // as an absolute word.
  uintptr_t address = reinterpret_cast<uintptr_t>(buffer);
  asm("" : "+r"(address));
  uintptr_t block[2] = {address, sizeof buffer - 1};
  if (call(kSysGetCmdline, block) != 0) return false;
  size_t n = 0, w = 0;
  while (buffer[n] != '\0') ++n;
  while (word[w] != '\0') ++w;
  if (n < w || (n > w && buffer[n - w - 1] != ' ')) return false;
  for (size_t i = 0; i < w; ++i) {
    if (buffer[n - w + i] != word[i]) return false;
  }
  return true;
}

// --- The processors QEMU has ------------------------------------------------------

enum class Family : uint8_t {
  mmu_v4,  // caches_on_mmu_v4 / caches_off_mmu_v4 (ARM9, XScale, StrongARM, ...)
  mmu_v6,  // caches_on_v6 / caches_off_mmu_v4 (ARM1136)
  v7,      // caches_on_v7 / caches_off_v7 (ARMv7, ARM1176, ARM11 MPCore)
  mpu_v4,  // caches_on_mpu_v4 / caches_off_mpu_v4 (ARM946E-S in the ARM940T row)
};

struct Cpu {
  uint32_t midr;
  Family family;
};

constexpr Cpu kCpus[] = {
    {0x41069265, Family::mmu_v4},  // arm926
    {0x41059461, Family::mpu_v4},  // arm946
    {0x4106a262, Family::mmu_v4},  // arm1026
    {0x54029252, Family::mmu_v4},  // ti925t
    {0x69054110, Family::mmu_v4},  // pxa270
    {0x6901b119, Family::mmu_v4},  // sa1110
    {0x4117b363, Family::mmu_v6},  // arm1136
    {0x410fb767, Family::v7},      // arm1176
    {0x410fb022, Family::v7},      // arm11mpcore
    {0x410fc080, Family::v7},      // cortex-a8
    {0x410fc090, Family::v7},      // cortex-a9
    {0x410fc075, Family::v7},      // cortex-a7
    {0x414fc0f0, Family::v7},      // cortex-a15
    {0x411fc153, Family::v7},      // cortex-r5: no VMSA
};

// The running address of a routine or symbol, as a number the compiler
// cannot fold into an initialised record (which would need an absolute
// relocation).
template <typename T>
uint32_t address_of(T* p) {
  uint32_t value = reinterpret_cast<uint32_t>(p);
  asm("" : "+r"(value));
  return value;
}

// --- The section table's expected content -------------------------------------------

struct TableLayout {
  uint32_t table;        // where it lies
  uint32_t attr;         // cacheable attribute value, 0x1E or 0x0E
  uint32_t code;         // running address of the table builder
  uint32_t image_start;  // running image start and heap end
  uint32_t image_end;
};

uint32_t expected_entry(uint32_t i, const TableLayout& t) {
  const uint32_t base = i << 20;
  const uint32_t window = t.table & ~0x3FFFFu;
  const uint32_t window_end = window + 0x10000000;  // 32-bit: wraps to an empty window
  const uint32_t code = t.code >> 20;
  const uint32_t first = t.image_start >> 20;
  const uint32_t last = (t.image_end - 1) >> 20;
  const bool cacheable = (base >= window && base < window_end) || (i >= first && i <= last) ||
                         i == code || (code < 4095 && i == code + 1);
  return base | (cacheable ? 0xC02 | t.attr : 0xC12);
}

volatile uint32_t* entries(uint32_t table) { return reinterpret_cast<volatile uint32_t*>(table); }

// Compares all 4096 entries; reports the first few that differ.
void check_table(const char* what, const TableLayout& t) {
  int wrong = 0;
  for (uint32_t i = 0; i < 4096; ++i) {
    const uint32_t want = expected_entry(i, t);
    const uint32_t got = entries(t.table)[i];
    if (got == want) continue;
    if (++wrong <= 4) expect_eq(what, got, want);
  }
  if (wrong > 4) {
    ++failures;
    Line l = line();
    (l << "FAIL " << what << ": entries wrong in all: ").hex(uint32_t(wrong)).emit();
  }
}

constexpr uint32_t kSentinel = 0xA5A5A5A5;
constexpr uint32_t kUnwritten = 0xDEADBEEF;
constexpr uint32_t kSentinelWords = 16;

// The table area filled with kUnwritten, and kSentinelWords words of
// kSentinel right below and right above it.
void prepare_table_area(uint32_t table) {
  volatile uint32_t* p = entries(table);
  for (uint32_t i = 0; i < kSentinelWords; ++i) p[-1 - int32_t(i)] = kSentinel;
  for (uint32_t i = 0; i < 4096; ++i) p[i] = kUnwritten;
  for (uint32_t i = 0; i < kSentinelWords; ++i) p[4096 + i] = kSentinel;
}

void check_sentinels(const char* what, uint32_t table) {
  volatile uint32_t* p = entries(table);
  for (uint32_t i = 0; i < kSentinelWords; ++i) {
    expect_eq(what, p[-1 - int32_t(i)], kSentinel);
    expect_eq(what, p[4096 + i], kSentinel);
  }
}

bool table_untouched(uint32_t table) {
  for (uint32_t i = 0; i < 4096; ++i) {
    if (entries(table)[i] != kUnwritten) return false;
  }
  return true;
}

// --- Calls under the register contract --------------------------------------------------

// The stack pointer the routines get points into this guard area; a
// routine that used the stack would change it.
alignas(8) uint32_t stack_guard[128];
constexpr uint32_t kGuard = 0x6B6B6B6B;

constexpr uint32_t kSpsrPattern = 0xA00001D1;

CacheCall make_call(void (*routine)(), uint32_t r4) {
  CacheCall c{};
  c.routine = address_of(routine);
  c.in.r0 = 0x10101010;
  c.in.r1 = 0x11111111;
  c.in.r4 = r4;
  c.in.r5 = 0x55555555;
  c.in.r6 = 0x66666666;
  c.in.r7 = 0x77777777;
  c.in.r8 = 0x88888888;
  c.in.sp = reinterpret_cast<uint32_t>(&stack_guard[64]);
  c.in.spsr = kSpsrPattern;
  return c;
}

// Runs the call and checks what the contract preserves.
void run(const char* what, CacheCall& c, bool preserves_r6) {
  for (uint32_t& word : stack_guard) word = kGuard;
  cache_call(&c);
  Line l = line();
  (l << what).emit();
  expect_eq("r4 preserved", c.out.r4, c.in.r4);
  expect_eq("r5 preserved", c.out.r5, c.in.r5);
  if (preserves_r6) expect_eq("r6 preserved", c.out.r6, c.in.r6);
  expect_eq("r7 preserved", c.out.r7, c.in.r7);
  expect_eq("r8 preserved", c.out.r8, c.in.r8);
  expect_eq("sp preserved", c.out.sp, c.in.sp);
  expect_eq("SPSR preserved", c.out.spsr, c.in.spsr);
  expect_eq("mode and masks preserved", c.out.cpsr & 0x1FF, c.in.cpsr & 0x1FF);
  for (uint32_t word : stack_guard) {
    if (word != kGuard) {
      fail("the stack was written");
      break;
    }
  }
}

// --- One enable, clean, disable cycle ---------------------------------------------

constexpr uint32_t kM = 1u << 0, kA = 1u << 1, kC = 1u << 2, kW = 1u << 3;
constexpr uint32_t kI = 1u << 12, kTre = 1u << 28, kU = 1u << 22;

uint32_t pattern_buffer[256];

[[gnu::noinline]] uint32_t mix(uint32_t value) {
  asm volatile("" : "+r"(value));
  return value * 33 + 7;
}

void check_enabled(Family family, uint32_t table, uint32_t sctlr) {
  switch (family) {
    case Family::mmu_v4:
    case Family::mmu_v6:
      expect_bits("SCTLR after enable", sctlr, 0x503D, family == Family::mmu_v6 ? kA : 0);
      if (family == Family::mmu_v6) expect_bits("SCTLR U after enable", sctlr, kU, 0);
      expect_eq("TTBR0", read_ttbr0(), table);
      expect_eq("DACR", read_dacr(), 0xFFFFFFFF);
      break;
    case Family::v7:
      if ((read_id_mmfr0() & 0xF) == 0) {
        expect_bits("SCTLR after enable (no VMSA)", sctlr, 0x40503C, kM | kA | kTre);
        break;
      }
      expect_bits("SCTLR after enable", sctlr, 0x40503D, kA | kTre);
      expect_eq("TTBR0", read_ttbr0(), table);
      expect_eq("DACR", read_dacr(), 0xFFFFFFFD);
      expect_bits("TTBCR EAE, PD0, N", read_ttbcr(), 0, 0x80000017);
      break;
    case Family::mpu_v4:
      // QEMU's ARM946E-S keeps SCTLR.M at zero (it ignores the write), so
      // only the cache, write-buffer and bit-5 settings can be seen here.
      expect_bits("SCTLR after enable", sctlr, 0x102C, 0);
      expect_eq("region 7, data side", read_mpu_region7_d(), 0x3F);
      expect_eq("region 7, instruction side", read_mpu_region7_i(), 0x3F);
      expect_eq("data cacheable bits", read_mpu_dcacheable(), 0x80);
      expect_eq("instruction cacheable bits", read_mpu_icacheable(), 0x80);
      expect_eq("bufferable bits", read_mpu_bufferable(), 0x80);
      expect_eq("data access permissions", read_mpu_data_ap(), 0xC000);
      expect_eq("instruction access permissions", read_mpu_insn_ap(), 0xC000);
      break;
  }
}

bool has_section_table(Family family) {
  return family == Family::mmu_v4 || family == Family::mmu_v6 ||
         (family == Family::v7 && (read_id_mmfr0() & 0xF) != 0);
}

void enable_clean_disable(Family family, uint32_t ram) {
  const uint32_t kernel = ram + 0x8000;
  const uint32_t table = ram + 0x4000;
  prepare_table_area(table);
  const uint32_t sctlr_before = read_sctlr();

  CacheCall c = make_call(caches_clean_range, kernel | 1);
  c.in.r0 = reinterpret_cast<uint32_t>(pattern_buffer);
  c.in.r1 = c.in.r0 + sizeof pattern_buffer;
  run("caches_clean_range, caches_deferred set", c, true);
  // Only the ARMv7 clean writes SCTLR then: it sets CP15BEN for its barriers.
  expect_eq("SCTLR after a deferred clean", read_sctlr(),
            family == Family::v7 ? sctlr_before | 0x20 : sctlr_before);
  if (!table_untouched(table)) fail("a deferred clean wrote the table area");

  c = make_call(caches_enable, kernel);
  run("caches_enable", c, false);
  const uint32_t sctlr_on = read_sctlr();
  {
    Line l = line();
    (l << "SCTLR before ").hex(sctlr_before) << " after enable ";
    l.hex(sctlr_on).emit();
  }
  check_enabled(family, table, sctlr_on);
  check_sentinels("memory beside the table", table);
  if (has_section_table(family)) {
    const TableLayout t{table, family == Family::v7 ? 0x0Eu : 0x1Eu,
                        address_of(flat_section_table_build),
                        address_of(image_start), address_of(early_heap_end)};
    check_table("section table", t);
    // The parts named, against literal values.
    const uint32_t cached = 0xC02 | t.attr;
    volatile uint32_t* e = entries(table);
    const uint32_t w = ram >> 20;
    expect_eq("window: first section", e[w], ram | cached);
    expect_eq("window: last section", e[w + 255], (ram + 0x0FF00000) | cached);
    expect_eq("outside the window", e[w + 256], (ram + 0x10000000) | 0xC12);
    const uint32_t first = t.image_start >> 20, last = (t.image_end - 1) >> 20;
    expect_eq("image range: first section", e[first], (first << 20) | cached);
    expect_eq("image range: last section", e[last], (last << 20) | cached);
    expect_eq("after the image range", e[last + 1], ((last + 1) << 20) | 0xC12);
    const uint32_t code = t.code >> 20;
    expect_eq("running code section", e[code], (code << 20) | cached);
    expect_eq("running code, next section", e[code + 1], ((code + 1) << 20) | cached);
  } else if (!table_untouched(table)) {
    fail("no MMU, but the table area was written");
  }

  // With the MMU on: the identity map keeps code and data where they were.
  for (uint32_t i = 0; i < 256; ++i) pattern_buffer[i] = mix(i) ^ ram;
  uint32_t (*volatile indirect)(uint32_t) = mix;
  for (uint32_t i = 0; i < 256; ++i) {
    if (pattern_buffer[i] != (indirect(i) ^ ram)) {
      fail("data read back wrong with the MMU on");
      break;
    }
  }

  c = make_call(caches_clean_range, kernel);
  c.in.r0 = reinterpret_cast<uint32_t>(pattern_buffer);
  c.in.r1 = c.in.r0 + sizeof pattern_buffer;
  run("caches_clean_range", c, true);

  c = make_call(caches_disable, kernel);
  run("caches_disable", c, true);
  const uint32_t sctlr_off = read_sctlr();
  {
    Line l = line();
    (l << "SCTLR after disable ").hex(sctlr_off).emit();
  }
  expect_bits("SCTLR M, C after disable", sctlr_off, 0, kM | kC);
  if (family != Family::v7) expect_bits("SCTLR W after disable", sctlr_off, 0, kW);
  expect_eq("SCTLR I after disable", sctlr_off & kI, sctlr_on & kI);
  for (uint32_t i = 0; i < 256; ++i) {
    if (pattern_buffer[i] != (mix(i) ^ ram)) {
      fail("pattern lost after clean and disable");
      break;
    }
  }
}

// --- Section tables at the edges of the address space -------------------------------

void build_table(const char* what, void (*builder)(), uint32_t kernel, const TableLayout& t) {
  prepare_table_area(t.table);
  CacheCall c = make_call(builder, kernel);
  c.in.r1 = t.attr;
  run(what, c, true);
  expect_eq("table address returned", c.out.r0, t.table);
  check_table(what, t);
  check_sentinels("memory beside the table", t.table);
}

void table_edges() {
  const uint32_t code = address_of(flat_section_table_build);
  const uint32_t start = address_of(image_start);
  const uint32_t end = address_of(early_heap_end);

  // Window 0x80000000-0x8FFFFFFF.
  TableLayout t{0x80004000, 0x0E, code, start, end};
  build_table("table for kernel 0x80008000", flat_section_table_build, 0x80008000, t);
  expect_eq("0x80000000 cacheable", entries(t.table)[0x800], 0x80000C0E);
  expect_eq("0x8FF00000 cacheable", entries(t.table)[0x8FF], 0x8FF00C0E);
  expect_eq("0x90000000 uncacheable", entries(t.table)[0x900], 0x90000C12);
  expect_eq("0x7FF00000 uncacheable", entries(t.table)[0x7FF], 0x7FF00C12);

  // W + 256 MiB wraps: no window at all.
  t.table = 0xF0004000;
  build_table("table for kernel 0xF0008000", flat_section_table_build, 0xF0008000, t);
  for (uint32_t i = 0xF00; i < 0x1000; ++i) {
    if (entries(t.table)[i] != ((i << 20) | 0xC12)) {
      expect_eq("top 256 MiB uncacheable", entries(t.table)[i], (i << 20) | 0xC12);
      break;
    }
  }

  // The builder run from a copy in the last MiB: its section is the last
  // one, which has no next one to map; the entry after it would lie past
  // the table (or, wrapped, over entry 0).  The copy computes the image
  // range relative to itself.
  const uint32_t copy = 0xFFF80000;
  const uint32_t size = address_of(mmu_enable_common) - code;
  for (uint32_t i = 0; i < size; i += 4) {
    *reinterpret_cast<volatile uint32_t*>(copy + i) = *reinterpret_cast<const volatile uint32_t*>(code + i);
  }
  t = TableLayout{0x80004000, 0x0E, copy, copy - (code - start), copy - (code - start) + (end - start)};
  build_table("table built from the last MiB", reinterpret_cast<void (*)()>(copy), 0x80008000, t);
  expect_eq("last section cacheable", entries(t.table)[0xFFF], 0xFFF00C0E);
}

// --- From a dirty state ------------------------------------------------------------

constexpr uint32_t kCp15ben = 1u << 5;
constexpr uint32_t kModeHyp = 0x1A;

uint32_t read_cpsr() {
  uint32_t value;
  asm volatile("mrs %0, cpsr" : "=r"(value));
  return value;
}

// SCTLR with CP15BEN clear and A and TRE set; TTBCR with EAE, PD1, PD0 and
// N = 7.  Processors keep what they implement (QEMU's LPAE processors
// drop PD0 and PD1, the others EAE and, without the security extensions,
// PD0 and PD1 too), so some of EAE, PD0 and N must stay.
void make_pl1_dirty() {
  write_sctlr((read_sctlr() & ~kCp15ben) | kA | kTre);
  write_ttbcr(read_ttbcr() | 0x80000037);
  const uint32_t sctlr = read_sctlr(), ttbcr = read_ttbcr();
  Line l = line();
  (l << "dirty: SCTLR ").hex(sctlr) << " TTBCR ";
  l.hex(ttbcr).emit();
  expect_bits("dirty SCTLR", sctlr, kA | kTre, kCp15ben);
  if ((ttbcr & 0x80000017) == 0) fail("dirty TTBCR: none of EAE, PD0, N kept");
}

// In HYP mode with the HYP MMU on: the clean (deferred and not) and the
// disable, as the UEFI hand-over and the common tail run them there.
void hyp_clean_disable(uint32_t ram) {
  alignas(32) static uint64_t hyp_table[4];
  make_pl1_dirty();
  hyp_mmu_on_for_check(reinterpret_cast<uint32_t>(hyp_table));
  const uint32_t hyp_on = read_hsctlr();
  {
    Line l = line();
    (l << "HSCTLR with the HYP MMU on ").hex(hyp_on).emit();
  }
  expect_bits("HSCTLR as the firmware left it", hyp_on, kM | kC | kI, kCp15ben);
  for (uint32_t i = 0; i < 256; ++i) pattern_buffer[i] = mix(i) ^ ram;

  const uint32_t kernel = ram + 0x8000;
  struct Step {
    const char* what;
    void (*routine)();
    uint32_t r4;
  };
  const Step steps[] = {
      {"HYP: caches_clean_range, caches_deferred set", caches_clean_range, kernel | 1},
      {"HYP: caches_clean_range", caches_clean_range, kernel},
      {"HYP: caches_disable", caches_disable, kernel},
  };
  for (const Step& step : steps) {
    // Each from CP15BEN clear: none may rely on an earlier one.
    write_hsctlr(hyp_on);
    CacheCall c = make_call(step.routine, step.r4);
    c.in.r0 = reinterpret_cast<uint32_t>(pattern_buffer);
    c.in.r1 = c.in.r0 + sizeof pattern_buffer;
    run(step.what, c, true);
    expect_eq("HSCTLR: CP15BEN set, the rest kept", read_hsctlr(), hyp_on | kCp15ben);
  }
  expect_bits("SCTLR M, C after disable in HYP mode", read_sctlr(), 0, kM | kC);
  for (uint32_t i = 0; i < 256; ++i) {
    if (pattern_buffer[i] != (mix(i) ^ ram)) {
      fail("pattern lost after clean and disable in HYP mode");
      break;
    }
  }
}

}  // namespace

void cache_check_main(uint32_t load) {
  const uint32_t midr = read_midr();
  const uint32_t ram = load & 0xF8000000;
  {
    Line l = line();
    (l << "midr=").hex(midr) << " load=";
    l.hex(load).emit();
  }
  const Cpu* cpu = nullptr;
  for (const Cpu& c : kCpus) {
    if (c.midr == midr) cpu = &c;
  }
  if (cpu == nullptr) {
    fail("a processor this check does not know");
    finish();
  }
  const bool dirty = command_line_ends_with("dirty");
  if (dirty && cpu->family != Family::v7) {
    fail("the dirty state is for ARMv7 processors");
  } else if ((read_cpsr() & 0x1F) == kModeHyp) {
    if (dirty) {
      hyp_clean_disable(ram);
    } else {
      fail("started in HYP mode: only the dirty check runs there");
    }
  } else if (command_line_ends_with("table-edges")) {
    table_edges();
  } else {
    if (dirty) make_pl1_dirty();
    enable_clean_disable(cpu->family, ram);
  }
  finish();
}
