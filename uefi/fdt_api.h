// The libfdt functions the stub calls to read and build device trees.  The
// freestanding target build cannot include <libfdt.h>, so they are declared
// here; the host build includes the library's header as well, so the
// compiler checks these declarations against it.
#ifndef UEFI_FDT_API_H
#define UEFI_FDT_API_H

#include <stdint.h>

extern "C" {
int fdt_check_header(const void* fdt);
int fdt_create_empty_tree(void* buf, int bufsize);
int fdt_open_into(const void* fdt, void* buf, int bufsize);
int fdt_pack(void* fdt);
int fdt_path_offset(const void* fdt, const char* path);
int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);
int fdt_add_subnode(void* fdt, int parentoffset, const char* name);
int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int fdt_num_mem_rsv(const void* fdt);
int fdt_del_mem_rsv(void* fdt, int n);
uint32_t fdt_next_tag(const void* fdt, int offset, int* nextoffset);
}

#if defined(QUARN_HOST_BUILD) && __has_include(<libfdt.h>)
#include <libfdt.h>
#endif

// The header's totalsize: the big-endian word at offset 4, read a byte at a
// time since nothing about the tree's alignment is known.
uint32_t fdt_header_totalsize(const void* fdt);

#endif
