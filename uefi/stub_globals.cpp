// Stub globals that have no other home yet.
#include "stub.h"

EFI_SYSTEM_TABLE* firmware_system_table = nullptr;
