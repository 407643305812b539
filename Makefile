# Quarn: the one entry point of the build.
#
#   make [image]                 the boot image from the test kernel
#   make image KERNEL=<file> KERNEL_BSS=<bytes> IMAGE=<out>
#                                the boot image from another kernel
#   make host                    configure and build the host tests (CMake)
#   make unit                    host build, then the unit tests
#   make test                    unit tests, then every check in TARGET_CHECKS
#   make clean                   remove $(BUILD)
#
# The image is cross-built here; host C++ is built by CMake in $(BUILD)/host.
# The fragments included below add their own targets and checks.

BUILD ?= build
CROSS ?= arm-none-eabi-

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -ec
.DEFAULT_GOAL := image
.DELETE_ON_ERROR:
.SUFFIXES:

PYTHON := /usr/bin/python3
CMAKE ?= cmake
CTEST ?= ctest

CC := $(CROSS)gcc
CXX := $(CROSS)g++
OBJCOPY := $(CROSS)objcopy
OBJDUMP := $(CROSS)objdump
NM := $(CROSS)nm

# --- Target flags ------------------------------------------------------------

TARGET_CPPFLAGS := -Iinclude -Ixz
TARGET_ARCHFLAGS := -marm -march=armv4t -mfloat-abi=soft
# Enums are 32 bits wide, as in libfdt's (and UEFI's) ABI.
TARGET_CFLAGS := $(TARGET_ARCHFLAGS) -fpic -ffreestanding -fno-builtin -nostdlib \
  -fno-short-enums -O2 -ffunction-sections -fdata-sections -Wall -Wextra
TARGET_CXXFLAGS := $(TARGET_CFLAGS) -std=c++20 -fno-exceptions -fno-rtti \
  -fno-threadsafe-statics -fno-use-cxa-atexit
TARGET_ASFLAGS := $(TARGET_ARCHFLAGS) -Wa,--noexecstack

# Static link at address 0, no start files.  --fix-v4bx turns every `bx rN`
# into `mov pc, rN`: StrongARM (ARMv4) has no bx, and the image's own code
# never switches to Thumb.  Anything the linker script does not place is an
# error, so nothing lands in the image unseen.  The script is run through
# the preprocessor first, for the layout constants it shares with the code
# (include/image_layout.h).
TARGET_LDSCRIPT := $(BUILD)/target/image.ld
TARGET_LDFLAGS := -nostdlib -nostartfiles -static -Wl,-T,$(TARGET_LDSCRIPT) \
  -Wl,--fix-v4bx -Wl,--gc-sections -Wl,--orphan-handling=error -Wl,-z,noexecstack
# Archives for the image link (fragments may add e.g. libfdt); libgcc comes
# last for the division helpers.
# libfdt: Debian's armel build (ARMv5TE, soft-float, position independent);
# the image reaches only its ARMv4T read path on processors older than that.
# tools/install-deps.sh unpacks it, with the armel test libraries, in
# ARMEL_DEPS (Debian's paths below it).
ARMEL_DEPS ?= /opt/quarn/armel
TARGET_LIBFDT ?= $(ARMEL_DEPS)/usr/lib/arm-linux-gnueabi/libfdt.a
TARGET_LIBS := $(TARGET_LIBFDT)
TARGET_LIBGCC := $(shell $(CC) $(TARGET_CFLAGS) -print-libgcc-file-name)

# --- Target objects ----------------------------------------------------------

TARGET_OBJ_DIR := $(BUILD)/target

$(TARGET_OBJ_DIR)/%.o: %.cpp
	@mkdir -p $(@D)
	$(CXX) $(TARGET_CPPFLAGS) $(TARGET_CXXFLAGS) -MMD -MP -c $< -o $@

# The UEFI stub runs before the image's global offset table is fixed up:
# hidden visibility makes it reach its own globals pc-relative.  It also
# runs before the zero-filled data is cleared: its zero-initialised globals
# stay in .data (the linker script asserts that no stub object has .bss).
# It runs once per boot and none of it is hot, so it is built for size: the
# bytes it takes are part of every image's fixed cost.
$(TARGET_OBJ_DIR)/uefi/%.o: TARGET_CXXFLAGS += -fvisibility=hidden -Os -fno-zero-initialized-in-bss

# The same holds for the boot-loader road's code that runs once per boot,
# outside the decoder's inner loops (LZMA2, CRC-32, the branch filter).
SIZE_OPTIMISED_CORE := boot/ram_start boot/halt boot/early_heap boot/xz_wrapper \
  boot/decompress_payload xz/xz_dec_stream
$(SIZE_OPTIMISED_CORE:%=$(TARGET_OBJ_DIR)/%.o): TARGET_CXXFLAGS += -Os

$(TARGET_OBJ_DIR)/%.o: %.c
	@mkdir -p $(@D)
	$(CC) $(TARGET_CPPFLAGS) $(TARGET_CFLAGS) -MMD -MP -c $< -o $@

$(TARGET_OBJ_DIR)/%.o: %.S
	@mkdir -p $(@D)
	$(CC) $(TARGET_CPPFLAGS) $(TARGET_ASFLAGS) -MMD -MP -c $< -o $@

# Every object of the boot image core and the UEFI stub.  The payload and
# the extension table differ from image to image (kernel, KERNEL_BSS), so
# each image builds its own copies of those two below.
PER_IMAGE_SOURCES := boot/payload.S boot/extension_table.S
CORE_SOURCES := $(filter-out $(PER_IMAGE_SOURCES), \
  $(sort $(wildcard boot/*.cpp boot/*.S xz/*.cpp uefi/*.cpp)))
CORE_OBJS := $(patsubst %,$(TARGET_OBJ_DIR)/%.o,$(basename $(CORE_SOURCES)))

-include $(CORE_OBJS:.o=.d)

$(TARGET_LDSCRIPT): boot/image.ld
	@mkdir -p $(@D)
	$(CC) $(TARGET_CPPFLAGS) -E -P -undef -x c -DLINKER_SCRIPT -MMD -MP -MT $@ $< -o $@

-include $(TARGET_LDSCRIPT:.ld=.d)

# --- The kernel and the image ------------------------------------------------

TEST_KERNEL := $(BUILD)/kernel/test-kernel.bin
TEST_KERNEL_BSS_FILE := $(BUILD)/kernel/test-kernel.bss

# Whether the test kernel is the one carried: only then does KERNEL_BSS
# default to the test kernel's value; another kernel must bring its own.
ifeq ($(origin KERNEL),undefined)
KERNEL_IS_TEST_KERNEL := 1
else ifeq ($(abspath $(KERNEL)),$(abspath $(TEST_KERNEL)))
KERNEL_IS_TEST_KERNEL := 1
endif

KERNEL ?= $(TEST_KERNEL)
ifdef KERNEL_IS_TEST_KERNEL
# Read when a recipe uses it, after the kernel fragment has written the file.
KERNEL_BSS ?= $(strip $(file <$(TEST_KERNEL_BSS_FILE)))
else
KERNEL_BSS ?=
endif
IMAGE ?= $(BUILD)/quarn.img

# Everything made on the way to one image lives in its own directory, named
# after the image's path, so images of different kernels do not overwrite
# each other's parts and nothing is written beside the output file.
image_dir = $(BUILD)/image/$(subst /,_,$(patsubst /%,%,$(abspath $(1))))
IMAGE_DIR := $(call image_dir,$(IMAGE))
IMAGE_ELF := $(IMAGE_DIR)/quarn.elf
IMAGE_LAYOUT := $(IMAGE_DIR)/quarn.layout
PAYLOAD_FILE := $(IMAGE_DIR)/payload.bin

# The kernel is a prerequisite when it exists or when a rule makes it (the
# test kernel); a missing kernel is reported by the input check below.
KERNEL_PREREQ := $(if $(or $(wildcard $(KERNEL)),$(KERNEL_IS_TEST_KERNEL)),$(KERNEL))
KERNEL_BSS_PREREQ := $(if $(and $(KERNEL_IS_TEST_KERNEL),$(filter file,$(origin KERNEL_BSS))),$(TEST_KERNEL_BSS_FILE))

# $(call write_if_changed,file,text): the file holds text afterwards, and is
# rewritten (so its time changes) only when its content differs.
define write_if_changed
mkdir -p $(dir $(1)); \
if [[ ! -f $(1) || "$$(< $(1))" != $(2) ]]; then printf '%s\n' $(2) > $(1); fi
endef

# The checks of the build's inputs run on every build; their results are
# files that change only when the input does, so a different kernel path or
# KERNEL_BSS remakes exactly what depends on it.
$(IMAGE_DIR)/kernel.path: $(KERNEL_PREREQ) FORCE
	@kernel='$(KERNEL)'; \
	if [[ ! -f "$$kernel" ]]; then \
	  echo "error: kernel not found: KERNEL=$$kernel" >&2; exit 1; fi; \
	if [[ ! -s "$$kernel" ]]; then \
	  echo "error: kernel is empty: KERNEL=$$kernel" >&2; exit 1; fi; \
	if [[ "$(abspath $(KERNEL))" == "$(abspath $(IMAGE))" ]]; then \
	  echo "error: IMAGE would overwrite the kernel: IMAGE=$(IMAGE)" >&2; exit 1; fi; \
	if [[ -d '$(IMAGE)' ]]; then \
	  echo "error: IMAGE is a directory: IMAGE=$(IMAGE)" >&2; exit 1; fi; \
	$(call write_if_changed,$@,"$(abspath $(KERNEL))")

ifdef KERNEL_IS_TEST_KERNEL
KERNEL_BSS_UNSET := error: no KERNEL_BSS in $(TEST_KERNEL_BSS_FILE)
else
KERNEL_BSS_UNSET := error: KERNEL_BSS is not set: give the bytes KERNEL=$(KERNEL) occupies beyond its file
endif

# KERNEL_BSS: decimal or 0x-hex, at most 0xffffffff; stored in decimal.
$(IMAGE_DIR)/kernel-bss: $(KERNEL_BSS_PREREQ) FORCE
	@bss='$(KERNEL_BSS)'; \
	if [[ -z "$$bss" ]]; then echo '$(KERNEL_BSS_UNSET)' >&2; exit 1; fi; \
	if [[ "$$bss" =~ ^0[xX]0*([0-9a-fA-F]{1,8})$$ ]]; then value=$$((16#$${BASH_REMATCH[1]})); \
	elif [[ "$$bss" =~ ^0*([0-9]{1,10})$$ ]]; then value=$$((10#$${BASH_REMATCH[1]})); \
	elif [[ "$$bss" =~ ^(0[xX]0*[0-9a-fA-F]+|[0-9]+)$$ ]]; then value=$$((1 << 32)); \
	else echo "error: KERNEL_BSS=$$bss is not a decimal or 0x-hex number" >&2; exit 1; fi; \
	if (( value > 0xffffffff )); then \
	  echo "error: KERNEL_BSS=$$bss does not fit in 32 bits" >&2; exit 1; fi; \
	$(call write_if_changed,$@,"$$value")

$(PAYLOAD_FILE): $(IMAGE_DIR)/kernel.path $(KERNEL_PREREQ) tools/make_payload.sh
	tools/make_payload.sh '$(KERNEL)' $@

# The payload object: kernel_payload (the XZ stream), uncompressed_size_word
# (the size word) and kernel_payload_end (the byte after it).
PAYLOAD_OBJ := $(IMAGE_DIR)/payload.o

$(PAYLOAD_OBJ): boot/payload.S $(PAYLOAD_FILE)
	$(CC) $(TARGET_CPPFLAGS) $(TARGET_ASFLAGS) -DPAYLOAD_FILE='"$(PAYLOAD_FILE)"' -c $< -o $@

$(IMAGE_DIR)/extension_table.o: boot/extension_table.S $(IMAGE_DIR)/kernel-bss
	$(CC) $(TARGET_CPPFLAGS) $(TARGET_ASFLAGS) -DKERNEL_BSS=$$(< $(IMAGE_DIR)/kernel-bss) -c $< -o $@

IMAGE_OBJS := $(CORE_OBJS) $(IMAGE_DIR)/extension_table.o $(PAYLOAD_OBJ)

# The input checks come first, before anything is compiled.
$(IMAGE_ELF): $(IMAGE_DIR)/kernel.path $(IMAGE_DIR)/kernel-bss $(IMAGE_OBJS) $(TARGET_LDSCRIPT)
	$(CC) $(TARGET_CFLAGS) $(TARGET_LDFLAGS) -Wl,-Map,$(IMAGE_DIR)/quarn.map \
	  -o $@ $(IMAGE_OBJS) $(TARGET_LIBS) $(TARGET_LIBGCC)

# Link addresses the image checks need beside the image itself.
LAYOUT_SYMBOLS := bare_entry uefi_image_entry extension_table kernel_payload \
  uncompressed_size_word kernel_payload_end got_start got_end \
  zero_data_start zero_data_end stack_top early_heap_end

$(IMAGE_LAYOUT): $(IMAGE_ELF)
	$(NM) $< | awk 'BEGIN { split("$(LAYOUT_SYMBOLS)", n, " "); for (i in n) want[n[i]] = 1 } \
	  want[$$3] { print $$3, "0x" $$1 }' > $@

$(IMAGE_DIR)/quarn.img: $(IMAGE_ELF)
	$(OBJCOPY) -O binary $< $@

$(IMAGE): $(IMAGE_DIR)/quarn.img $(IMAGE_LAYOUT)
	@mkdir -p $(@D)
	cp $< $@
	@tools/image_size.sh $@ $(IMAGE_LAYOUT)

.PHONY: image FORCE
image: $(IMAGE)
FORCE:

# --- Host build and unit tests -----------------------------------------------

.PHONY: host unit test clean

host:
	$(CMAKE) -S . -B $(BUILD)/host -G Ninja
	$(CMAKE) --build $(BUILD)/host

unit: host
	$(CTEST) --test-dir $(BUILD)/host --output-on-failure -j $(shell nproc)

# The same unit tests built for the target's ABI (32-bit ARM, armel: 4-byte
# pointers and UINTN, the firmware's table layouts) and run under qemu-arm.
.PHONY: unit-armel
unit-armel:
	$(CMAKE) -S . -B $(BUILD)/host-armel -G Ninja -DCMAKE_TOOLCHAIN_FILE=tests/armel-toolchain.cmake \
	  -DQUARN_ARMEL_DEPS=$(abspath $(ARMEL_DEPS))
	$(CMAKE) --build $(BUILD)/host-armel
	qemu-arm -L /usr/arm-linux-gnueabi $(BUILD)/host-armel/unit_tests --gtest_brief=1

# Checks of the cross-built image and of the target code, run by `make test`
# after the unit tests.  The fragments add theirs.
TARGET_CHECKS :=

test: unit unit-armel
	$(MAKE) --no-print-directory $(TARGET_CHECKS) fuzz

clean:
	@[[ -n "$(BUILD)" && "$(abspath $(BUILD))" != / ]] || { echo "error: refusing to remove BUILD=$(BUILD)" >&2; exit 1; }
	rm -rf $(BUILD)

# --- Fuzzing, benchmarks, QEMU runs ------------------------------------------

.PHONY: fuzz bench run

# Every fuzz target (tests/fuzz/*_fuzz.cpp) built with clang and libFuzzer,
# then run for FUZZ_SECONDS each from a seed corpus that
# tests/fuzz/make_<name>_corpus.sh makes, where there is one.  A crash, a
# sanitizer report or a mismatch fails the run.
FUZZ_SECONDS ?= 60
FUZZ_BUILD := $(BUILD)/fuzz

fuzz:
	CC=clang-14 CXX=clang++-14 $(CMAKE) -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARN_FUZZ=ON
	$(CMAKE) --build $(FUZZ_BUILD)
	@for src in tests/fuzz/*_fuzz.cpp; do \
	  name=$$(basename $$src .cpp); corpus=$(FUZZ_BUILD)/corpus/$$name; \
	  rm -rf $$corpus; mkdir -p $$corpus; \
	  seeds=tests/fuzz/make_$${name%_fuzz}_corpus.sh; \
	  if [[ -x $$seeds ]]; then $$seeds $$corpus; fi; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/$$name -max_total_time=$(FUZZ_SECONDS) -max_len=16384 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$name- $$corpus \
	    > $(FUZZ_BUILD)/$$name.log 2>&1 || { tail -n 40 $(FUZZ_BUILD)/$$name.log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units' $(FUZZ_BUILD)/$$name.log; \
	done

# Decoding speed against liblzma, on the carried kernel, the payload of
# real ARM code (bench/boot_cost.mk) and two generated payloads, then the
# image's non-payload size, the decoder's part of it and, for the test
# kernel, the boot cost on the target (bench/boot_cost.mk).  Not a test:
# prints figures only.
BENCH_BUILD := $(BUILD)/bench

bench: $(KERNEL) $(IMAGE)
	$(CMAKE) -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DQUARN_SANITIZE=OFF -DQUARN_BENCH=ON
	$(CMAKE) --build $(BENCH_BUILD) --target decode_bench
	$(BENCH_BUILD)/decode_bench $(KERNEL) $(BOOT_COST_ARM_CODE)
	@tools/image_size.sh $(IMAGE) $(IMAGE_LAYOUT)
	@$(PYTHON) bench/decoder_size.py $(IMAGE_DIR)/quarn.map
	$(if $(KERNEL_IS_TEST_KERNEL),@$(MAKE) --no-print-directory boot-cost | grep '^boot-cost:')

# The main job: build the image and boot it in QEMU on both roads: as a
# boot loader would (supervisor and HYP mode) and as a UEFI application
# under edk2, showing what the kernel received.
run: boot-demo uefi-boot-demo

# --- Image checks ------------------------------------------------------------

.PHONY: image-check image-check-user image-build-errors

CHECK_IMAGE := $(PYTHON) tests/image/check_image.py

# The image against the kernel it was built from: every header field, the
# extension table, the payload decoded back to the kernel, and no `bx`
# anywhere in the code.
image-check: $(IMAGE) $(IMAGE_LAYOUT)
	$(CHECK_IMAGE) --image $(IMAGE) --layout $(IMAGE_LAYOUT) \
	  --kernel '$(KERNEL)' --kernel-bss '$(KERNEL_BSS)' \
	  --elf $(IMAGE_ELF) --objdump $(OBJDUMP)

# A second image, from a kernel unlike the test kernel, with its own
# KERNEL_BSS and output path.
USER_CHECK_DIR := $(BUILD)/image-check-user
USER_KERNEL := $(USER_CHECK_DIR)/kernel.bin
USER_KERNEL_BSS := 0x5a5a3
USER_IMAGE := $(USER_CHECK_DIR)/user.img

# About 300 KiB, deterministic: random runs, text-like runs and runs of BL
# instructions (which the ARM filter converts), 3 bytes over a word multiple.
$(USER_KERNEL):
	@mkdir -p $(@D)
	$(PYTHON) -c 'import random; r = random.Random(1106); \
	  bl = lambda: b"".join((0xEB000000 | r.getrandbits(24)).to_bytes(4, "little") for _ in range(16)); \
	  runs = [r.choice([r.randbytes(64), bytes(r.choice(b"quarn ") for _ in range(64)), bl()]) for _ in range(4700)]; \
	  open("$@", "wb").write(b"".join(runs) + b"end")'

# The core objects are made first, so the inner makes only link.
image-check-user: $(USER_KERNEL) $(CORE_OBJS)
	$(MAKE) --no-print-directory image-check KERNEL=$(USER_KERNEL) \
	  KERNEL_BSS=$(USER_KERNEL_BSS) IMAGE=$(USER_IMAGE)

image-build-errors: $(CORE_OBJS)
	tests/image/build_errors.sh '$(MAKE)' '$(BUILD)' '$(CROSS)'

# Code that runs before the image's GOT has been fixed up must not load an
# address through it: the UEFI stub, and the head, cache routines, RAM start
# probe, string routines and halt paths that both roads run first, with
# every archive member the link takes in (libfdt, libgcc), as the link map
# lists them.  Only the decompression driver, its heap and the decoder run
# after the fix-up.  The one GOT word allowed is libfdt's stack-protector
# guard, whose slot both roads point at the running guard meanwhile.
UEFI_OBJS := $(filter $(TARGET_OBJ_DIR)/uefi/%,$(CORE_OBJS))
POST_FIXUP_OBJS := $(addprefix $(TARGET_OBJ_DIR)/,boot/decompress_payload.o boot/early_heap.o \
  boot/xz_wrapper.o) $(filter $(TARGET_OBJ_DIR)/xz/%,$(CORE_OBJS))
PRE_FIXUP_OBJS := $(filter-out $(POST_FIXUP_OBJS),$(CORE_OBJS))
GOT_CHECK_DIR := $(BUILD)/got-check

.PHONY: uefi-got-check
uefi-got-check: $(PRE_FIXUP_OBJS) $(IMAGE_ELF)
	@rm -rf $(GOT_CHECK_DIR); mkdir -p $(GOT_CHECK_DIR); members=(); \
	while read -r archive member; do \
	  out=$(GOT_CHECK_DIR)/$$(basename $$archive)-$$member; \
	  ar p "$$archive" "$$member" > "$$out"; members+=("$$out"); \
	done < <(sed -nE 's/^(\/[^ ()]+\.a)\(([^()]+)\)$$/\1 \2/p' $(IMAGE_DIR)/quarn.map); \
	if (( $${#members[@]} == 0 )); then echo "error: no archive member in $(IMAGE_DIR)/quarn.map" >&2; exit 1; fi; \
	if $(CROSS)readelf -rW $(PRE_FIXUP_OBJS) "$${members[@]}" | \
	    grep -E '^File:|R_ARM_GOT(_BREL|32|_PREL|_ABS)' | grep -v ' __stack_chk_guard$$' | grep -B1 -E 'R_ARM_GOT'; then \
	  echo "error: code that runs before the GOT fix-up loads through the GOT (see the relocations above)" >&2; exit 1; fi; \
	echo "uefi-got-check: ok ($(words $(PRE_FIXUP_OBJS)) objects, $${#members[@]} archive members)"

TARGET_CHECKS += image-check image-check-user image-build-errors uefi-got-check

# --- Fragments ---------------------------------------------------------------

include tests/common/fragments.mk
include tests/kernel/kernel.mk
include tests/arm/arm.mk
include tests/boot/cache_check/cache_check.mk
include tests/boot/boot.mk
include tests/boot/handover/handover.mk
include tests/boot/uefi_boot.mk
include bench/boot_cost.mk
