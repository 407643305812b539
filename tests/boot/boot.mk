# Boot tests: the image booted under QEMU on the boot-loader road, by QEMU's
# own loader on every supported board and processor, by U-Boot, and by a
# stub of our own that places the image for each placement rule of the
# start-up head.  Included by the top-level Makefile.
#
#   make boot-test    build the image from the test kernel, run every case
#   make boot-demo    boot it on virt in SVC and in HYP mode, print the reports
#
# Two more images, of the same code, carry the test kernel padded so that
# the kernel area ends exactly at startup_fixup when the image is loaded at
# a 4 KiB boundary, and one byte past it.

BOOT_TEST_DIR := $(BUILD)/boot-test
BOOT_TEST := $(PYTHON) tests/boot/boot_test.py
BOOT_TEST_EDGE_KERNEL := $(BOOT_TEST_DIR)/edge-kernel.bin
BOOT_TEST_PLUS_ONE_KERNEL := $(BOOT_TEST_DIR)/edge-kernel-plus-one.bin
BOOT_TEST_EDGE_IMAGE := $(BOOT_TEST_DIR)/edge.img
BOOT_TEST_PLUS_ONE_IMAGE := $(BOOT_TEST_DIR)/edge-plus-one.img

.PHONY: boot-test boot-test-images boot-demo

boot-demo: $(IMAGE)
	$(BOOT_TEST) demo --image $(IMAGE)

# Only with the test kernel: the inner makes below build the edge images
# from other kernels, and boot-test expects the test kernel's report.
ifdef KERNEL_IS_TEST_KERNEL

$(BOOT_TEST_EDGE_KERNEL): $(TEST_KERNEL) $(IMAGE_ELF) tests/boot/boot_test.py
	@mkdir -p $(@D)
	$(BOOT_TEST) edge-kernel --elf $(IMAGE_ELF) --extra 0 $(TEST_KERNEL) $@

$(BOOT_TEST_PLUS_ONE_KERNEL): $(TEST_KERNEL) $(IMAGE_ELF) tests/boot/boot_test.py
	@mkdir -p $(@D)
	$(BOOT_TEST) edge-kernel --elf $(IMAGE_ELF) --extra 1 $(TEST_KERNEL) $@

# The core objects and the test kernel's bss file are made first, so the
# inner makes only build the payloads and link.
boot-test-images: $(BOOT_TEST_EDGE_KERNEL) $(BOOT_TEST_PLUS_ONE_KERNEL) $(CORE_OBJS) $(TEST_KERNEL_BSS_FILE)
	$(MAKE) --no-print-directory image KERNEL=$(BOOT_TEST_EDGE_KERNEL) \
	  KERNEL_BSS=$$(< $(TEST_KERNEL_BSS_FILE)) IMAGE=$(BOOT_TEST_EDGE_IMAGE)
	$(MAKE) --no-print-directory image KERNEL=$(BOOT_TEST_PLUS_ONE_KERNEL) \
	  KERNEL_BSS=$$(< $(TEST_KERNEL_BSS_FILE)) IMAGE=$(BOOT_TEST_PLUS_ONE_IMAGE)

boot-test: $(IMAGE) boot-test-images
	$(BOOT_TEST) run --image $(IMAGE) --elf $(IMAGE_ELF) \
	  --edge-image $(BOOT_TEST_EDGE_IMAGE) --edge-elf $(call image_dir,$(BOOT_TEST_EDGE_IMAGE))/quarn.elf \
	  --plus-one-image $(BOOT_TEST_PLUS_ONE_IMAGE) \
	  --plus-one-elf $(call image_dir,$(BOOT_TEST_PLUS_ONE_IMAGE))/quarn.elf \
	  --work $(BOOT_TEST_DIR)/runs
endif
$(eval $(call test_kernel_only,boot-test,boots))

TARGET_CHECKS += boot-test
