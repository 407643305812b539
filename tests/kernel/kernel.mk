# Test kernel: the default payload of the image.  Included by the top-level
# Makefile, which provides BUILD and CROSS.  Built with flags of its own:
# plain ARMv4 so it runs on StrongARM too, and position independent without a
# GOT (-fpie, everything internal), so it runs wherever it is loaded.
#
#   $(BUILD)/kernel/test-kernel.bin   the kernel file
#   $(BUILD)/kernel/test-kernel.bss   bytes it occupies beyond the file
#   make test-kernel-check            boots it bare under QEMU

TEST_KERNEL_SRC := tests/kernel
TEST_KERNEL_OUT := $(BUILD)/kernel
TEST_KERNEL_BIN := $(TEST_KERNEL_OUT)/test-kernel.bin
TEST_KERNEL_BSS := $(TEST_KERNEL_OUT)/test-kernel.bss
TEST_KERNEL_ELF := $(TEST_KERNEL_OUT)/test-kernel.elf
TEST_KERNEL_OBJS := $(TEST_KERNEL_OUT)/test_kernel_entry.o $(TEST_KERNEL_OUT)/test_kernel.o \
	$(TEST_KERNEL_OUT)/initrd_report.o \
	$(TEST_KERNEL_OUT)/efi_tables_report.o $(TEST_KERNEL_OUT)/pci_report.o

TEST_KERNEL_CXXFLAGS := $(ARMV4_ARCHFLAGS) -fpie -ffreestanding -fno-builtin -nostdlib \
	-O2 -ffunction-sections -Wall -Wextra -Werror -std=c++20 -fno-exceptions -fno-rtti \
	-fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables \
	-fno-asynchronous-unwind-tables -fno-stack-protector -MMD -MP
TEST_KERNEL_ASFLAGS := $(ARMV4_ARCHFLAGS) -MMD -MP

$(TEST_KERNEL_OUT)/%.o: $(TEST_KERNEL_SRC)/%.cpp
	@mkdir -p $(@D)
	$(CROSS)g++ $(TEST_KERNEL_CXXFLAGS) -c $< -o $@

$(TEST_KERNEL_OUT)/%.o: $(TEST_KERNEL_SRC)/%.S
	@mkdir -p $(@D)
	$(CROSS)gcc $(TEST_KERNEL_ASFLAGS) -c $< -o $@

# Links, then refuses the result when an object asks for an absolute address
# (it would be wrong at any load address but 0) or the code uses an
# instruction that ARMv4 lacks.
$(TEST_KERNEL_ELF): $(TEST_KERNEL_OBJS) $(TEST_KERNEL_SRC)/test_kernel.ld
	$(CROSS)ld -nostdlib -T $(TEST_KERNEL_SRC)/test_kernel.ld -o $@.tmp $(TEST_KERNEL_OBJS)
	@if $(CROSS)readelf -rW $(TEST_KERNEL_OBJS) | grep -E 'R_ARM_(ABS|GOT)'; then \
		echo "$@: absolute or GOT relocation in the test kernel"; rm -f $@.tmp; exit 1; fi
	@if $(CROSS)objdump -d $@.tmp | grep -Ew '$(ARMV4_FORBIDDEN)'; then \
		echo "$@: instruction beyond ARMv4 in the test kernel"; rm -f $@.tmp; exit 1; fi
	@$(CROSS)readelf -A $@.tmp | grep -q 'Tag_CPU_arch: v4$$' || \
		{ echo "$@: not built for ARMv4"; rm -f $@.tmp; exit 1; }
	mv $@.tmp $@

$(TEST_KERNEL_BIN) $(TEST_KERNEL_BSS) &: $(TEST_KERNEL_ELF) $(TEST_KERNEL_SRC)/finish_test_kernel.py
	$(CROSS)objcopy -O binary $< $(TEST_KERNEL_OUT)/test-kernel.raw
	/usr/bin/python3 $(TEST_KERNEL_SRC)/finish_test_kernel.py $(TEST_KERNEL_OUT)/test-kernel.raw \
		$(TEST_KERNEL_BIN) $(TEST_KERNEL_BSS)

.PHONY: test-kernel test-kernel-check
test-kernel: $(TEST_KERNEL_BIN) $(TEST_KERNEL_BSS)

test-kernel-check: $(TEST_KERNEL_BIN) $(TEST_KERNEL_BSS)
	$(TEST_KERNEL_SRC)/check_test_kernel.sh $(TEST_KERNEL_BIN) $(TEST_KERNEL_OUT)/check

TARGET_CHECKS += test-kernel-check

-include $(TEST_KERNEL_OBJS:.o=.d)
