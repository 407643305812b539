// Graphics outputs and a console input for the fake firmware.
//
//   fake::Firmware fw;
//   fake::Graphics gfx(fw);
//   auto& out = gfx.add({.modes = {fake::rgb(1024, 768), fake::bitmask(800, 600, 0xf800, 0x07e0, 0x1f, 0)},
//                        .current = 1, .console_out = true});
//   out.config.set_mode_status = EFI_DEVICE_ERROR;   // SetMode fails
//   gfx.key_pending = true;                          // a key is waiting
//   ... run the code under test ...
//   EXPECT_EQ(out.set_modes, (std::vector<UINT32>{0}));
//
// Each output is a handle with its own EFI_GRAPHICS_OUTPUT_PROTOCOL (and
// the console-out marker when asked), found by LocateHandle (ByProtocol,
// EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID) in the order added; LocateHandle for
// any other protocol goes to the handler that was set before.  QueryMode
// hands out its description in the fake's pool, so a test sees one that
// the code under test does not free.  SetMode switches Mode and Mode.Info
// to the new mode.  A test may poke the protocol's Mode afterwards (say
// Info = nullptr) to play a broken firmware.
//
// The console input: CreateEvent, SetTimer, WaitForEvent and CloseEvent
// work on event tokens without waiting.  WaitForEvent answers at once: the
// key's event when key_pending and it is in the list, else a timer that
// was set, else it fails the test (it would wait for ever).  ReadKeyStroke
// gives `key` once per pending key.  Stall returns at once; the firmware's
// call record keeps the microseconds asked for.  fw.fail() makes any of
// these fail, and the system table's ConIn can be set to nullptr.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_GRAPHICS_H
#define TESTS_FAKE_FIRMWARE_FAKE_GRAPHICS_H

#include <cstdint>
#include <deque>
#include <vector>

#include "efi/efi.h"
#include "efi/efi_graphics_output.h"
#include "fake_firmware.h"

namespace fake {

struct GopMode {
  UINT32 width = 0;
  UINT32 height = 0;
  EFI_GRAPHICS_PIXEL_FORMAT format = PixelRedGreenBlueReserved8BitPerColor;
  EFI_PIXEL_BITMASK masks = {};
  UINT32 pixels_per_line = 0;  // 0: the width
  EFI_STATUS query_status = EFI_SUCCESS;  // what QueryMode of this mode returns
  // The size QueryMode reports for the description (0: the structure's).
  UINTN info_size = 0;
};

// Mode shorthands.
GopMode rgb(UINT32 width, UINT32 height);
GopMode bgr(UINT32 width, UINT32 height);
GopMode bitmask(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue, UINT32 reserved);
GopMode blt_only(UINT32 width, UINT32 height);

struct GopDevice {
  std::vector<GopMode> modes;
  UINT32 current = 0;
  // MaxMode as the protocol reports it (0: the number of modes).  Numbers
  // past the modes given are refused by QueryMode and SetMode.
  UINT32 max_mode = 0;
  uint64_t frame_buffer_base = 0x10000000;
  bool console_out = false;  // the handle carries the console-out marker
  bool no_protocol = false;  // listed by LocateHandle, but HandleProtocol fails
  EFI_STATUS set_mode_status = EFI_SUCCESS;
};

class Graphics {
 public:
  struct Output {
    GopDevice config;
    EFI_HANDLE handle = nullptr;
    EFI_GRAPHICS_OUTPUT_PROTOCOL* protocol = nullptr;
    std::vector<UINT32> set_modes;  // each SetMode's number, failed ones included
    std::vector<UINT32> queries;    // each QueryMode's number
  };

  explicit Graphics(Firmware& fw);
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  Output& add(const GopDevice& config);
  const std::deque<Output>& outputs() const { return outputs_; }

  // Console input.
  bool key_pending = false;
  EFI_INPUT_KEY key = {0, u'k'};

  struct Event {
    UINT32 type;
    EFI_TPL tpl;
    bool notify;           // created with a notification function
    bool closed = false;
    bool timer_set = false;
    EFI_TIMER_DELAY delay = TimerCancel;
    UINT64 trigger = 0;    // in 100 ns units
  };
  const std::deque<Event>& events() const { return events_; }
  // The events created and not closed.
  unsigned open_events() const;

 private:
  struct Slot {
    EFI_GRAPHICS_OUTPUT_PROTOCOL gop;  // first, so that the protocol pointer is the slot's
    EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info;
    Graphics* owner;
    size_t index;
  };
  static Output& of(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop);
  static void describe_mode(const GopMode& mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info);
  void show_mode(Output& output, UINT32 number);
  static EFI_STATUS EFIAPI query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number, UINTN* size,
                                      EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info);
  static EFI_STATUS EFIAPI set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number);
  static EFI_STATUS EFIAPI blt();
  EFI_STATUS locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                           EFI_HANDLE* buffer);
  Event* event_of(EFI_EVENT event);

  Firmware& fw_;
  std::deque<Output> outputs_;  // stable addresses
  std::deque<Event> events_;    // an EFI_EVENT is the address of its Event
  handler_of<EFI_LOCATE_HANDLE>::type other_locate_handle_;
  char console_out_token_ = 0;
};

}  // namespace fake

#endif
