// TPM event log table.
//
// The log is not read yet: for now the stub behaves as on a firmware
// without EFI_TCG2_PROTOCOL, installing nothing and printing nothing.
#include "tpm_event_log.h"

void install_tpm_event_log() {}
