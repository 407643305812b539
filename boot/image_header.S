// The first 4 KiB of the image: the boot header for boot loaders, overlaid
// on an MZ header, followed by the PE32 headers for UEFI firmware.
//
// The image is linked at 0 and every section lies in the file at the offset
// equal to its address, so file offsets, link addresses and PE RVAs are the
// same numbers.  The sizes and addresses below are symbols that
// boot/image.ld defines from the final placement of the sections.
// Nothing in the program reads these headers.

	.syntax unified
	.arm
	// Executable: a boot loader runs the first nine words.
	.section .headers, "ax", %progbits

image_header:
	// Boot header, 64 bytes.  A boot loader jumps to offset 0 and runs
	// eight instructions without net effect, then the branch to the
	// start-up head.
	.inst	0xe2255a4d		// eor r5, r5, #0x4d000: its first bytes are "MZ"
	.inst	0xe2255a4d		// the same again, undoing the first
	.rept	6
	mov	r0, r0			// 0xe1a00000
	.endr
	b	bare_entry		// offset 0x20: the first word of .text
	.long	0x016f2818		// boot_magic
	.long	image_start		// link address of the image: 0
	.long	image_end		// end of the file's data = file size
	.long	0x04030201		// byte-order word, stored as 01 02 03 04
	.long	0x45454545		// "EEEE": an extension table follows
	.long	extension_table		// its offset
	.long	pe_signature - image_header	// MZ e_lfanew, 0x40

	// The words above overlay MZ header fields that PE loaders ignore;
	// only "MZ" and e_lfanew count.

pe_signature:
	.ascii	"PE\0\0"

	// COFF file header, 20 bytes.
coff_header:
	.short	0x01c2			// Machine: EFI_IMAGE_MACHINE_ARMTHUMB_MIXED
	.short	2			// NumberOfSections
	.long	0			// TimeDateStamp
	.long	0			// PointerToSymbolTable
	.long	0			// NumberOfSymbols
	.short	optional_header_end - optional_header	// SizeOfOptionalHeader
	// Characteristics: EXECUTABLE_IMAGE | LINE_NUMS_STRIPPED |
	// 32BIT_MACHINE | DEBUG_STRIPPED
	.short	0x0306

	// PE32 optional header, 0x90 bytes.
optional_header:
	.short	0x010b			// Magic: PE32
	.byte	2, 0x14			// Major/MinorLinkerVersion
	.long	text_size		// SizeOfCode
	.long	data_virtual_size	// SizeOfInitializedData
	.long	0			// SizeOfUninitializedData
	.long	uefi_image_entry	// AddressOfEntryPoint
	.long	text_start		// BaseOfCode
	.long	data_start		// BaseOfData
	.long	image_start		// ImageBase: the link address, 0
	.long	0x1000			// SectionAlignment
	.long	0x200			// FileAlignment
	.short	0, 0			// Major/MinorOperatingSystemVersion
	.short	1, 0			// Major/MinorImageVersion
	.short	0, 0			// Major/MinorSubsystemVersion
	.long	0			// Win32VersionValue
	.long	pe_image_size		// SizeOfImage: .data's start + virtual size
	.long	text_start		// SizeOfHeaders: everything before .text
	.long	0			// CheckSum
	.short	10			// Subsystem: IMAGE_SUBSYSTEM_EFI_APPLICATION
	.short	0			// DllCharacteristics
	.long	0, 0			// SizeOfStackReserve, SizeOfStackCommit
	.long	0, 0			// SizeOfHeapReserve, SizeOfHeapCommit
	.long	0			// LoaderFlags
	.long	(optional_header_end - data_directories) / 8	// NumberOfRvaAndSizes
	// Export, import, resource, exception, certificate and base
	// relocation tables: none.  The code is position independent, so no
	// relocation records are needed wherever the firmware loads it.
data_directories:
	.fill	6 * 2, 4, 0
optional_header_end:

	// Section table, two entries of 40 bytes.
section_table:
	.ascii	".text\0\0\0"		// Name
	.long	text_size		// VirtualSize
	.long	text_start		// VirtualAddress
	.long	text_size		// SizeOfRawData
	.long	text_start		// PointerToRawData
	.long	0, 0			// PointerToRelocations, PointerToLinenumbers
	.short	0, 0			// NumberOfRelocations, NumberOfLinenumbers
	.long	0x60000020		// CNT_CODE | MEM_EXECUTE | MEM_READ

	.ascii	".data\0\0\0"
	// Reaches over the zero-filled data, the stack and the early heap:
	// a UEFI firmware then allocates the heap with the image, so nothing
	// it or the stub allocates later can lie there.
	.long	data_virtual_size
	.long	data_start
	.long	data_raw_size		// the initialised part, a multiple of 512
	.long	data_start
	.long	0, 0
	.short	0, 0
	.long	0xc0000040		// CNT_INITIALIZED_DATA | MEM_READ | MEM_WRITE
section_table_end:

	// Two A32 no-operation instructions (NOP).
	.inst	0xe320f000
	.inst	0xe320f000

	// Fixed offsets of the PE structures.  An error here means a field
	// above was added or lost.
	.if	(pe_signature - image_header) != 0x40
	.error	"PE signature must start at 0x40"
	.endif
	.if	(coff_header - image_header) != 0x44
	.error	"COFF header must start at 0x44"
	.endif
	.if	(optional_header - image_header) != 0x58
	.error	"optional header must start at 0x58"
	.endif
	.if	(optional_header_end - optional_header) != 0x90
	.error	"PE32 optional header must be 0x90 bytes"
	.endif
	.if	(section_table_end - image_header) != 0x138
	.error	"section table must end at 0x138"
	.endif

	// Zero fill up to .text at 0x1000 (an error if the headers outgrow it).
	.org	0x1000
