# Hand-over test: the image entered at uefi_handover_entry in the four
# states a UEFI firmware may leave (supervisor or HYP mode, that mode's MMU
# off or on), by a bare-metal harness on QEMU's virt board.  Included by the
# top-level Makefile, which provides BUILD, CROSS, IMAGE and IMAGE_ELF.
#
#   make handover-test    one line per entry state; fails if any fails

HANDOVER_SRC := tests/boot/handover
HANDOVER_OUT := $(BUILD)/handover
HANDOVER_ELF := $(HANDOVER_OUT)/handover.elf
HANDOVER_BIN := $(HANDOVER_OUT)/handover.bin

# The harness runs only on the virt board's cortex-a15: ARMv7 with the
# virtualization and large-physical-address extensions.
$(HANDOVER_OUT)/handover_start.o: $(HANDOVER_SRC)/handover_start.S
	@mkdir -p $(@D)
	$(CROSS)gcc -marm -march=armv7ve -c $< -o $@

$(HANDOVER_ELF): $(HANDOVER_OUT)/handover_start.o $(HANDOVER_SRC)/handover.ld
	$(CROSS)ld -nostdlib -z noexecstack -T $(HANDOVER_SRC)/handover.ld -o $@ $<

$(HANDOVER_BIN): $(HANDOVER_ELF)
	$(CROSS)objcopy -O binary $< $@

.PHONY: handover-test
ifdef KERNEL_IS_TEST_KERNEL
handover-test: $(IMAGE) $(HANDOVER_BIN) $(HANDOVER_SRC)/handover_test.py
	$(PYTHON) $(HANDOVER_SRC)/handover_test.py --image $(IMAGE) --elf $(IMAGE_ELF) \
	  --harness $(HANDOVER_BIN) --work $(HANDOVER_OUT)/runs
endif
$(eval $(call test_kernel_only,handover-test,boots))

TARGET_CHECKS += handover-test
