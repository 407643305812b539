// A fake UEFI firmware for the host tests of the stub: a real system table,
// boot-services table, runtime-services table and text consoles whose slots
// are C++ functions.
//
//   fake::Firmware fw;                 // installs itself as firmware_system_table
//   fw.fail(fake::Service::AllocatePool, EFI_OUT_OF_RESOURCES, 2);  // 2nd call
//   fw.fail_if(fake::Service::AllocatePages,                        // by argument
//              [](const fake::Call& c) { return c.args[0] == AllocateMaxAddress; },
//              EFI_OUT_OF_RESOURCES);
//   fw.forbid(fake::Service::ExitBootServices);
//   ... run the code under test ...
//   EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: ...\r\n");
//   EXPECT_EQ(fw.calls(fake::Service::FreePages)[0].args, (std::vector<uint64_t>{0x80000000, 3}));
//
// What it does:
// - Memory services (AllocatePages, FreePages, GetMemoryMap, AllocatePool,
//   FreePool), ConOut's OutputString, ExitBootServices and
//   SetVirtualAddressMap (see "Leaving boot services" below) work out of
//   the box.  Every other slot traps: the call fails the running test with
//   the slot's name (or aborts outside a test) and returns EFI_UNSUPPORTED,
//   unless the test gives a handler (fw.handlers.HandleProtocol =
//   [&](...) { ... }).  A handler also replaces a built-in service; the
//   built-ins are public, so a handler can wrap one.
// - Every call is recorded with its arguments as passed (pointers as their
//   addresses, enums and integers as their values), its number among the
//   calls of its service and the status returned.
// - Memory is real and lies below 4 GiB: one arena, reserved at construction
//   below 4 GiB, holds the pool and the pages of the default memory map, so
//   the 32-bit pointers that the stub keeps are the real ones.  The tables
//   themselves and what a test makes with low_alloc lie there too.  Under
//   AddressSanitizer the bytes behind each pool block and a freed block are
//   unaddressable; fresh pool memory holds 0xAF bytes, as firmware does not
//   clear it.  Regions a test adds to the map elsewhere (say at 0x80000000)
//   can be allocated and freed like any other, but have no memory behind
//   them.
// - The memory map changes with every page allocation and free; the map key
//   changes with every change of the map and, by default, with every pool
//   allocation and free (as a firmware's pool growth may change it).
//   GetMemoryMap follows the firmware's rules: EFI_BUFFER_TOO_SMALL with the
//   size needed and the descriptor size, descriptors of the descriptor size
//   in force (settable, 40 by default), in the order the map holds them.
// - Only one fake is active at a time: the slot functions reach it through
//   a process-wide pointer.
#ifndef TESTS_FAKE_FIRMWARE_FAKE_FIRMWARE_H
#define TESTS_FAKE_FIRMWARE_FAKE_FIRMWARE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "efi/efi.h"

namespace fake {

// Every slot of the tables, as ID(service, table field, typed or unused).
// Typed slots have a handler member of the slot's type in Handlers.
#define FAKE_BOOT_SERVICE_SLOTS(TYPED, UNUSED)                         \
  UNUSED(RaiseTPL, RaiseTPL)                                           \
  UNUSED(RestoreTPL, RestoreTPL)                                       \
  TYPED(AllocatePages, AllocatePages, EFI_ALLOCATE_PAGES)              \
  TYPED(FreePages, FreePages, EFI_FREE_PAGES)                          \
  TYPED(GetMemoryMap, GetMemoryMap, EFI_GET_MEMORY_MAP)                \
  TYPED(AllocatePool, AllocatePool, EFI_ALLOCATE_POOL)                 \
  TYPED(FreePool, FreePool, EFI_FREE_POOL)                             \
  TYPED(CreateEvent, CreateEvent, EFI_CREATE_EVENT)                    \
  TYPED(SetTimer, SetTimer, EFI_SET_TIMER)                             \
  TYPED(WaitForEvent, WaitForEvent, EFI_WAIT_FOR_EVENT)                \
  UNUSED(SignalEvent, SignalEvent)                                     \
  TYPED(CloseEvent, CloseEvent, EFI_CLOSE_EVENT)                       \
  UNUSED(CheckEvent, CheckEvent)                                       \
  UNUSED(InstallProtocolInterface, InstallProtocolInterface)           \
  UNUSED(ReinstallProtocolInterface, ReinstallProtocolInterface)       \
  UNUSED(UninstallProtocolInterface, UninstallProtocolInterface)       \
  TYPED(HandleProtocol, HandleProtocol, EFI_HANDLE_PROTOCOL)           \
  UNUSED(RegisterProtocolNotify, RegisterProtocolNotify)               \
  TYPED(LocateHandle, LocateHandle, EFI_LOCATE_HANDLE)                 \
  TYPED(LocateDevicePath, LocateDevicePath, EFI_LOCATE_DEVICE_PATH)    \
  TYPED(InstallConfigurationTable, InstallConfigurationTable,          \
        EFI_INSTALL_CONFIGURATION_TABLE)                               \
  UNUSED(LoadImage, LoadImage)                                         \
  UNUSED(StartImage, StartImage)                                       \
  UNUSED(Exit, Exit)                                                   \
  UNUSED(UnloadImage, UnloadImage)                                     \
  TYPED(ExitBootServices, ExitBootServices, EFI_EXIT_BOOT_SERVICES)    \
  UNUSED(GetNextMonotonicCount, GetNextMonotonicCount)                 \
  TYPED(Stall, Stall, EFI_STALL)                                       \
  UNUSED(SetWatchdogTimer, SetWatchdogTimer)                           \
  UNUSED(ConnectController, ConnectController)                         \
  TYPED(DisconnectController, DisconnectController, EFI_DISCONNECT_CONTROLLER) \
  UNUSED(OpenProtocol, OpenProtocol)                                   \
  UNUSED(CloseProtocol, CloseProtocol)                                 \
  UNUSED(OpenProtocolInformation, OpenProtocolInformation)             \
  UNUSED(ProtocolsPerHandle, ProtocolsPerHandle)                       \
  UNUSED(LocateHandleBuffer, LocateHandleBuffer)                       \
  TYPED(LocateProtocol, LocateProtocol, EFI_LOCATE_PROTOCOL)           \
  UNUSED(InstallMultipleProtocolInterfaces, InstallMultipleProtocolInterfaces) \
  UNUSED(UninstallMultipleProtocolInterfaces, UninstallMultipleProtocolInterfaces) \
  UNUSED(CalculateCrc32, CalculateCrc32)                               \
  UNUSED(CopyMem, CopyMem)                                             \
  UNUSED(SetMem, SetMem)                                               \
  UNUSED(CreateEventEx, CreateEventEx)

#define FAKE_RUNTIME_SERVICE_SLOTS(TYPED, UNUSED)                              \
  UNUSED(GetTime, GetTime)                                                     \
  UNUSED(SetTime, SetTime)                                                     \
  UNUSED(GetWakeupTime, GetWakeupTime)                                         \
  UNUSED(SetWakeupTime, SetWakeupTime)                                         \
  TYPED(SetVirtualAddressMap, SetVirtualAddressMap, EFI_SET_VIRTUAL_ADDRESS_MAP) \
  UNUSED(ConvertPointer, ConvertPointer)                                       \
  TYPED(GetVariable, GetVariable, EFI_GET_VARIABLE)                            \
  UNUSED(GetNextVariableName, GetNextVariableName)                             \
  UNUSED(SetVariable, SetVariable)                                             \
  UNUSED(GetNextHighMonotonicCount, GetNextHighMonotonicCount)                 \
  UNUSED(ResetSystem, ResetSystem)                                             \
  UNUSED(UpdateCapsule, UpdateCapsule)                                         \
  UNUSED(QueryCapsuleCapabilities, QueryCapsuleCapabilities)                   \
  UNUSED(QueryVariableInfo, QueryVariableInfo)

#define FAKE_CONOUT_SLOTS(TYPED, UNUSED)                 \
  UNUSED(ConOutReset, Reset)                             \
  TYPED(OutputString, OutputString, EFI_TEXT_STRING)     \
  UNUSED(ConOutTestString, TestString)                   \
  UNUSED(ConOutQueryMode, QueryMode)                     \
  UNUSED(ConOutSetMode, SetMode)                         \
  UNUSED(ConOutSetAttribute, SetAttribute)               \
  UNUSED(ConOutClearScreen, ClearScreen)                 \
  UNUSED(ConOutSetCursorPosition, SetCursorPosition)     \
  UNUSED(ConOutEnableCursor, EnableCursor)

#define FAKE_CONIN_SLOTS(TYPED, UNUSED) \
  UNUSED(ConInReset, Reset)             \
  TYPED(ReadKeyStroke, ReadKeyStroke, EFI_INPUT_READ_KEY)

#define FAKE_ALL_SLOTS(TYPED, UNUSED)      \
  FAKE_BOOT_SERVICE_SLOTS(TYPED, UNUSED)   \
  FAKE_RUNTIME_SERVICE_SLOTS(TYPED, UNUSED) \
  FAKE_CONOUT_SLOTS(TYPED, UNUSED)         \
  FAKE_CONIN_SLOTS(TYPED, UNUSED)

#define FAKE_ENUM_TYPED_(id, field, fn_type) id,
#define FAKE_ENUM_UNUSED_(id, field) id,
enum class Service : unsigned { FAKE_ALL_SLOTS(FAKE_ENUM_TYPED_, FAKE_ENUM_UNUSED_) count };
#undef FAKE_ENUM_TYPED_
#undef FAKE_ENUM_UNUSED_

inline constexpr unsigned service_count = static_cast<unsigned>(Service::count);

// "AllocatePool", "ConOutReset", ...
const char* service_name(Service service);

// The std::function type of a handler for a slot of function type F.
template <class F>
struct handler_of;
template <class R, class... A>
struct handler_of<R (*)(A...)> {
  using type = std::function<R(A...)>;
};

// One handler per typed slot; an empty handler traps.
struct Handlers {
#define FAKE_HANDLER_TYPED_(id, field, fn_type) handler_of<fn_type>::type id;
#define FAKE_HANDLER_UNUSED_(id, field)
  FAKE_ALL_SLOTS(FAKE_HANDLER_TYPED_, FAKE_HANDLER_UNUSED_)
#undef FAKE_HANDLER_TYPED_
#undef FAKE_HANDLER_UNUSED_
};

// One recorded call.
struct Call {
  Service service;
  std::vector<uint64_t> args;  // as passed; pointers as their addresses
  EFI_STATUS status;           // what the call returned
  unsigned nth;                // among the calls of its service, 1 = the first
};

// One region of the memory map.
struct Region {
  UINT32 type;  // an EFI_MEMORY_TYPE
  uint64_t start;
  uint64_t pages;
  uint64_t attribute = EFI_MEMORY_WB;
  // Set on regions that AllocatePages handed out; only these can be freed.
  bool allocated = false;
  uint64_t end() const { return start + pages * EFI_PAGE_SIZE; }
  bool operator==(const Region&) const = default;
};

class Firmware {
 public:
  // Sizes of the arena's two parts.  The page part is 2 MiB aligned.
  static constexpr uint64_t low_area_bytes = 1ull << 20;  // tables and low_alloc
  static constexpr uint64_t pool_area_bytes = 16ull << 20;
  static constexpr uint64_t page_area_bytes = 96ull << 20;

  Firmware();
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // The fake that the slot functions reach (the one most recently built).
  static Firmware& active();

  // The tables live in the arena too, below 4 GiB.
  EFI_SYSTEM_TABLE* system_table() { return &tables_->system_table; }
  EFI_BOOT_SERVICES* boot_services() { return &tables_->boot_services; }
  EFI_RUNTIME_SERVICES* runtime_services() { return &tables_->runtime_services; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out() { return &tables_->con_out; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* con_in() { return &tables_->con_in; }

  // Zeroed memory below 4 GiB for what a test builds for the stub (a loaded
  // image protocol, load options, a device tree); outside the memory map
  // and the pool's accounting, released with the fake.  8-aligned.
  void* low_alloc(size_t bytes);
  template <class T>
  T* low_new() {
    return new (low_alloc(sizeof(T))) T{};
  }

  // Service behaviour.  Set a member to give a slot a handler (or to replace
  // a built-in one); the built-ins below stay callable from a handler.
  Handlers handlers;

  // Makes calls of `service` return `status` without running the service:
  // every call with nth = 0, else only its nth call (1 = the first).
  void fail(Service service, EFI_STATUS status, unsigned nth = 0);
  // The same for the calls `picks` chooses by their arguments (as recorded,
  // see Call), so that a rule keeps its call when another step adds calls
  // of the same service.
  void fail_if(Service service, std::function<bool(const Call&)> picks, EFI_STATUS status);
  // Any call of `service` fails the running test (and returns
  // EFI_UNSUPPORTED).  forbid_boot_services() forbids every boot service,
  // as after ExitBootServices.
  void forbid(Service service);
  void forbid_boot_services();
  // Runs `hook` right before each call of `service` runs, with the call's
  // number (1 = the first); e.g. to grow the map between two GetMemoryMap.
  void before(Service service, std::function<void(unsigned nth)> hook);

  // --- Recorded calls -----------------------------------------------------
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> calls(Service service) const;
  unsigned count(Service service) const { return counts_[static_cast<unsigned>(service)]; }
  void clear_calls();

  // --- Console --------------------------------------------------------------
  // Each OutputString call's text, and all of them joined, as UTF-16; and
  // the joined text as UTF-8 (lone surrogates become U+FFFD).
  const std::vector<std::u16string>& console_writes() const { return console_writes_; }
  std::u16string console_utf16() const;
  std::string console_text() const;
  void clear_console() { console_writes_.clear(); }

  // --- Memory map -----------------------------------------------------------
  const std::vector<Region>& memory_map() const { return map_; }
  // The start of every allocated page, for tests that check nothing is
  // left held.
  std::set<uint64_t> allocated_pages() const;
  // Replaces the map; the regions are kept in the given order.  Regions
  // outside the arena have no memory behind them.
  void set_memory_map(std::vector<Region> regions);
  void add_region(const Region& region);
  // The real, initially conventional memory of the default map.
  uint64_t page_area_start() const { return page_area_; }
  uint64_t pool_area_start() const { return pool_area_; }

  UINTN map_key() const { return map_key_; }
  void bump_map_key() { ++map_key_; }
  // Whether pool allocations and frees change the map key (default true).
  void set_pool_changes_map_key(bool changes) { pool_changes_map_key_ = changes; }
  // The descriptor size and version GetMemoryMap reports (default 40, 1).
  // Sizes below 40 cut each descriptor short; larger ones pad with zeros.
  void set_descriptor_size(UINTN size) { descriptor_size_ = size; }
  void set_descriptor_version(UINT32 version) { descriptor_version_ = version; }
  UINTN descriptor_size() const { return descriptor_size_; }

  // --- Pool -----------------------------------------------------------------
  struct PoolBlock {
    UINTN size;
    EFI_MEMORY_TYPE type;
  };
  // The blocks handed out and not yet freed, by address.
  const std::map<uint64_t, PoolBlock>& pool_blocks() const { return pool_blocks_; }

  // --- Protocols and configuration tables -----------------------------------
  // A protocol registry answered by built-in HandleProtocol and
  // LocateProtocol.  The first add_protocol gives those two slots their
  // built-in handlers (until then they trap, like any slot not set up).
  // HandleProtocol answers EFI_UNSUPPORTED for a pair not registered,
  // LocateProtocol EFI_NOT_FOUND for a GUID no handle carries (the first
  // registered instance otherwise).
  void add_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
  // The image's handle and its loaded-image protocol, registered by
  // use_loaded_image(); the protocol lives in the low area.
  EFI_HANDLE image_handle() { return &tables_->image_handle_token; }
  EFI_LOADED_IMAGE_PROTOCOL* use_loaded_image();
  // Sets the loaded image's load options to `text` (UTF-16 units, no NUL
  // added) in the low area.
  void set_load_options(const std::u16string& text);

  // The configuration table in the system table, kept in the low area with
  // room for 32 entries.  InstallConfigurationTable is a built-in: a table
  // replaces the entry of its GUID or is appended, NULL removes the entry
  // (EFI_NOT_FOUND when there is none, EFI_INVALID_PARAMETER for a NULL GUID).
  // add_config_table publishes a table as the firmware would, unrecorded.
  void add_config_table(const EFI_GUID& guid, void* table);
  // The table installed under `guid`, or nullptr.
  void* config_table(const EFI_GUID& guid) const;
  size_t config_table_count() const { return tables_->system_table.NumberOfTableEntries; }

  // --- Built-in services ----------------------------------------------------
  EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                            EFI_PHYSICAL_ADDRESS* memory);
  EFI_STATUS free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages);
  EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                            UINTN* descriptor_size, UINT32* descriptor_version);
  EFI_STATUS allocate_pool(EFI_MEMORY_TYPE type, UINTN size, VOID** buffer);
  EFI_STATUS free_pool(VOID* buffer);
  EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text);
  EFI_STATUS handle_protocol(EFI_HANDLE handle, const EFI_GUID* guid, VOID** interface);
  EFI_STATUS locate_protocol(const EFI_GUID* guid, VOID* registration, VOID** interface);
  EFI_STATUS install_configuration_table(const EFI_GUID* guid, VOID* table);

  // --- Leaving boot services, virtual addresses, configuration tables ------
  // ExitBootServices (built in) fails with EFI_INVALID_PARAMETER for a key
  // other than map_key(), and for the next `times` calls with the right
  // key, each of which first changes the key (as when an event handler
  // allocates between GetMemoryMap and ExitBootServices).  Once it
  // succeeds, every boot service is forbidden.
  void change_map_key_at_exit(unsigned times) { exit_key_changes_ = times; }
  bool exited_boot_services() const { return exited_boot_services_; }
  // SetVirtualAddressMap (built in) keeps a copy of the map it is given and
  // succeeds; fail() makes it fail.
  const std::vector<EFI_MEMORY_DESCRIPTOR>& virtual_map() const { return virtual_map_; }
  // Replaces the configuration table; the entries live in the low area.
  void set_config_tables(const std::vector<EFI_CONFIGURATION_TABLE>& entries);
  EFI_STATUS exit_boot_services(EFI_HANDLE image, UINTN key);
  EFI_STATUS set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                     EFI_MEMORY_DESCRIPTOR* map);

  // Used by the slot functions.
  size_t begin_call(Service service, std::vector<uint64_t> args, bool* intercepted,
                    EFI_STATUS* status);
  void end_call(size_t index, EFI_STATUS status) { calls_[index].status = status; }
  EFI_STATUS trap(Service service);

 private:
  struct FailRule {
    Service service;
    std::function<bool(const Call&)> picks;
    EFI_STATUS status;
  };

  void install_builtins();
  void fill_tables();
  // Gives [start, start + pages) the type and allocation mark, splitting
  // and merging regions; the range must lie in the map.
  void retype(uint64_t start, uint64_t pages, UINT32 type, bool allocated);
  bool is_free_range(uint64_t start, uint64_t pages) const;
  void map_changed() { ++map_key_; }

  struct Tables {
    EFI_SYSTEM_TABLE system_table;
    EFI_BOOT_SERVICES boot_services;
    EFI_RUNTIME_SERVICES runtime_services;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL con_in;
    SIMPLE_TEXT_OUTPUT_MODE con_out_mode;
    char16_t vendor[32];
    // Protocols and configuration tables.
    EFI_CONFIGURATION_TABLE config_tables[32];
    char image_handle_token;
  };
  Tables* tables_ = nullptr;
  uint64_t low_next_ = 0;
  EFI_SYSTEM_TABLE* previous_system_table_;
  Firmware* previous_active_;

  std::vector<Call> calls_;
  unsigned counts_[service_count] = {};
  std::vector<FailRule> fail_rules_;
  bool forbidden_[service_count] = {};
  std::vector<std::pair<Service, std::function<void(unsigned)>>> hooks_;

  std::vector<std::u16string> console_writes_;

  struct Protocol {
    EFI_HANDLE handle;
    EFI_GUID guid;
    void* interface;
  };
  std::vector<Protocol> protocols_;
  EFI_LOADED_IMAGE_PROTOCOL* loaded_image_ = nullptr;

  void* arena_ = nullptr;
  size_t arena_bytes_ = 0;
  uint64_t pool_area_ = 0;
  uint64_t pool_next_ = 0;
  uint64_t page_area_ = 0;
  std::map<uint64_t, PoolBlock> pool_blocks_;

  std::vector<Region> map_;
  UINTN map_key_ = 1;
  bool pool_changes_map_key_ = true;
  UINTN descriptor_size_ = sizeof(EFI_MEMORY_DESCRIPTOR);
  UINT32 descriptor_version_ = EFI_MEMORY_DESCRIPTOR_VERSION;

  // Leaving boot services and virtual addresses.
  unsigned exit_key_changes_ = 0;
  bool exited_boot_services_ = false;
  std::vector<EFI_MEMORY_DESCRIPTOR> virtual_map_;
};

// Fails the running test with `message`; outside a test (a fuzz target)
// prints it and aborts, so that the fuzzer reports the input.
void report_failure(const std::string& message);

// UTF-16 to UTF-8, lone surrogates as U+FFFD.
std::string utf16_to_utf8(const std::u16string& text);

}  // namespace fake

#endif
