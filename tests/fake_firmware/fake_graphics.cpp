/*
 * Stands in for a firmware's graphics outputs and key input by putting its own handlers into the
 * `Firmware` object and handing out protocol structures whose function pointers lead back here.
 * Each output lives twice: an `Output` holds the test's settings and call log, and a `Slot` holds
 * what the code under test sees. `of()` leads from the protocol pointer to the `Output`, and
 * `show_mode` copies the chosen mode the other way. Settings are read at each call, so a test can
 * change `config` after `add`. Events are kept for the object's whole life and only marked closed.
 */
#include "fake_graphics.h"

#include <cstring>
#include <string>

namespace fake {

// The shorthands leave `pixels_per_line` at 0 and `query_status` at success, so the line length
// follows the width and QueryMode works.
GopMode rgb(UINT32 width, UINT32 height) {
  return {.width = width, .height = height, .format = PixelRedGreenBlueReserved8BitPerColor};
}

GopMode bgr(UINT32 width, UINT32 height) {
  return {.width = width, .height = height, .format = PixelBlueGreenRedReserved8BitPerColor};
}

// The one shorthand that fills `masks`; with the others they stay zero.
GopMode bitmask(UINT32 width, UINT32 height, UINT32 red, UINT32 green, UINT32 blue, UINT32 reserved) {
  return {.width = width, .height = height, .format = PixelBitMask, .masks = {red, green, blue, reserved}};
}

GopMode blt_only(UINT32 width, UINT32 height) {
  return {.width = width, .height = height, .format = PixelBltOnly};
}

Graphics::Graphics(Firmware& fw) : fw_(fw) {
  // Saved before the replacement below; taken afterwards it would be our own handler, and
  // `locate_handle` would call itself without end for other protocols.
  other_locate_handle_ = fw_.handlers.LocateHandle;
  // The handlers capture `this`, so this object must live as long as the firmware may call them.
  fw_.handlers.LocateHandle = [this](EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                                     EFI_HANDLE* buffer) { return locate_handle(type, guid, key, size, buffer); };
  // A HandleProtocol handler that is already set is left in place.
  if (!fw_.handlers.HandleProtocol)
    fw_.handlers.HandleProtocol = [&fw](EFI_HANDLE h, const EFI_GUID* g, VOID** i) {
      return fw.handle_protocol(h, g, i);
    };

  fw_.handlers.CreateEvent = [this](UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID*, EFI_EVENT* event) {
    if (event == nullptr) return EFI_INVALID_PARAMETER;
    Event& e = events_.emplace_back();
    e.type = type;
    e.tpl = tpl;
    e.notify = notify != nullptr;
    *event = &e;
    return EFI_SUCCESS;
  };
  fw_.handlers.SetTimer = [this](EFI_EVENT event, EFI_TIMER_DELAY delay, UINT64 trigger) {
    Event* e = event_of(event);
    if (e == nullptr || (e->type & EVT_TIMER) == 0) {
      report_failure("SetTimer on an event that is no open timer");
      return EFI_INVALID_PARAMETER;
    }
    // Cancelling clears the flag, so WaitForEvent no longer picks this timer.
    e->timer_set = delay != TimerCancel;
    e->delay = delay;
    e->trigger = trigger;
    return EFI_SUCCESS;
  };
  fw_.handlers.WaitForEvent = [this](UINTN count, EFI_EVENT* list, UINTN* index) {
    if (count == 0 || list == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
    EFI_EVENT key_event = fw_.con_in()->WaitForKey;
    // The key gets a pass of its own first, so it wins even when a set timer stands earlier in the
    // list. It stays pending until ReadKeyStroke takes it.
    for (UINTN i = 0; i < count; ++i)
      if (list[i] == key_event && key_pending) {
        *index = i;
        return EFI_SUCCESS;
      }
    for (UINTN i = 0; i < count; ++i) {
      Event* e = event_of(list[i]);
      // The timer stays set after it is reported, so a second wait on it returns at once too.
      if (e != nullptr && e->timer_set) {
        *index = i;
        return EFI_SUCCESS;
      }
    }
    report_failure("WaitForEvent on events none of which can be signalled: it would wait for ever");
    return EFI_INVALID_PARAMETER;
  };
  fw_.handlers.CloseEvent = [this](EFI_EVENT event) {
    Event* e = event_of(event);
    if (e == nullptr) {
      report_failure("CloseEvent of an event that is not open");
      return EFI_INVALID_PARAMETER;
    }
    // The entry is kept, so the address is not reused and a second close is noticed.
    e->closed = true;
    return EFI_SUCCESS;
  };
  fw_.handlers.ReadKeyStroke = [this](EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* out) {
    if (self != fw_.con_in() || out == nullptr) {
      report_failure("ReadKeyStroke without the console input or somewhere to put the key");
      return EFI_INVALID_PARAMETER;
    }
    if (!key_pending) return EFI_NOT_READY;
    key_pending = false;
    *out = key;
    return EFI_SUCCESS;
  };
  fw_.handlers.Stall = [](UINTN) { return EFI_SUCCESS; };
}

unsigned Graphics::open_events() const {
  unsigned open = 0;
  for (const Event& e : events_) open += !e.closed;
  return open;
}

Graphics::Event* Graphics::event_of(EFI_EVENT event) {
  // Only addresses are compared, so a null or foreign token is never dereferenced. A closed event
  // counts as unknown.
  for (Event& e : events_)
    if (&e == event) return e.closed ? nullptr : &e;
  return nullptr;
}

Graphics::Output& Graphics::add(const GopDevice& config) {
  Output& out = outputs_.emplace_back();
  out.config = config;
  out.handle = fw_.low_alloc(1);
  Slot* slot = fw_.low_new<Slot>();
  slot->gop.QueryMode = query_mode;
  slot->gop.SetMode = set_mode;
  slot->gop.Blt = blt;
  slot->gop.Mode = &slot->mode;
  slot->mode.MaxMode = config.max_mode != 0 ? config.max_mode : static_cast<UINT32>(config.modes.size());
  slot->mode.Info = &slot->info;
  slot->mode.SizeOfInfo = sizeof slot->info;
  slot->owner = this;
  // The new output is already in the deque, so the last index is its own.
  slot->index = outputs_.size() - 1;
  out.protocol = &slot->gop;
  // Needs `out.protocol`, `Mode` and `Info` set, as it writes through them.
  show_mode(out, config.current);
  // Without the protocol the output still stays in `outputs_`, which is what `locate_handle`
  // lists.
  if (!config.no_protocol) fw_.add_protocol(out.handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &slot->gop);
  if (config.console_out) fw_.add_protocol(out.handle, EFI_CONSOLE_OUT_DEVICE_GUID, &console_out_token_);
  return out;
}

Graphics::Output& Graphics::of(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop) {
  // Valid only while `gop` is the first member of `Slot`.
  Slot* slot = reinterpret_cast<Slot*>(gop);
  return slot->owner->outputs_[slot->index];
}

void Graphics::describe_mode(const GopMode& mode, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* info) {
  *info = {};
  info->HorizontalResolution = mode.width;
  info->VerticalResolution = mode.height;
  info->PixelFormat = mode.format;
  info->PixelInformation = mode.masks;
  info->PixelsPerScanLine = mode.pixels_per_line != 0 ? mode.pixels_per_line : mode.width;
}

// Makes mode `number` the current one, as a successful SetMode does.
void Graphics::show_mode(Output& output, UINT32 number) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE& mode = *output.protocol->Mode;
  mode.Mode = number;
  // A number past the list can come from `config.current`; then only the number and the base
  // address change.
  if (number < output.config.modes.size()) {
    const GopMode& m = output.config.modes[number];
    describe_mode(m, mode.Info);
    // Four bytes per pixel, counted over the full line: 800x600 with 832 pixels per line gives 832
    // * 600 * 4 = 1996800. Widening first keeps the product out of 32-bit arithmetic where UINTN
    // is 64 bits.
    mode.FrameBufferSize = UINTN{mode.Info->PixelsPerScanLine} * m.height * 4;
  }
  mode.FrameBufferBase = output.config.frame_buffer_base;
}

EFI_STATUS Graphics::query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number, UINTN* size,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
  Output& out = of(gop);
  // Logged before the checks, so refused queries show up as well.
  out.queries.push_back(number);
  if (size == nullptr || info == nullptr) {
    report_failure("QueryMode without somewhere to put the description");
    return EFI_INVALID_PARAMETER;
  }
  if (number >= out.config.modes.size()) return EFI_INVALID_PARAMETER;
  const GopMode& m = out.config.modes[number];
  // Returned before the allocation, so a failing query leaves no block to free.
  if (m.query_status != EFI_SUCCESS) return m.query_status;
  // From the pool (a built-in call, so unrecorded), for the caller to free.
  VOID* block = nullptr;
  Graphics& self = *reinterpret_cast<Slot*>(gop)->owner;
  if (self.fw_.allocate_pool(EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &block) !=
      EFI_SUCCESS)
    return EFI_OUT_OF_RESOURCES;
  describe_mode(m, static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block));
  *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(block);
  *size = m.info_size != 0 ? m.info_size : sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  return EFI_SUCCESS;
}

EFI_STATUS Graphics::set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* gop, UINT32 number) {
  Output& out = of(gop);
  out.set_modes.push_back(number);
  // The test's status comes before the range check, and either failure leaves the current mode as
  // it was.
  if (out.config.set_mode_status != EFI_SUCCESS) return out.config.set_mode_status;
  if (number >= out.config.modes.size()) return EFI_UNSUPPORTED;
  reinterpret_cast<Slot*>(gop)->owner->show_mode(out, number);
  return EFI_SUCCESS;
}

EFI_STATUS Graphics::blt() {
  report_failure("unexpected call of the graphics output's Blt");
  return EFI_UNSUPPORTED;
}

EFI_STATUS Graphics::locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid, VOID* key, UINTN* size,
                                   EFI_HANDLE* buffer) {
  if (guid == nullptr || !efi_guid_equal(*guid, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID)) {
    if (other_locate_handle_) return other_locate_handle_(type, guid, key, size, buffer);
    // With no earlier handler to pass the call to, it goes to the firmware's trap.
    return fw_.trap(Service::LocateHandle);
  }
  if (type != ByProtocol || key != nullptr || size == nullptr) {
    report_failure("LocateHandle other than ByProtocol for the graphics output protocol");
    return EFI_INVALID_PARAMETER;
  }
  if (outputs_.empty()) return EFI_NOT_FOUND;
  const UINTN needed = outputs_.size() * sizeof(EFI_HANDLE);
  // Supports the usual two calls: with two outputs and 8-byte handles, a first call with size 0
  // gets 16 back, and a second with 16 bytes is filled. A null buffer gets the size whatever
  // `*size` says.
  if (*size < needed || buffer == nullptr) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  *size = needed;
  for (size_t i = 0; i < outputs_.size(); ++i) buffer[i] = outputs_[i].handle;
  return EFI_SUCCESS;
}

}  // namespace fake
