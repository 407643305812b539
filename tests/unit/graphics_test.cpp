// Graphics output on the fake firmware's graphics handles: the bit counts of
// the colour masks, the record's bytes, which output is chosen, each kind
// of "video=efifb:" request with its messages, the mode listing and the
// key wait, and what the set-up returns and frees when a service fails.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fake_firmware/fake_firmware.h"
#include "fake_firmware/fake_graphics.h"
#include "graphics.h"
#include "stub.h"

namespace {

using fake::bgr;
using fake::bitmask;
using fake::blt_only;
using fake::GopDevice;
using fake::GopMode;
using fake::rgb;
using fake::Service;

// Differs from the statuses the set-up and the key wait are expected to return by themselves below
// (EFI_NOT_FOUND, EFI_BUFFER_TOO_SMALL, EFI_UNSUPPORTED, EFI_TIMEOUT), so a row that expects it
// shows the failing service's own status coming through.
constexpr EFI_STATUS injected = EFI_DEVICE_ERROR;

// --- Bit counts -------------------------------------------------------------

TEST(GraphicsBits, ModeBitsAndMaskFields) {
  struct Case {
    EFI_GRAPHICS_PIXEL_FORMAT format;
    EFI_PIXEL_BITMASK masks;
    uint8_t bits;
  };
  // For PixelBitMask the expected number is the span from the lowest to the highest set bit of the
  // four masks put together. 0xf800, 0x03e0 and 0x001f join to 0xfbff, bits 0 to 15, so 16
  // although 15 bits are set. The reserved mask counts too: it is what lifts the last 8-8-8 row
  // from 24 to 32. With no bit set there is no span and the answer is 0.
  const Case modes[] = {
      {PixelRedGreenBlueReserved8BitPerColor, {1, 2, 4, 8}, 32},  // masks ignored
      {PixelBlueGreenRedReserved8BitPerColor, {}, 32},
      {PixelBltOnly, {}, 32},
      {PixelBitMask, {0xf800, 0x07e0, 0x001f, 0}, 16},
      {PixelBitMask, {0xf800, 0x03e0, 0x001f, 0}, 16},  // a gap: the span still counts it
      {PixelBitMask, {0xff0000, 0x00ff00, 0x0000ff, 0}, 24},
      {PixelBitMask, {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000}, 32},
      {PixelBitMask, {0x0f00, 0x00f0, 0, 0}, 8},  // from bit 4 to bit 11
      {PixelBitMask, {}, 0},
  };
  for (const Case& c : modes) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " red " << std::hex << c.masks.RedMask);
    EXPECT_EQ(mode_bits_per_pixel(c.format, c.masks), c.bits);
  }

  struct Mask {
    uint32_t mask;
    uint8_t position, size;
  };
  // The position is the lowest set bit and the size runs up to the highest one: 0x07e0 has bits 5
  // to 10, giving 5 and 6. For 0x8001 the ends are bits 0 and 15, giving size 16. Mask 0 has no
  // lowest bit and must give 0 and 0.
  const Mask masks[] = {
      {0, 0, 0},      {0xf800, 11, 5},      {0x07e0, 5, 6},        {0x001f, 0, 5},
      {0x8001, 0, 16} /* clear bits inside count */, {0x80000000, 31, 1}, {0xffffffff, 0, 32},
  };
  for (const Mask& m : masks) {
    SCOPED_TRACE(testing::Message() << std::hex << m.mask);
    // Filled with a value no row expects, so a call that leaves an output unwritten, most likely
    // for mask 0, fails the comparison.
    uint8_t position = 0xaa, size = 0xaa;
    mask_shift_and_width(m.mask, &position, &size);
    EXPECT_EQ(position, m.position);
    EXPECT_EQ(size, m.size);
  }
}

// --- Running the set-up ---------------------------------------------------------

class GraphicsTest : public testing::Test {
 protected:
  // The request and the log level are globals that outlive a test, and several tests set them
  // without putting them back. Resetting before and after keeps one test's request from steering
  // the next one.
  GraphicsTest() { reset(); }
  ~GraphicsTest() override { reset(); }
  static void reset() {
    graphics_mode_request = {};
    stub_log_level = 7;
  }

  // Creates the record, probes the handle buffer's size as the boot
  // sequence does, and runs the set-up; calls are counted from the set-up.
  EFI_STATUS run() {
    record = create_framebuffer_info();
    EXPECT_NE(record, nullptr);
    UINTN size = 0;
    // A null buffer with size 0 makes the firmware report the bytes needed, so
    // EFI_BUFFER_TOO_SMALL is the good answer here. A test therefore adds its outputs before it
    // calls run().
    EXPECT_EQ(fw.boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size,
                                               nullptr),
              EFI_BUFFER_TOO_SMALL);
    fw.clear_calls();
    // Counted after the record is created, so what that call allocated belongs to the baseline and
    // is not taken for a leak of the set-up.
    pool_before = fw.pool_blocks().size();
    return setup_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
  }

  // The set-up frees its handle buffer and every mode description.
  void expect_nothing_left() const { EXPECT_EQ(fw.pool_blocks().size(), pool_before); }

  // The field is little-endian: 800 is 0x0320, stored as 0x20 at 0x12 and 0x03 at 0x13. The shift
  // binds tighter than the OR, so no inner parentheses are needed.
  uint16_t width_in_record() const { return static_cast<uint16_t>(record->bytes[0x12] | record->bytes[0x13] << 8); }

  // Must stay declared before gfx, which is built on it: members are constructed in this order and
  // destroyed in the reverse one. Tests that loop over cases declare a local pair of the same
  // names, which hides these two, so that handles, call counts and console text start anew for
  // each case.
  fake::Firmware fw;
  fake::Graphics gfx{fw};
  framebuffer_info_record* record = nullptr;
  size_t pool_before = 0;
};

// --- The record -------------------------------------------------------------------

// The record as the kernel reads it, field by field at the offsets it uses.
struct Expected {
  uint16_t width, height, depth;
  // The frame buffer's address is split: the low 32 bits go here and the high 32 bits in
  // base_high. 0x123456000 becomes 0x23456000 and 1.
  uint32_t base_low, size;
  uint16_t line_length;
  std::array<uint8_t, 8> colours;  // size and position of red, green, blue, reserved
  uint32_t flags, base_high;

  // Bytes that no put() below covers stay 0, and the test compares all 64, so a stray write by the
  // set-up anywhere in the record is caught as well.
  std::array<uint8_t, 64> bytes() const {
    std::array<uint8_t, 64> b{};
    // Stores the value low byte first, whatever the host's byte order: put(0x12, 2, 1024) writes
    // 0x00 at 0x12 and 0x04 at 0x13. Bits above the given width are dropped.
    auto put = [&](unsigned offset, unsigned width, uint32_t value) {
      for (unsigned i = 0; i < width; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0x0f, 1, 0x70);
    put(0x12, 2, width);
    put(0x14, 2, height);
    put(0x16, 2, depth);
    put(0x18, 4, base_low);
    put(0x1c, 4, size);
    put(0x24, 2, line_length);
    for (unsigned i = 0; i < 8; ++i) b[0x26 + i] = colours[i];
    put(0x32, 2, 1);
    // In the cases below the flags are 1 when the address fits in 32 bits and 3 when its high half
    // is not 0, even if the low half is, as at exactly 4 GiB.
    put(0x36, 4, flags);
    put(0x3a, 4, base_high);
    return b;
  }
};

TEST_F(GraphicsTest, RecordBytes) {
  struct Case {
    const char* name;
    GopMode mode;
    uint64_t base;
    Expected expected;
  };
  // Pairs of size and position: red is 8 bits at bit 0, green at 8, blue at 16, reserved at 24.
  // The bgr set differs only in the positions of red and blue.
  const std::array<uint8_t, 8> rgb_colours = {8, 0, 8, 8, 8, 16, 8, 24};
  const std::array<uint8_t, 8> bgr_colours = {8, 16, 8, 8, 8, 0, 8, 24};
  // Changes the scan line alone, so the visible width and the line length part ways: 1088 pixels
  // of 4 bytes give 4352 bytes per line while the width stays 1024.
  auto with_stride = [](GopMode m, UINT32 stride) {
    m.pixels_per_line = stride;
    return m;
  };
  // Depth and pixel size come from different sums. Depth adds the sizes of the masks: 5+5+5 is 15.
  // The bytes per pixel follow the highest bit used: for masks in the top three bytes that is bit
  // 31, so 4 bytes, although both the depth and the span of the bits are 24. In the last row 70000
  // * 4 is 280000, of which the low 16 bits are 17856, and three such lines make a size of 53568.
  const Case cases[] = {
      {"rgb 1024x768", rgb(1024, 768), 0x80000000,
       {1024, 768, 32, 0x80000000, 4096u * 768, 4096, rgb_colours, 1, 0}},
      {"bgr with a longer scan line, frame buffer above 4 GiB", with_stride(bgr(1024, 768), 1088), 0x123456000,
       {1024, 768, 32, 0x23456000, 4352u * 768, 4352, bgr_colours, 3, 1}},
      {"frame buffer at exactly 4 GiB", rgb(640, 480), 0x100000000,
       {640, 480, 32, 0, 2560u * 480, 2560, rgb_colours, 3, 1}},
      {"bit mask 5-6-5", bitmask(800, 600, 0xf800, 0x07e0, 0x001f, 0), 0x40000000,
       {800, 600, 16, 0x40000000, 1600u * 600, 1600, {5, 11, 6, 5, 5, 0, 0, 0}, 1, 0}},
      // 15 bits of colour in 16-bit pixels: the depth is 15, a pixel 2 bytes.
      {"bit mask 5-5-5 with a gap", bitmask(800, 600, 0xf800, 0x03e0, 0x001f, 0), 0x40000000,
       {800, 600, 15, 0x40000000, 1600u * 600, 1600, {5, 11, 5, 5, 5, 0, 0, 0}, 1, 0}},
      {"bit mask 8-8-8 in 3-byte pixels", bitmask(640, 480, 0xff0000, 0x00ff00, 0x0000ff, 0), 0x40000000,
       {640, 480, 24, 0x40000000, 1920u * 480, 1920, {8, 16, 8, 8, 8, 0, 0, 0}, 1, 0}},
      // The low byte left out of every mask: still 4-byte pixels.
      {"bit mask 8-8-8 in the top three bytes", bitmask(640, 480, 0xff000000, 0x00ff0000, 0x0000ff00, 0), 0x40000000,
       {640, 480, 24, 0x40000000, 2560u * 480, 2560, {8, 24, 8, 16, 8, 8, 0, 0}, 1, 0}},
      {"bit mask 8-8-8-8", bitmask(640, 480, 0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000), 0x40000000,
       {640, 480, 32, 0x40000000, 2560u * 480, 2560, rgb_colours, 1, 0}},
      {"bit mask with no bits", bitmask(640, 480, 0, 0, 0, 0), 0x40000000,
       {640, 480, 0, 0x40000000, 0, 0, {}, 1, 0}},
      // The 16-bit fields keep their low bits, and the size is their product.
      {"sizes past 16 bits", rgb(70000, 3), 0x40000000,
       {70000 & 0xffff, 3, 32, 0x40000000, ((70000u * 4) & 0xffff) * 3, (70000u * 4) & 0xffff, rgb_colours, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fw;
    fake::Graphics gfx(fw);
    gfx.add({.modes = {c.mode}, .frame_buffer_base = c.base});
    framebuffer_info_record* rec = create_framebuffer_info();
    ASSERT_NE(rec, nullptr);
    // The one output makes one handle, so the buffer size is given directly and no probe is
    // needed.
    ASSERT_EQ(setup_graphics_output(rec, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_HANDLE)), EFI_SUCCESS);
    std::array<uint8_t, 64> got;
    std::memcpy(got.data(), rec->bytes, 64);
    EXPECT_EQ(got, c.expected.bytes());
    // The configuration table must lead to this very record, filled in place, and not to a copy of
    // it.
    EXPECT_EQ(fw.config_table(framebuffer_info_table_guid), rec);
  }
}

// --- Which output -------------------------------------------------------------------

TEST_F(GraphicsTest, DeviceChoice) {
  // Each output's current mode has a width of its own, so the record shows
  // which one was used.
  struct Output {
    EFI_GRAPHICS_PIXEL_FORMAT format = PixelRedGreenBlueReserved8BitPerColor;
    bool console_out = false;
    bool no_protocol = false;
    // Ways to spoil the mode data of an output whose handle and protocol are otherwise in order.
    // They are applied after gfx.add(), because the structures they change exist only from then
    // on.
    enum { intact, no_mode, no_info, short_info } mode_data = intact;
  };
  struct Case {
    const char* name;
    std::vector<Output> outputs;
    int chosen;  // index, or -1 for none
  };
  // The rule the rows pin down: the first usable output that is marked for console output wins,
  // and without one the first usable output does. Usable means that the protocol can be had, its
  // mode description is there in full, and the current format is rgb, bgr or bit mask. A marked
  // BltOnly output is passed over before its mark counts, so the unmarked one after it is chosen.
  const Case cases[] = {
      {"one output", {{}}, 0},
      {"neither marked: the first", {{}, {}}, 0},
      {"only the second marked: the second", {{}, {.console_out = true}}, 1},
      {"both marked: the first", {{.console_out = true}, {.console_out = true}}, 0},
      {"a marked output that is not usable does not count", {{.format = PixelBltOnly, .console_out = true}, {}}, 1},
      {"bgr and bit-mask modes are usable", {{.format = PixelBlueGreenRedReserved8BitPerColor}, {.format = PixelBitMask, .console_out = true}}, 1},
      {"a handle whose protocol cannot be had is skipped", {{.console_out = true, .no_protocol = true}, {}}, 1},
      {"formats 3, 4 and 0xffffffff are not usable", {{.format = PixelBltOnly}, {.format = 4}, {.format = 0xffffffff}, {}}, 3},
      {"every current mode BltOnly", {{.format = PixelBltOnly}, {.format = PixelBltOnly}}, -1},
      {"a protocol without a mode, or with no readable description, is skipped",
       {{.mode_data = Output::no_mode}, {.mode_data = Output::no_info}, {.mode_data = Output::short_info}, {}},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fw;
    fake::Graphics gfx(fw);
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      const Output& o = c.outputs[i];
      GopMode mode = rgb(static_cast<UINT32>(100 + i), 50);
      mode.format = o.format;
      auto& out = gfx.add({.modes = {mode}, .console_out = o.console_out, .no_protocol = o.no_protocol});
      if (o.mode_data == Output::no_mode) out.protocol->Mode = nullptr;
      if (o.mode_data == Output::no_info) out.protocol->Mode->Info = nullptr;
      // The description structure takes 36 bytes, so 32 leaves out its last field, the pixels per
      // scan line, and the output has to be skipped.
      if (o.mode_data == Output::short_info) out.protocol->Mode->SizeOfInfo = 32;
    }
    framebuffer_info_record* rec = create_framebuffer_info();
    ASSERT_NE(rec, nullptr);
    const size_t pool = fw.pool_blocks().size();
    // The size is in bytes and covers every output, including those whose protocol cannot be had,
    // since their handles take up room in the buffer too.
    const EFI_STATUS status =
        setup_graphics_output(rec, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, c.outputs.size() * sizeof(EFI_HANDLE));
    EXPECT_EQ(fw.pool_blocks().size(), pool);
    EXPECT_EQ(fw.console_text(), "");
    if (c.chosen < 0) {
      EXPECT_EQ(status, EFI_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(status, EFI_SUCCESS);
    // The low byte of the width is enough here: the widths are 100 plus the index and stay below
    // 256.
    EXPECT_EQ(rec->bytes[0x12], 100 + c.chosen);
  }
}

// --- Failing services ---------------------------------------------------------------

TEST_F(GraphicsTest, FailuresReturnTheStatusAndFreeTheBuffer) {
  struct Case {
    const char* name;
    Service service;
    EFI_STATUS expected;
  };
  const Case cases[] = {
      {"handle buffer allocation", Service::AllocatePool, injected},
      {"LocateHandle with the buffer", Service::LocateHandle, injected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fw;
    fake::Graphics gfx(fw);
    gfx.add({.modes = {rgb(640, 480)}});
    framebuffer_info_record* rec = create_framebuffer_info();
    ASSERT_NE(rec, nullptr);
    fw.clear_calls();
    const size_t pool = fw.pool_blocks().size();
    // Armed after the record has been created, so the failure can only hit a call made by the
    // set-up itself.
    fw.fail(c.service, injected, 1);
    EXPECT_EQ(setup_graphics_output(rec, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_HANDLE)), c.expected);
    // For LocateHandle this is the real check of the clean-up, as the handle buffer has been
    // allocated by the time that call fails.
    EXPECT_EQ(fw.pool_blocks().size(), pool);
    EXPECT_EQ(fw.count(Service::HandleProtocol), 0u);
    EXPECT_EQ(fw.console_text(), "");
  }
}

TEST_F(GraphicsTest, HandlesThatAppearedSinceTheProbe) {
  // The buffer was sized for one handle; with two the firmware answers
  // EFI_BUFFER_TOO_SMALL, which the set-up passes on.
  gfx.add({.modes = {rgb(640, 480)}});
  record = create_framebuffer_info();
  gfx.add({.modes = {rgb(800, 600)}});
  const size_t pool = fw.pool_blocks().size();
  // Called directly instead of through run(), whose own probe would already see both handles and
  // size the buffer for two.
  EXPECT_EQ(setup_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_HANDLE)),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw.pool_blocks().size(), pool);
}

TEST_F(GraphicsTest, ALargerSizeReportedWithTheHandlesWalksOnlyTheBuffer) {
  // A firmware that fills the buffer but reports more than it holds: the
  // handles past the buffer are never read (AddressSanitizer would see it).
  gfx.add({.modes = {blt_only(640, 480)}});
  // This output is usable, but its handle is never put into the one-handle buffer. Success would
  // mean that the walk had gone beyond what the buffer holds.
  gfx.add({.modes = {rgb(800, 600)}});
  auto locate = fw.handlers.LocateHandle;
  fw.handlers.LocateHandle = [&](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                                 EFI_HANDLE* buffer) {
    // Takes both the probe and a call with room for one handle. The probe is told one handle's
    // size, so the set-up allocates just that, and the second call then stores one handle but
    // claims 64. A larger buffer would go to the usual handler.
    if (buffer == nullptr || *size < 2 * sizeof(EFI_HANDLE)) {
      *size = sizeof(EFI_HANDLE);
      if (buffer == nullptr) return EFI_BUFFER_TOO_SMALL;
      buffer[0] = gfx.outputs()[0].handle;
      *size = 64 * sizeof(EFI_HANDLE);
      return EFI_SUCCESS;
    }
    return locate(type, guid, key, size, buffer);
  };
  // The only handle in the buffer is BltOnly: nothing usable.
  EXPECT_EQ(run(), EFI_NOT_FOUND);
  expect_nothing_left();
}

TEST_F(GraphicsTest, ADescriptionGoneAfterTheModeSwitchIsNotRead) {
  // A firmware whose SetMode succeeds but leaves no description of the new
  // mode: nothing is read through the missing pointer, and the set-up
  // fails so that the table is dropped.
  auto& out = gfx.add({.modes = {rgb(640, 480), rgb(800, 600)}});
  out.protocol->SetMode = [](EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number) -> EFI_STATUS {
    gop->Mode->Mode = number;
    gop->Mode->Info = nullptr;
    return EFI_SUCCESS;
  };
  // Mode 1 is not the current one, which matters: a request for the mode already in use makes no
  // SetMode call, and the replaced function would never run.
  graphics_mode_request = {graphics_request_mode, 1, 0, -1, 0};
  EXPECT_EQ(run(), EFI_NOT_FOUND);
  // No message is expected because the switch itself reported success; the text for a failed
  // switch belongs to a SetMode that returns an error.
  EXPECT_EQ(fw.console_text(), "");
  expect_nothing_left();
}

// --- Requests -------------------------------------------------------------------------

constexpr char invalid_mode[] = "EFI stub: ERROR: Requested mode is invalid\r\n";
constexpr char no_mode_info[] = "EFI stub: ERROR: Couldn't get mode information\r\n";
constexpr char invalid_format[] = "EFI stub: ERROR: Invalid PixelFormat\r\n";
constexpr char not_found[] = "EFI stub: ERROR: Couldn't find requested mode\r\n";
constexpr char set_failed[] = "EFI stub: ERROR: Failed to set requested mode\r\n";

// Spoils the query of one mode only and leaves its size and format as they were. In the rows below
// such a mode has the wanted resolution or the largest area, so it would be picked if the failure
// were overlooked.
GopMode failing_query(GopMode m) {
  m.query_status = EFI_DEVICE_ERROR;
  return m;
}

// The second field carries the mode number for this kind and the width for a resolution. Valid
// numbers run from 0 to MaxMode - 1, so with three modes 3 is already refused.
graphics_mode_request_t mode_number(uint32_t n) { return {graphics_request_mode, n, 0, -1, 0}; }
// Format -1 and depth 0 accept anything; format 0 asks for rgb and 1 for bgr. The current mode is
// kept if it matches, even when a lower-numbered mode would too; otherwise the lowest-numbered
// match is set. Depth is compared with the span of the masks, not with the depth in the record: a
// 5-5-5 mode with a gap matches 16 although its record says 15, and rgb and bgr count as 32.
graphics_mode_request_t resolution(uint32_t w, uint32_t h, int32_t format = -1, uint8_t depth = 0) {
  return {graphics_request_resolution, w, h, format, depth};
}
// The search starts from the current mode and moves on only to something strictly better: first
// the larger area, then, for equal areas, more bits per pixel. 1280x1024 at 16 bits has 1310720
// pixels and beats 1024x768 at 32 bits with 786432. A tie changes nothing, so the current mode
// stays, or the earlier of two equal candidates.
graphics_mode_request_t auto_mode() { return {graphics_request_auto, 0, 0, -1, 0}; }

TEST_F(GraphicsTest, Requests) {
  struct Case {
    const char* name;
    GopDevice device;
    graphics_mode_request_t request;
    std::string console;
    // Mode numbers passed to SetMode, in order. A refused call is listed too, while an empty list
    // means the set-up kept the current mode without calling SetMode.
    std::vector<UINT32> set_modes;
    uint16_t width;  // of the mode the record describes
  };
  const std::vector<GopMode> three = {rgb(640, 480), rgb(800, 600), rgb(1024, 768)};
  const Case cases[] = {
      {"no request", {.modes = three, .current = 1}, {}, "", {}, 800},
      {"an unknown kind acts like none", {.modes = three, .current = 1}, {7, 2, 0, -1, 0}, "", {}, 800},

      {"mode number", {.modes = three}, mode_number(2), "", {2}, 1024},
      {"mode number of the current mode", {.modes = three, .current = 1}, mode_number(1), "", {}, 800},
      {"mode number equal to MaxMode", {.modes = three}, mode_number(3), invalid_mode, {}, 640},
      {"mode number far past MaxMode", {.modes = three}, mode_number(0xffffffff), invalid_mode, {}, 640},
      {"mode number whose QueryMode fails", {.modes = {rgb(640, 480), failing_query(rgb(800, 600))}},
       mode_number(1), no_mode_info, {}, 640},
      {"mode number of a BltOnly mode", {.modes = {rgb(640, 480), blt_only(800, 600)}}, mode_number(1),
       invalid_format, {}, 640},
      {"SetMode fails: the current mode is described", {.modes = three, .set_mode_status = injected},
       mode_number(2), set_failed, {2}, 640},

      {"resolution of the current mode", {.modes = {rgb(640, 480), rgb(800, 600), rgb(800, 600)}, .current = 1},
       resolution(800, 600), "", {}, 800},
      {"resolution of two other modes: the lower-numbered",
       {.modes = {rgb(640, 480), rgb(1024, 768), bgr(1024, 768)}}, resolution(1024, 768), "", {1}, 1024},
      {"resolution skips failing queries and BltOnly modes",
       {.modes = {rgb(640, 480), failing_query(rgb(800, 600)), blt_only(800, 600), bgr(800, 600)}},
       resolution(800, 600), "", {3}, 800},
      {"resolution bgr where only rgb has that size", {.modes = three}, resolution(800, 600, 1), not_found, {}, 640},
      {"resolution rgb", {.modes = {rgb(640, 480), bgr(800, 600), rgb(800, 600)}}, resolution(800, 600, 0), "",
       {2}, 800},
      {"resolution of no mode", {.modes = three}, resolution(1280, 1024), not_found, {}, 640},
      {"depth 24 matches a bit-mask mode of three 8-bit masks",
       {.modes = {rgb(640, 480), bitmask(800, 600, 0xff0000, 0xff00, 0xff, 0)}}, resolution(800, 600, -1, 24), "",
       {1}, 800},
      {"depth 32 matches bgr", {.modes = {rgb(640, 480), bgr(800, 600)}}, resolution(800, 600, -1, 32), "", {1},
       800},
      {"depth 24 never matches rgb or bgr", {.modes = {rgb(640, 480), bgr(800, 600), rgb(800, 600)}},
       resolution(800, 600, -1, 24), not_found, {}, 640},
      {"depth 16 against a 5-5-5 mode with a gap (a span of 16)",
       {.modes = {rgb(640, 480), bitmask(800, 600, 0xf800, 0x03e0, 0x1f, 0)}}, resolution(800, 600, -1, 16), "",
       {1}, 800},

      {"auto: a larger area wins at fewer bits",
       {.modes = {rgb(1024, 768), bitmask(1280, 1024, 0xf800, 0x07e0, 0x1f, 0)}}, auto_mode(), "", {1}, 1280},
      {"auto: the same area at fewer bits loses",
       {.modes = {rgb(1024, 768), bitmask(1024, 768, 0xff0000, 0xff00, 0xff, 0)}}, auto_mode(), "", {}, 1024},
      {"auto: the same area at more bits wins",
       {.modes = {bitmask(1024, 768, 0xf800, 0x07e0, 0x1f, 0), rgb(1024, 768)}}, auto_mode(), "", {1}, 1024},
      {"auto: on a tie the earlier mode",
       {.modes = {rgb(640, 480), bgr(800, 600), rgb(800, 600)}}, auto_mode(), "", {1}, 800},
      {"auto: the current mode before an equal one",
       {.modes = {rgb(800, 600), rgb(800, 600)}, .current = 1}, auto_mode(), "", {}, 800},
      {"auto: a smaller area loses at more bits",
       {.modes = {bitmask(1024, 768, 0xf800, 0x07e0, 0x1f, 0), rgb(800, 600)}}, auto_mode(), "", {}, 1024},
      {"auto skips failing queries and BltOnly modes",
       {.modes = {rgb(640, 480), failing_query(rgb(1920, 1080)), blt_only(1600, 1200), rgb(800, 600)}},
       auto_mode(), "", {3}, 800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fw;
    fake::Graphics gfx(fw);
    const auto& out = gfx.add(c.device);
    graphics_mode_request = c.request;
    framebuffer_info_record* rec = create_framebuffer_info();
    ASSERT_NE(rec, nullptr);
    const size_t pool = fw.pool_blocks().size();
    // Success is required in every row, also for those with an error message: a request that
    // cannot be met is reported on the console and the record then describes the current mode.
    ASSERT_EQ(setup_graphics_output(rec, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_HANDLE)), EFI_SUCCESS);
    EXPECT_EQ(fw.console_text(), c.console);
    EXPECT_EQ(out.set_modes, c.set_modes);
    EXPECT_EQ(rec->bytes[0x12] | rec->bytes[0x13] << 8, c.width);
    EXPECT_EQ(fw.pool_blocks().size(), pool) << "a mode description or the handle buffer was not freed";
    // The request is only read.
    EXPECT_EQ(std::memcmp(&graphics_mode_request, &c.request, sizeof c.request), 0);
  }
}

// --- The listing and the key wait ---------------------------------------------------------

TEST_F(GraphicsTest, ListingShowsEveryModeThatCanBeQueried) {
  // Mode 3 cannot be queried and gets no line, yet it still counts in the range 0-7. Formats
  // outside the known four print as xxx and are marked unusable. The bit-mask modes print their
  // bit count, which for the last one, with no mask bits, leaves nothing after the dash.
  gfx.add({.modes = {rgb(640, 480), bgr(800, 600), bitmask(1024, 768, 0xf800, 0x07e0, 0x1f, 0),
                     failing_query(rgb(1280, 1024)), blt_only(1600, 1200), {.width = 320, .height = 200, .format = 7},
                     {.width = 320, .height = 240, .format = 0xffffffff}, bitmask(1920, 1080, 0, 0, 0, 0)},
           .current = 1});
  graphics_mode_request = {graphics_request_list, 0, 0, -1, 0};
  // The waiting key ends the wait at once, so the expected text stops at the prompt and no Stall
  // is made.
  gfx.key_pending = true;
  // The listing has no level marker: "quiet" does not hide it.
  stub_log_level = 4;
  ASSERT_EQ(run(), EFI_SUCCESS);
  EXPECT_EQ(fw.console_text(),
            "Available graphics modes are 0-7\r\n"
            "  * = current mode\r\n"
            "  - = unusable mode\r\n"
            "Mode   0   : Resolution 640x480-rgb\r\n"
            "Mode   1 * : Resolution 800x600-bgr\r\n"
            "Mode   2   : Resolution 1024x768-16\r\n"
            "Mode   4  -: Resolution 1600x1200-blt\r\n"
            "Mode   5  -: Resolution 320x200-xxx\r\n"
            "Mode   6  -: Resolution 320x240-xxx\r\n"
            "Mode   7   : Resolution 1920x1080-\r\n"
            "\r\n"
            "Press any key to continue (or wait 10 seconds)\r\n");
  // Listing only shows the modes: none is set, and the record describes mode 1, which was current
  // all along.
  EXPECT_TRUE(gfx.outputs()[0].set_modes.empty());
  EXPECT_EQ(width_in_record(), 800);
  EXPECT_EQ(fw.count(Service::Stall), 0u);
  expect_nothing_left();
}

TEST_F(GraphicsTest, ListingWaitsForAKeyOrTenSeconds) {
  constexpr char read_failed[] = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\r\n";
  struct Case {
    const char* name;
    bool key;
    bool no_con_in;
    Service failing;  // Service::count: none
    std::string error;
    bool stalls;
  };
  // Running out of time is a normal end of the wait, without message or stall. Any other failure
  // of the wait prints the error and falls back on a plain Stall, so the listing stays readable
  // for ten seconds either way.
  const Case cases[] = {
      {"a key at once", true, false, Service::count, "", false},
      {"no key: the timer", false, false, Service::count, "", false},
      {"no console input", false, true, Service::count, read_failed, true},
      {"CreateEvent fails", true, false, Service::CreateEvent, read_failed, true},
      {"ReadKeyStroke fails", true, false, Service::ReadKeyStroke, read_failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fw;
    fake::Graphics gfx(fw);
    gfx.add({.modes = {rgb(640, 480)}});
    gfx.key_pending = c.key;
    if (c.no_con_in) fw.system_table()->ConIn = nullptr;
    if (c.failing != Service::count) fw.fail(c.failing, injected);
    graphics_mode_request = {graphics_request_list, 0, 0, -1, 0};
    framebuffer_info_record* rec = create_framebuffer_info();
    ASSERT_EQ(setup_graphics_output(rec, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, sizeof(EFI_HANDLE)), EFI_SUCCESS);
    const std::string text = fw.console_text();
    const std::string prompt = "Press any key to continue (or wait 10 seconds)\r\n";
    ASSERT_NE(text.find(prompt), std::string::npos);
    // Compares everything after the prompt, so an extra message fails the case as much as a
    // missing one.
    EXPECT_EQ(text.substr(text.find(prompt) + prompt.size()), c.error);
    const auto stalls = fw.calls(Service::Stall);
    ASSERT_EQ(stalls.size(), c.stalls ? 1u : 0u);
    if (c.stalls) {
      // Stall takes microseconds, and 10000000 of them are the ten seconds promised in the
      // message.
      EXPECT_EQ(stalls[0].args[0], 10000000u);
    }
    // Holds when ReadKeyStroke fails too, so the timer event has to be closed before the error is
    // handed back.
    EXPECT_EQ(gfx.open_events(), 0u);
  }
}

TEST_F(GraphicsTest, WaitKeyOrTimeout) {
  struct Case {
    const char* name;
    bool key;
    bool no_con_in;
    Service failing;  // Service::count: none
    EFI_STATUS expected;
    bool key_stored;
  };
  const Case cases[] = {
      {"a key", true, false, Service::count, EFI_SUCCESS, true},
      {"the timer first", false, false, Service::count, EFI_TIMEOUT, false},
      {"no console input", true, true, Service::count, EFI_UNSUPPORTED, false},
      {"CreateEvent", true, false, Service::CreateEvent, injected, false},
      {"SetTimer", true, false, Service::SetTimer, injected, false},
      {"WaitForEvent", true, false, Service::WaitForEvent, injected, false},
      {"ReadKeyStroke", true, false, Service::ReadKeyStroke, injected, false},
      // The event's own close status is ignored.
      {"CloseEvent", true, false, Service::CloseEvent, EFI_SUCCESS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Firmware fw;
    fake::Graphics gfx(fw);
    gfx.key_pending = c.key;
    gfx.key = {0x17, u'q'};
    if (c.no_con_in) fw.system_table()->ConIn = nullptr;
    if (c.failing != Service::count) fw.fail(c.failing, injected);
    // Zeroed so that the check of UnicodeChar can tell a stored key from none: on failure or
    // timeout it must still be 0.
    EFI_INPUT_KEY key = {0, 0};
    EXPECT_EQ(wait_key_or_timeout(2500000, &key), c.expected);
    EXPECT_EQ(key.UnicodeChar, c.key_stored ? u'q' : 0);
    // The wait never stalls by itself, even when it fails; the ten-second fallback is left to the
    // listing that calls it.
    EXPECT_EQ(fw.count(Service::Stall), 0u);
    // In these two cases no event came into being, so there must be nothing to close, and the
    // checks on the timer below have no event to look at.
    if (c.no_con_in || c.failing == Service::CreateEvent) {
      EXPECT_EQ(fw.count(Service::CloseEvent), 0u);
      continue;
    }
    // One timer event, no notification, 2.5 s in 100 ns units, closed on
    // every path.
    ASSERT_EQ(gfx.events().size(), 1u);
    const auto& timer = gfx.events()[0];
    EXPECT_EQ(timer.type, EVT_TIMER);
    EXPECT_EQ(timer.tpl, 0u);
    EXPECT_FALSE(timer.notify);
    EXPECT_EQ(fw.count(Service::CloseEvent), 1u);
    // The event exists and was closed, but its timer was refused, so neither its settings nor a
    // later wait can be checked.
    if (c.failing == Service::SetTimer) continue;
    EXPECT_EQ(timer.delay, TimerRelative);
    // The function takes microseconds and SetTimer takes units of 100 ns, hence the factor of 10
    // from 2500000 to 25000000.
    EXPECT_EQ(timer.trigger, 25000000u);
    const auto waits = fw.calls(Service::WaitForEvent);
    ASSERT_EQ(waits.size(), 1u);
    // The first argument of WaitForEvent is the number of events: one call waits for the key and
    // the timer together, and whichever comes first ends it.
    EXPECT_EQ(waits[0].args[0], 2u);
  }
}

}  // namespace
