// The copy of the firmware's TPM event log the stub publishes for the
// kernel.
#ifndef UEFI_TPM_EVENT_LOG_H
#define UEFI_TPM_EVENT_LOG_H

// Copies the TPM event log into a configuration table; every failure only
// leaves the table out.
void install_tpm_event_log();

#endif
