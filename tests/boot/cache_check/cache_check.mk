# Cache check: the boot image's cache and MMU routines (boot/cache_*.S, as
# built for the image) linked into a small bare-metal harness and run on
# every processor QEMU emulates here.  Uses BUILD, CROSS and the target
# object rule of the top-level Makefile.
#
#   make cache-check       one line per processor; fails if any run fails

CACHE_CHECK_SRC := tests/boot/cache_check
CACHE_CHECK_OUT := $(BUILD)/cache_check
CACHE_CHECK_ELF := $(CACHE_CHECK_OUT)/cache_check.elf
CACHE_CHECK_BIN := $(CACHE_CHECK_OUT)/cache_check.bin
CACHE_CHECK_OBJS := $(CACHE_CHECK_OUT)/cache_check_start.o $(CACHE_CHECK_OUT)/cache_check.o
# The image's own objects, from the top-level rule and flags.
CACHE_CHECK_CACHE_OBJS := $(patsubst %.S,$(BUILD)/target/%.o,$(sort $(wildcard boot/cache_*.S)))

# Plain ARMv4 so that the harness runs on StrongARM; position independent
# without a GOT (-fpie, everything hidden), like the test kernel.
CACHE_CHECK_CPPFLAGS := -Iinclude -I$(CACHE_CHECK_SRC)
CACHE_CHECK_CXXFLAGS := $(ARMV4_ARCHFLAGS) -fpie -fvisibility=hidden -ffreestanding \
	-fno-builtin -fno-tree-loop-distribute-patterns -nostdlib -O2 -Wall -Wextra -Werror \
	-std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit \
	-fno-unwind-tables -fno-asynchronous-unwind-tables -fno-stack-protector -MMD -MP
CACHE_CHECK_ASFLAGS := $(ARMV4_ARCHFLAGS) -MMD -MP

# The instructions that StrongARM (ARMv4) lacks are looked for in every
# function of the harness, the image's cache routines included, but the
# two that run only on ARMv7: the ARMv7 family's ISB instruction after
# setting CP15BEN, and the harness's HYP-mode set-up.  The family's other
# routines also serve ARMv6 processors, which have no barrier instructions.
CACHE_CHECK_V7_ONLY := v7_barriers_on hyp_mmu_on_for_check

$(CACHE_CHECK_OUT)/%.o: $(CACHE_CHECK_SRC)/%.cpp
	@mkdir -p $(@D)
	$(CROSS)g++ $(CACHE_CHECK_CPPFLAGS) $(CACHE_CHECK_CXXFLAGS) -c $< -o $@

$(CACHE_CHECK_OUT)/%.o: $(CACHE_CHECK_SRC)/%.S
	@mkdir -p $(@D)
	$(CROSS)gcc $(CACHE_CHECK_CPPFLAGS) $(CACHE_CHECK_ASFLAGS) -c $< -o $@

# Refuses an absolute or GOT relocation (the cache routines must work at
# any address, and so must the harness) and any instruction beyond ARMv4.
$(CACHE_CHECK_ELF): $(CACHE_CHECK_OBJS) $(CACHE_CHECK_CACHE_OBJS) $(CACHE_CHECK_SRC)/cache_check.ld
	$(CROSS)ld -nostdlib --fix-v4bx -z noexecstack -T $(CACHE_CHECK_SRC)/cache_check.ld -o $@.tmp \
		$(CACHE_CHECK_OBJS) $(CACHE_CHECK_CACHE_OBJS)
	@if $(CROSS)readelf -rW $(CACHE_CHECK_OBJS) $(CACHE_CHECK_CACHE_OBJS) | grep -E 'R_ARM_(ABS|GOT)'; then \
		echo "$@: absolute or GOT relocation"; rm -f $@.tmp; exit 1; fi
	@if $(CROSS)objdump -d $@.tmp | awk -v allowed='$(CACHE_CHECK_V7_ONLY)' \
		-v forbidden='^($(ARMV4_FORBIDDEN))(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?$$' \
		'BEGIN { n = split(allowed, a, " "); for (i = 1; i <= n; i++) ok[a[i]] = 1 } \
		/^[0-9a-f]+ <.*>:$$/ { f = substr($$2, 2, length($$2) - 3); next } \
		!ok[f] && $$3 ~ forbidden { print f ": " $$0; bad = 1 } END { exit !bad }'; then \
		echo "$@: instruction beyond ARMv4"; rm -f $@.tmp; exit 1; fi
	mv $@.tmp $@

$(CACHE_CHECK_BIN): $(CACHE_CHECK_ELF)
	$(CROSS)objcopy -O binary $< $@

.PHONY: cache-check
cache-check: $(CACHE_CHECK_BIN)
	$(CACHE_CHECK_SRC)/run_cache_checks.sh $(CACHE_CHECK_BIN) $(CACHE_CHECK_OUT)/runs

TARGET_CHECKS += cache-check

-include $(CACHE_CHECK_OBJS:.o=.d)

# The image's processor_cache_table: rows, masks, slots, and which row each
# of a list of MIDRs selects.
.PHONY: cache-table-check
cache-table-check: $(IMAGE_ELF)
	$(PYTHON) tests/boot/check_cache_table.py $(IMAGE_ELF)

TARGET_CHECKS += cache-table-check

# The image's disassembly: no CP15 barrier behind a control-register write
# before an ISB instruction, and no TLB operation in the ARMv7 routines on
# a processor without VMSA.
.PHONY: cache-barrier-check
cache-barrier-check: $(IMAGE_ELF)
	$(PYTHON) tests/image/check_cp15_barriers.py --elf $(IMAGE_ELF) --objdump $(OBJDUMP)

TARGET_CHECKS += cache-barrier-check
