# Bare-metal decode check: the boot image core's runtime, the decoder and
# the image's payload object, built with the image's own flags and run under
# qemu-system-arm.  Included by the top-level Makefile.
#
#   make arm-decode        decode the payload, print CRC-32, size and peak heap use
#   make arm-decode-check  the same, and the output must equal $(KERNEL)

ARM_DECODE_DIR := $(BUILD)/arm
ARM_DECODE_ELF := $(ARM_DECODE_DIR)/decode_harness.elf
ARM_DECODE_OUTPUT := $(ARM_DECODE_DIR)/decoded.bin
# The payload object of the image built from $(KERNEL).
ARM_DECODE_PAYLOAD := $(or $(PAYLOAD_OBJ),$(IMAGE_DIR)/payload.o)

ARM_DECODE_OBJS := \
	$(BUILD)/target/tests/arm/decode_harness_start.o \
	$(BUILD)/target/tests/arm/decode_harness.o \
	$(addprefix $(BUILD)/target/boot/,string_routines.o early_heap.o halt.o xz_wrapper.o decompress_payload.o) \
	$(patsubst %.cpp,$(BUILD)/target/%.o,$(wildcard xz/*.cpp)) \
	$(ARM_DECODE_PAYLOAD)

# Linked at its load address, so the GOT needs no fix-up.  --wrap lets the
# harness see every early_alloc of the decoder for the peak heap use.
$(ARM_DECODE_ELF): $(ARM_DECODE_OBJS) tests/arm/decode_harness.ld
	@mkdir -p $(@D)
	$(CC) $(TARGET_CFLAGS) -nostdlib -nostartfiles -static -Wl,-T,tests/arm/decode_harness.ld \
	  -Wl,--fix-v4bx -Wl,--no-warn-rwx-segments -Wl,--wrap=early_alloc \
	  -o $@ $(ARM_DECODE_OBJS) $(TARGET_LIBGCC)

.PHONY: arm-decode arm-decode-check
arm-decode: $(ARM_DECODE_ELF)
	sh tests/arm/run_decode_check.sh $(ARM_DECODE_ELF) $(ARM_DECODE_OUTPUT)

arm-decode-check: $(ARM_DECODE_ELF) $(KERNEL)
	sh tests/arm/run_decode_check.sh $(ARM_DECODE_ELF) $(ARM_DECODE_OUTPUT) $(KERNEL)

TARGET_CHECKS += arm-decode-check
