// The PE32 entry point and the boot sequence of the UEFI road.
//
// The steps run in a fixed order.  Until boot services have been left, a
// fatal step prints its message, releases what the entry took so far in the
// reverse order of taking it, and returns the status to the firmware;
// configuration tables already installed stay installed, except the
// frame-buffer information.  After the exit only the processor-state record
// and the hand-over follow.
#include "boot_sequence.h"

#include "cmdline.h"
#include "config_table.h"
#include "console.h"
#include "cpu_access.h"
#include "cpu_state.h"
#include "fdt_api.h"
#include "fdt_chosen.h"
#include "graphics.h"
#include "initrd.h"
#include "load_files.h"
#include "memory.h"
#include "memreserve.h"
#include "options.h"
#include "properties_tables.h"
#include "protocols.h"
#include "random_seed.h"
#include "secure_boot.h"
#include "stub.h"
#include "tpm_event_log.h"

EFI_SYSTEM_TABLE* firmware_system_table = nullptr;

namespace {

// The load option that names device-tree files, as UTF-16 units (8 bytes
// without the terminating NUL unit) and as 8-bit text.
constexpr CHAR16 dtb_option_name[] = u"dtb=";
constexpr uint32_t dtb_option_name_bytes = 8;
static_assert(sizeof dtb_option_name == dtb_option_name_bytes + sizeof(CHAR16));

constexpr uint32_t no_limit = 0xffffffffu;

uint32_t address_of(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// What the entry holds once the preparation has begun, released in reverse
// order of taking by release_all.
struct held_resources {
  char* cmdline = nullptr;
  framebuffer_info_record* framebuffer_info = nullptr;
  uint32_t image_addr = 0, image_size = 0;
  uint32_t reserve_addr = 0, reserve_size = 0;
  // Pages of a tree read from "dtb=" files; a tree from the firmware's
  // table is not ours and is not counted here.
  uint32_t file_fdt_addr = 0, file_fdt_size = 0;
  // The initrd's pages, with the size they were taken for.
  uint32_t initrd_addr = 0, initrd_pages_size = 0;
};

// Prints `message`, then releases everything held; returns `status`.
EFI_STATUS release_all(const held_resources& held, EFI_STATUS status, const char* message) {
  stub_log_printf(message);
  free_pages_of_size(held.initrd_pages_size, held.initrd_addr);
  free_pages_of_size(held.file_fdt_size, held.file_fdt_addr);
  free_pages_of_size(held.image_size, held.image_addr);
  free_pages_of_size(held.reserve_size, held.reserve_addr);
  destroy_framebuffer_info(held.framebuffer_info);
  free_pool(held.cmdline);
  return status;
}

// The frame-buffer information when a graphics output exists, else none.
framebuffer_info_record* set_up_graphics() {
  UINTN handles_size = 0;
  if (locate_handles(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &handles_size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return nullptr;
  framebuffer_info_record* record = create_framebuffer_info();
  if (record == nullptr) return nullptr;
  if (setup_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handles_size) != EFI_SUCCESS) {
    destroy_framebuffer_info(record);
    return nullptr;
  }
  return record;
}

}  // namespace

extern "C" EFI_STATUS uefi_image_entry(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table) {
  // libfdt's guard reads, from here up to the hand-over.
  point_guard_slot(true);

  // Checks: nothing is held until the command line exists.
  firmware_system_table = system_table;
  if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE) return EFI_INVALID_PARAMETER;

  EFI_STATUS status = check_cpu_and_record_state();
  if (status != EFI_SUCCESS) return status;

  EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
  status = handle_protocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, reinterpret_cast<VOID**>(&loaded_image));
  if (status != EFI_SUCCESS)
    return stub_log_status(status, STUB_LOG_ERROR "Failed to get loaded image protocol\n");

  held_resources held;
  int32_t cmdline_size = 0;
  held.cmdline = load_options_to_cmdline(loaded_image, &cmdline_size);
  if (held.cmdline == nullptr)
    return stub_log_status(EFI_OUT_OF_RESOURCES,
                           STUB_LOG_ERROR "getting command line via LOADED_IMAGE_PROTOCOL\n");

  status = parse_stub_options(held.cmdline);
  if (status != EFI_SUCCESS) return release_all(held, status, STUB_LOG_ERROR "Failed to parse options\n");

  // Preparation, at the log level the options chose.
  stub_log_printf(STUB_LOG_INFO "Booting Quarn Kernel...\n");

  held.framebuffer_info = set_up_graphics();

  uint32_t image_addr = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
  status = place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size);
  if (status != EFI_SUCCESS)
    return release_all(held, status, STUB_LOG_ERROR "Failed to relocate kernel\n");
  held.image_addr = image_addr;
  held.image_size = image_size;
  held.reserve_addr = reserve_addr;
  held.reserve_size = reserve_size;

  // The decoder stops at the kernel's size alone: a kernel that does not
  // end by the reserve's end would be written over pages just given back.
  const uint32_t kernel_size = carried_kernel_size();
  const uint32_t kernel_room = reserve_addr + reserve_size - image_addr;
  if (kernel_size > kernel_room) {
    stub_log_printf(STUB_LOG_ERROR "Kernel of %u bytes does not fit in its %u-byte reserve\n",
                    kernel_size, kernel_room);
    return release_all(held, EFI_LOAD_ERROR, STUB_LOG_ERROR "Failed to relocate kernel\n");
  }

  install_tpm_event_log();

  uint32_t fdt_addr = 0, fdt_size = 0;
  if (secure_boot_state() == secure_boot_disabled) {
    status = load_files_from_option(loaded_image, dtb_option_name, dtb_option_name_bytes, no_limit, no_limit,
                                    &fdt_addr, &fdt_size);
    if (status != EFI_SUCCESS)
      return release_all(held, status, STUB_LOG_ERROR "Failed to load device tree!\n");
    held.file_fdt_addr = fdt_addr;
    held.file_fdt_size = fdt_size;
  } else if (QUARN_STRING_ROUTINE(strstr)(held.cmdline, "dtb=") != nullptr) {
    stub_log_printf(STUB_LOG_ERROR "Ignoring DTB from command line.\n");
  }

  if (fdt_addr != 0) {
    stub_log_printf(STUB_LOG_INFO "Using DTB from command line\n");
  } else {
    fdt_addr = address_of(device_tree_from_firmware(&fdt_size));
    if (fdt_addr != 0) stub_log_printf(STUB_LOG_INFO "Using DTB from configuration table\n");
  }
  if (fdt_addr == 0) stub_log_printf(STUB_LOG_INFO "Generating empty DTB\n");

  uint32_t initrd_addr = 0, initrd_size = 0;
  if (!opt_noinitrd) {
    uint32_t addr = 0, size = 0, pages_size = 0;
    if (load_initrd_from_media_path(loaded_image, &addr, &size, &pages_size, no_limit,
                                    initrd_hard_limit(image_addr)) != EFI_SUCCESS) {
      stub_log_printf(STUB_LOG_ERROR "Failed to load initrd!\n");
    } else {
      initrd_addr = addr;
      initrd_size = size;
      held.initrd_addr = addr;
      held.initrd_pages_size = pages_size;
    }
  }

  install_random_seed();
  read_properties_tables();
  install_memreserve_table();

  uint32_t new_fdt = 0;
  status = finalize_device_tree_and_exit(image_handle, &new_fdt, initrd_addr, initrd_size, held.cmdline,
                                         fdt_addr, fdt_size);
  if (status != EFI_SUCCESS)
    return release_all(held, status, STUB_LOG_ERROR "Failed to update FDT and exit boot services\n");

  // Boot services are gone: no firmware service and no message from here.
  record_exit_cpu_state();
  const void* tree = reinterpret_cast<const void*>(static_cast<uintptr_t>(new_fdt));
  const uint32_t tree_size = fdt_header_totalsize(tree);
  point_guard_slot(false);
  uefi_handover(image_addr, new_fdt, tree_size);
}
