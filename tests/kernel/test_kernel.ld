/* Test kernel: linked at 0, run wherever it is loaded.  The file is the
   header, the code and its constants; finish_test_kernel.py appends the
   padding.  The zero area lies after the file, so there is no .bss here, and
   with nothing to fix up for the load address there is no writable data and
   no GOT either. */
ENTRY(test_kernel_start)

SECTIONS
{
  . = 0;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  .data : { *(.data .data.*) }
  .bss : { *(.bss .bss.* COMMON) }
  .got : { *(.got .got.plt) }

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.note*) }
}

ASSERT(test_kernel_start == 0, "the header must be the first byte")
ASSERT(SIZEOF(.data) == 0, "writable data would need a copy or fix-up")
ASSERT(SIZEOF(.bss) == 0, "zero-filled data belongs in the area after the file")
ASSERT(SIZEOF(.got) == 0, "a GOT would need fixing up for the load address")
