# Boot cost on the target: the image built for the test kernel's bytes, but
# with a head that reads the virtual counter at the kernel's first
# instruction, booted by QEMU's own loader on virt (cortex-a15, caches on as
# the image sets them up) with one nanosecond of virtual time per
# instruction.  A benchmark, not a test: it prints figures only.
# Included by the top-level Makefile.
#
#   make boot-cost    instructions from the image's entry to the kernel's
#                     first, against the recorded baseline; then the same
#                     for a larger payload of real A32 code made from the
#                     cross toolchains' libraries (tools/make_arm_code_payload.sh)

BOOT_COST_DIR := $(BUILD)/boot-cost
BOOT_COST_HEAD := $(BOOT_COST_DIR)/boot_cost_head.bin
BOOT_COST_KERNEL := $(BOOT_COST_DIR)/boot-cost-kernel.bin
BOOT_COST_IMAGE := $(BOOT_COST_DIR)/boot-cost.img

$(BOOT_COST_DIR)/boot_cost_head.o: bench/boot_cost_head.S
	@mkdir -p $(@D)
	$(CC) -marm -c $< -o $@

$(BOOT_COST_HEAD): $(BOOT_COST_DIR)/boot_cost_head.o
	$(OBJCOPY) -O binary -j .text $< $@

$(BOOT_COST_KERNEL): $(BOOT_COST_HEAD) $(TEST_KERNEL)
	cat $(BOOT_COST_HEAD) $(TEST_KERNEL) > $@

BOOT_COST_ARM_CODE := $(BOOT_COST_DIR)/arm-code.bin
BOOT_COST_ARM_KERNEL := $(BOOT_COST_DIR)/boot-cost-arm-code.bin
BOOT_COST_ARM_IMAGE := $(BOOT_COST_DIR)/boot-cost-arm-code.img

$(BOOT_COST_ARM_CODE): tools/make_arm_code_payload.sh
	@mkdir -p $(@D)
	tools/make_arm_code_payload.sh $@

bench: $(BOOT_COST_ARM_CODE)

$(BOOT_COST_ARM_KERNEL): $(BOOT_COST_HEAD) $(BOOT_COST_ARM_CODE)
	cat $^ > $@

.PHONY: boot-cost
ifdef KERNEL_IS_TEST_KERNEL
boot-cost: $(BOOT_COST_KERNEL) $(BOOT_COST_ARM_KERNEL) $(CORE_OBJS) $(TEST_KERNEL_BSS_FILE)
	$(MAKE) --no-print-directory image KERNEL=$(BOOT_COST_KERNEL) \
	  KERNEL_BSS=$$(< $(TEST_KERNEL_BSS_FILE)) IMAGE=$(BOOT_COST_IMAGE)
	$(PYTHON) bench/boot_cost.py --image $(BOOT_COST_IMAGE) --kernel $(BOOT_COST_KERNEL)
	$(MAKE) --no-print-directory image KERNEL=$(BOOT_COST_ARM_KERNEL) KERNEL_BSS=0 \
	  IMAGE=$(BOOT_COST_ARM_IMAGE)
	$(PYTHON) bench/boot_cost.py --image $(BOOT_COST_ARM_IMAGE) --kernel $(BOOT_COST_ARM_KERNEL) \
	  --name arm-code
endif
$(eval $(call test_kernel_only,boot-cost,measures))
