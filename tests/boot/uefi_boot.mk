# UEFI boot tests: the image started as a UEFI application by real
# firmware, edk2 (AAVMF32) and U-Boot's bootefi, on virt.  Included by the
# top-level Makefile.
#
#   make uefi-boot-test   build the image from the test kernel, run every case
#   make uefi-boot-demo   boot it once under edk2, print the stub's console
#                         and the test kernel's report

UEFI_BOOT_DIR := $(BUILD)/uefi-boot
UEFI_BOOT_TEST := $(PYTHON) tests/boot/uefi_boot_test.py

.PHONY: uefi-boot-test uefi-boot-demo

uefi-boot-demo: $(IMAGE)
	$(UEFI_BOOT_TEST) demo --image $(IMAGE) --work $(UEFI_BOOT_DIR)/demo

# The cases expect the test kernel's report.
ifdef KERNEL_IS_TEST_KERNEL
uefi-boot-test: $(IMAGE)
	$(UEFI_BOOT_TEST) run --image $(IMAGE) --elf $(IMAGE_ELF) --work $(UEFI_BOOT_DIR)/runs
else
uefi-boot-test:
	@echo "error: uefi-boot-test boots the test kernel, not KERNEL=$(KERNEL)" >&2; exit 1
endif

TARGET_CHECKS += uefi-boot-test
