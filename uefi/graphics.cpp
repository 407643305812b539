// Graphics output and the frame-buffer information table.
//
// The table is installed empty first; setup_graphics_output then chooses a
// graphics output (the first usable one on a console-out handle, else the
// first usable one), applies the mode the "video=efifb:" option asked for
// and fills the record from the mode in use.  Everything here is advisory
// for the boot: a failure only makes the boot sequence drop the table.
//
// Mode data comes from the firmware and is read defensively: a protocol
// without a mode, a mode description that is missing or shorter than the
// structure, and a pixel format outside the three with a frame buffer all
// make the mode unusable, so nothing is read past what the firmware gave.
#include "graphics.h"

#include "config_table.h"
#include "console.h"
#include "memory.h"
#include "protocols.h"
#include "stub.h"
#include "string_routines.h"

namespace {

// --- Bits of the colour masks --------------------------------------------

// Number of the lowest set bit; mask must not be 0.
uint32_t lowest_set_bit(uint32_t mask) {
  uint32_t bit = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++bit;
  }
  return bit;
}

// Number of the highest set bit; mask must not be 0.
uint32_t highest_set_bit(uint32_t mask) {
  uint32_t bit = 0;
  while (mask >>= 1) ++bit;
  return bit;
}

uint32_t all_masks(const EFI_PIXEL_BITMASK& mask) {
  return mask.RedMask | mask.GreenMask | mask.BlueMask | mask.ReservedMask;
}

// --- Modes ----------------------------------------------------------------

// The three formats with a frame buffer the kernel can draw into.
bool format_usable(EFI_GRAPHICS_PIXEL_FORMAT format) { return format <= PixelBitMask; }

// A mode description the firmware handed over, believed only when it is
// there and at least as large as the structure.
bool info_readable(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info, UINTN size) {
  return info != nullptr && size >= sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
}

// The description of the current mode, or nullptr when the protocol has
// none that can be read.
const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* current_info(const EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE* mode = gop->Mode;
  if (mode == nullptr || !info_readable(mode->Info, mode->SizeOfInfo)) return nullptr;
  return mode->Info;
}

// The fields of one mode that the choice and the listing look at, copied
// out of the firmware's description before it is freed.
struct mode_summary {
  uint32_t width;
  uint32_t height;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  uint8_t bits;  // mode_bits_per_pixel
};

mode_summary summarise(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  return {info.HorizontalResolution, info.VerticalResolution, info.PixelFormat,
          mode_bits_per_pixel(info.PixelFormat, info.PixelInformation)};
}

// QueryMode of mode `number`, its description released at once.  False
// when the query fails or gives no description that can be read.
bool query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number, mode_summary* out) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = nullptr;
  if (gop->QueryMode(gop, number, &size, &info) != EFI_SUCCESS) return false;
  const bool readable = info_readable(info, size);
  if (readable) *out = summarise(*info);
  if (info != nullptr) free_pool(info);
  return readable;
}

// QueryMode of a mode other than the current one, true when it has a
// frame buffer; the walks over all modes look at no other.
bool other_usable_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t number, uint32_t current,
                       mode_summary* out) {
  return number != current && query_mode(gop, number, out) && format_usable(out->format);
}

bool matches_resolution_request(const mode_summary& m, const graphics_mode_request_t& request) {
  return m.width == request.mode_or_width && m.height == request.height &&
         (request.pixel_format < 0 || static_cast<uint32_t>(request.pixel_format) == m.format) &&
         (request.depth == 0 || request.depth == m.bits);
}

// --- Device choice ----------------------------------------------------------

EFI_GRAPHICS_OUTPUT_PROTOCOL* choose_graphics_output(const EFI_GUID* gop_guid, const EFI_HANDLE* handles,
                                                     UINTN count) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL* first = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = nullptr;
    if (handle_protocol(handles[i], gop_guid, reinterpret_cast<VOID**>(&gop)) != EFI_SUCCESS ||
        gop == nullptr)
      continue;
    const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = current_info(gop);
    if (info == nullptr || !format_usable(info->PixelFormat)) continue;
    VOID* marker = nullptr;
    if (handle_protocol(handles[i], &console_out_marker_guid, &marker) == EFI_SUCCESS) return gop;
    if (first == nullptr) first = gop;
  }
  return first;
}

// --- Mode choice -------------------------------------------------------------

uint32_t mode_from_number(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, uint32_t requested) {
  const uint32_t current = gop->Mode->Mode;
  if (requested == current) return current;
  if (requested >= gop->Mode->MaxMode) {
    stub_log_printf(STUB_LOG_ERROR "Requested mode is invalid\n");
    return current;
  }
  mode_summary m;
  if (!query_mode(gop, requested, &m)) {
    stub_log_printf(STUB_LOG_ERROR "Couldn't get mode information\n");
    return current;
  }
  if (!format_usable(m.format)) {
    stub_log_printf(STUB_LOG_ERROR "Invalid PixelFormat\n");
    return current;
  }
  return requested;
}

uint32_t mode_from_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const graphics_mode_request_t& request) {
  const uint32_t current = gop->Mode->Mode;
  if (matches_resolution_request(summarise(*current_info(gop)), request)) return current;
  const uint32_t max_mode = gop->Mode->MaxMode;
  for (uint32_t i = 0; i < max_mode; ++i) {
    mode_summary m;
    if (other_usable_mode(gop, i, current, &m) && matches_resolution_request(m, request)) return i;
  }
  stub_log_printf(STUB_LOG_ERROR "Couldn't find requested mode\n");
  return current;
}

// The largest area wins; at equal area the most bits per pixel; on a full
// tie the earlier candidate, the current mode before all others.
uint32_t mode_auto(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t current = gop->Mode->Mode;
  const mode_summary now = summarise(*current_info(gop));
  uint32_t best = current;
  uint32_t best_area = now.width * now.height;
  uint8_t best_bits = now.bits;
  const uint32_t max_mode = gop->Mode->MaxMode;
  for (uint32_t i = 0; i < max_mode; ++i) {
    mode_summary m;
    if (!other_usable_mode(gop, i, current, &m)) continue;
    const uint32_t area = m.width * m.height;
    if (area < best_area) continue;
    if (m.bits <= best_bits && area <= best_area) continue;
    best = i;
    best_area = area;
    best_bits = m.bits;
  }
  return best;
}

// The tag of each pixel format in the order of their values, "xxx" for
// any value past them.
const char* format_tag(EFI_GRAPHICS_PIXEL_FORMAT format) {
  static constexpr char tags[5][4] = {"rgb", "bgr", "", "blt", "xxx"};
  static_assert(PixelRedGreenBlueReserved8BitPerColor == 0 && PixelBlueGreenRedReserved8BitPerColor == 1 &&
                PixelBitMask == 2 && PixelBltOnly == 3);
  return tags[format < 4 ? format : 4];
}

void list_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  const uint32_t current = gop->Mode->Mode;
  const uint32_t max_mode = gop->Mode->MaxMode;
  stub_log_printf("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_text("  * = current mode\n  - = unusable mode\n");
  for (uint32_t i = 0; i < max_mode; ++i) {
    mode_summary m;
    if (!query_mode(gop, i, &m)) continue;
    // Only a bit-mask mode shows its bits; "%.0hhu" prints nothing for 0.
    const unsigned bits = m.format == PixelBitMask ? m.bits : 0;
    stub_log_printf("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", i, i == current ? '*' : ' ',
                    format_usable(m.format) ? ' ' : '-', m.width, m.height, format_tag(m.format), bits);
  }
  console_write_text("\nPress any key to continue (or wait 10 seconds)\n");
  EFI_INPUT_KEY key;
  const EFI_STATUS status = wait_key_or_timeout(10000000, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    stub_log_printf(STUB_LOG_ERROR "Unable to read key, continuing in 10 seconds\n");
    firmware_system_table->BootServices->Stall(10000000);
  }
}

uint32_t target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, const graphics_mode_request_t& request) {
  switch (request.kind) {
    case graphics_request_mode:
      return mode_from_number(gop, request.mode_or_width);
    case graphics_request_resolution:
      return mode_from_resolution(gop, request);
    case graphics_request_auto:
      return mode_auto(gop);
    case graphics_request_list:
      list_modes(gop);
      return gop->Mode->Mode;
    default:
      return gop->Mode->Mode;
  }
}

// --- The record ----------------------------------------------------------------

void put8(framebuffer_info_record* record, uint32_t offset, uint8_t value) { record->bytes[offset] = value; }

void put16(framebuffer_info_record* record, uint32_t offset, uint16_t value) {
  record->bytes[offset] = static_cast<uint8_t>(value);
  record->bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(framebuffer_info_record* record, uint32_t offset, uint32_t value) {
  for (uint32_t i = 0; i < 4; ++i) record->bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_colour(framebuffer_info_record* record, uint32_t index, uint8_t size, uint8_t position) {
  put8(record, fb_colour_offset + 2 * index, size);
  put8(record, fb_colour_offset + 2 * index + 1, position);
}

void fill_framebuffer_info(framebuffer_info_record* record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode,
                           const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION& info) {
  const uint16_t height = static_cast<uint16_t>(info.VerticalResolution);
  const uint32_t base_high = static_cast<uint32_t>(mode.FrameBufferBase >> 32);
  put8(record, fb_display_kind_offset, fb_display_kind_efi);
  put16(record, fb_width_offset, static_cast<uint16_t>(info.HorizontalResolution));
  put16(record, fb_height_offset, height);
  put32(record, fb_base_high_offset, base_high);
  put32(record, fb_base_low_offset, static_cast<uint32_t>(mode.FrameBufferBase));
  put16(record, fb_one_offset, 1);

  // The two fixed formats are 8 bits a colour in the order their names
  // give, so they take the bit-mask road with their masks; any other
  // format that gets here is described as the blue-first one.
  EFI_PIXEL_BITMASK bits = info.PixelInformation;
  if (info.PixelFormat == PixelRedGreenBlueReserved8BitPerColor)
    bits = {0x000000ff, 0x0000ff00, 0x00ff0000, 0xff000000};
  else if (info.PixelFormat != PixelBitMask)
    bits = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  const UINT32 masks[4] = {bits.RedMask, bits.GreenMask, bits.BlueMask, bits.ReservedMask};
  uint16_t depth = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    uint8_t position, size;
    mask_shift_and_width(masks[i], &position, &size);
    put_colour(record, i, size, position);
    depth = static_cast<uint16_t>(depth + size);
  }
  // A pixel takes whole bytes up to its highest mask bit, whatever gaps
  // the masks leave: 15 bits of colour in 16-bit pixels are 2 bytes.
  const uint32_t all = all_masks(bits);
  const uint32_t bytes_per_pixel = all == 0 ? 0 : (highest_set_bit(all) + 8) / 8;
  put16(record, fb_depth_offset, depth);
  const uint16_t line_length = static_cast<uint16_t>(info.PixelsPerScanLine * bytes_per_pixel);
  put16(record, fb_line_length_offset, line_length);
  put32(record, fb_size_offset, uint32_t{line_length} * height);
  put32(record, fb_flags_offset, fb_flag_present | (base_high != 0 ? fb_flag_base_high : 0));
}

}  // namespace

uint8_t mode_bits_per_pixel(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK mask) {
  if (format != PixelBitMask) return 32;
  const uint32_t all = all_masks(mask);
  if (all == 0) return 0;
  return static_cast<uint8_t>(highest_set_bit(all) + 1 - lowest_set_bit(all));
}

void mask_shift_and_width(uint32_t mask, uint8_t* position, uint8_t* size) {
  if (mask == 0) {
    *position = 0;
    *size = 0;
    return;
  }
  const uint32_t low = lowest_set_bit(mask);
  *position = static_cast<uint8_t>(low);
  *size = static_cast<uint8_t>(highest_set_bit(mask) + 1 - low);
}

EFI_STATUS wait_key_or_timeout(uint32_t timeout_us, EFI_INPUT_KEY* key) {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in = firmware_system_table->ConIn;
  if (con_in == nullptr) return EFI_UNSUPPORTED;
  EFI_BOOT_SERVICES* bs = firmware_system_table->BootServices;

  EFI_EVENT timer = nullptr;
  EFI_STATUS status = bs->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
  if (status != EFI_SUCCESS) return status;
  // The timer counts in units of 100 ns.
  status = bs->SetTimer(timer, TimerRelative, uint64_t{timeout_us} * 10);
  if (status == EFI_SUCCESS) {
    EFI_EVENT events[2];
    events[0] = con_in->WaitForKey;
    events[1] = timer;
    UINTN index = 0;
    status = bs->WaitForEvent(2, events, &index);
    if (status == EFI_SUCCESS) status = index != 0 ? EFI_TIMEOUT : con_in->ReadKeyStroke(con_in, key);
  }
  bs->CloseEvent(timer);
  return status;
}

framebuffer_info_record* create_framebuffer_info() {
  framebuffer_info_record* record = nullptr;
  if (allocate_pool(EfiRuntimeServicesData, sizeof *record, reinterpret_cast<VOID**>(&record)) != EFI_SUCCESS)
    return nullptr;
  QUARN_STRING_ROUTINE(memset)(record, 0, sizeof *record);
  if (install_config_table(&framebuffer_info_table_guid, record) != EFI_SUCCESS) {
    free_pool(record);
    return nullptr;
  }
  return record;
}

EFI_STATUS setup_graphics_output(framebuffer_info_record* record, const EFI_GUID* gop_guid,
                                 UINTN handles_size) {
  EFI_HANDLE* handles = nullptr;
  EFI_STATUS status = allocate_pool(EfiLoaderData, handles_size, reinterpret_cast<VOID**>(&handles));
  if (status != EFI_SUCCESS) return status;
  UINTN size = handles_size;
  status = locate_handles(gop_guid, &size, handles);
  if (status == EFI_SUCCESS) {
    // Only the handles that fit the buffer, whatever size came back.
    const UINTN count = (size < handles_size ? size : handles_size) / sizeof(EFI_HANDLE);
    EFI_GRAPHICS_OUTPUT_PROTOCOL* gop = choose_graphics_output(gop_guid, handles, count);
    if (gop == nullptr) {
      status = EFI_NOT_FOUND;
    } else {
      const uint32_t target = target_mode(gop, graphics_mode_request);
      if (target != gop->Mode->Mode && gop->SetMode(gop, target) != EFI_SUCCESS)
        stub_log_printf(STUB_LOG_ERROR "Failed to set requested mode\n");
      // After a mode switch the protocol describes the new mode.
      const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info = current_info(gop);
      if (info == nullptr)
        status = EFI_NOT_FOUND;
      else
        fill_framebuffer_info(record, *gop->Mode, *info);
    }
  }
  free_pool(handles);
  return status;
}

void destroy_framebuffer_info(framebuffer_info_record* record) {
  if (record == nullptr) return;
  install_config_table(&framebuffer_info_table_guid, nullptr);
  free_pool(record);
}
