// Bare-metal decode check: runs decompress_payload on the carried payload,
// exactly as built for the image, and hands the decoded bytes to the host
// through semihosting.
//
// A decoding failure ends in halt_with_message, which spins; the script
// that runs QEMU treats a timeout as that failure.  Everything else ends
// the emulation with SYS_EXIT: status 0 only when the file was written.
#include <stddef.h>
#include <stdint.h>

#include "decompress.h"
#include "early_heap.h"

extern "C" {
// From the linker script.
extern uint8_t harness_heap_start[];
extern uint8_t harness_heap_end[];
extern uint8_t harness_output[];
extern uint8_t harness_ram_end[];
// From the payload object: the size word behind the XZ stream.
extern const uint8_t uncompressed_size_word[];

[[noreturn]] void harness_main();

// The link wraps early_alloc (--wrap=early_alloc) so that the decoder's
// requests pass through here and the highest cursor can be reported.
void* __real_early_alloc(int32_t size);
void* __wrap_early_alloc(int32_t size);
}

#include "../common/semihosting.h"

namespace {

using namespace semihosting;

void print(const char* text) { call(kSysWrite0, text); }

void print_number(uint32_t value) {
  char digits[11];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  print(p);
}

[[noreturn]] void fail(const char* why) {
  print("decode harness: ");
  print(why);
  print("\n");
  call(kSysExit, reinterpret_cast<const void*>(kExitFailure));
  for (;;) asm volatile("");
}

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

size_t length_of(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

uintptr_t heap_high_water;

}  // namespace

void* __wrap_early_alloc(int32_t size) {
  void* block = __real_early_alloc(size);
  if (block != nullptr && alloc_next > heap_high_water) heap_high_water = alloc_next;
  return block;
}

void harness_main() {
  // The host file to write is the semihosting command line.
  static char path[256];
  uintptr_t cmdline[2] = {reinterpret_cast<uintptr_t>(path), sizeof path};
  if (call(kSysGetCmdline, cmdline) != 0 || path[0] == '\0') fail("no output file given");

  const uint32_t size = read_le32(uncompressed_size_word);
  if (size > uintptr_t(harness_ram_end) - uintptr_t(harness_output)) fail("the size word exceeds the RAM behind the harness");

  decompress_payload(harness_output, uintptr_t(harness_heap_start), uintptr_t(harness_heap_end));

  print("decode harness: decoded ");
  print_number(size);
  print(" bytes, peak heap use ");
  print_number(heap_high_water != 0 ? heap_high_water - uintptr_t(harness_heap_start) : 0);
  print(" of ");
  print_number(harness_heap_end - harness_heap_start);
  print(" bytes\n");
  if (alloc_count != 0 || alloc_next != uintptr_t(harness_heap_start)) fail("the heap is not empty after decoding");

  const uintptr_t open_args[3] = {reinterpret_cast<uintptr_t>(path), kOpenModeWb, length_of(path)};
  const uintptr_t handle = call(kSysOpen, open_args);
  if (handle == uintptr_t(-1)) fail("cannot open the output file");
  const uintptr_t write_args[3] = {handle, reinterpret_cast<uintptr_t>(harness_output), size};
  if (call(kSysWrite, write_args) != 0) fail("cannot write the output file");
  if (call(kSysClose, &handle) != 0) fail("cannot close the output file");

  call(kSysExit, reinterpret_cast<const void*>(kExitSuccess));
  fail("SYS_EXIT returned");
}
