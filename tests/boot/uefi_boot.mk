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

# An image whose kernel (the test kernel padded to 40 MiB) is too big for the
# stub's reserve; `make image` must warn about it.
UEFI_OVERSIZED_KERNEL := $(UEFI_BOOT_DIR)/oversized/kernel.bin
UEFI_OVERSIZED_IMAGE := $(UEFI_BOOT_DIR)/oversized/quarn.img

$(UEFI_OVERSIZED_KERNEL): $(TEST_KERNEL)
	@mkdir -p $(@D)
	cp $< $@
	truncate -s 40M $@

# The image comes with the log of the make that built it, which must hold
# the warning.
UEFI_OVERSIZED_LOG := $(UEFI_BOOT_DIR)/oversized/make.log

$(UEFI_OVERSIZED_LOG): $(UEFI_OVERSIZED_KERNEL) $(CORE_OBJS)
	$(MAKE) --no-print-directory image KERNEL=$(UEFI_OVERSIZED_KERNEL) KERNEL_BSS=0 \
	  IMAGE=$(UEFI_OVERSIZED_IMAGE) 2>&1 | tee $@.new
	@grep -q "warning: the kernel's 41943040 bytes exceed the 33533952 bytes the UEFI stub reserves" $@.new || \
	  { echo "error: make image gave no warning for a kernel too big for the UEFI road" >&2; exit 1; }
	@mv $@.new $@

# The cases expect the test kernel's report.
ifdef KERNEL_IS_TEST_KERNEL
uefi-boot-test: $(IMAGE) $(UEFI_OVERSIZED_LOG)
	$(UEFI_BOOT_TEST) run --image $(IMAGE) --elf $(IMAGE_ELF) --oversized-image $(UEFI_OVERSIZED_IMAGE) \
	  --work $(UEFI_BOOT_DIR)/runs
endif
$(eval $(call test_kernel_only,uefi-boot-test,boots))

TARGET_CHECKS += uefi-boot-test
