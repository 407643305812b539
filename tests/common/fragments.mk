# What the make fragments of the tests and benchmarks share.  Included by
# the top-level Makefile before them.

# Plain ARMv4, for the bare-metal programs that must also run on StrongARM
# (the test kernel, the cache check), and the instructions it lacks (no bx;
# the rest are ARMv5 and later), looked for in their disassembly: the
# assembler takes bx even under -march=armv4, and inline assembly is not
# checked by the compiler.
ARMV4_ARCHFLAGS := -marm -march=armv4 -mfloat-abi=soft
ARMV4_FORBIDDEN := bx|blx|clz|ldrd|strd|pld|ldrex|strex|movw|movt|rev|uxt[bh]|sxt[bh]|bkpt|smul[a-z]*|qadd|qsub|dsb|dmb|isb|mcrr|mrrc|ldc2|stc2|mcr2|mrc2|cdp2

# $(eval $(call test_kernel_only,TARGET,VERB)): the rule of a target that
# boots or measures the test kernel, for a build with another KERNEL: it
# stops with an error.  The fragment defines the real rule only under
# ifdef KERNEL_IS_TEST_KERNEL.
define test_kernel_only
ifndef KERNEL_IS_TEST_KERNEL
$(1):
	@echo "error: $(1) $(2) the test kernel, not KERNEL=$$(KERNEL)" >&2; exit 1
endif
endef
