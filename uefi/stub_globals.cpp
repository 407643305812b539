// Stub globals that have no other home yet.
//
// The stub's globals live in the image's initialised data, like the others
// the stub defines: the zero-filled data belongs to the boot image core and
// is only cleared after the hand-over.
#include "stub.h"

[[gnu::section(".data.stub_globals")]] EFI_SYSTEM_TABLE* firmware_system_table = nullptr;
