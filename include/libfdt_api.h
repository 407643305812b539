// The libfdt functions the image calls, to read device trees (the RAM start
// resolver, the tag-walk guard) and to build them (the UEFI stub).  The
// freestanding target build cannot include <libfdt.h>, so they are declared
// here; tests/unit/libfdt_api_test.cpp includes the library's header beside
// this one, so the host build checks every declaration against it.
#ifndef INCLUDE_LIBFDT_API_H
#define INCLUDE_LIBFDT_API_H

#include <stdint.h>

extern "C" {
int fdt_check_header(const void* fdt);
int fdt_create_empty_tree(void* buf, int bufsize);
int fdt_open_into(const void* fdt, void* buf, int bufsize);
int fdt_pack(void* fdt);
int fdt_path_offset(const void* fdt, const char* path);
int fdt_subnode_offset(const void* fdt, int parentoffset, const char* name);
int fdt_next_node(const void* fdt, int offset, int* depth);
uint32_t fdt_next_tag(const void* fdt, int offset, int* nextoffset);
const void* fdt_getprop(const void* fdt, int nodeoffset, const char* name, int* lenp);
int fdt_add_subnode(void* fdt, int parentoffset, const char* name);
int fdt_setprop(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val, int len);
int fdt_num_mem_rsv(const void* fdt);
int fdt_del_mem_rsv(void* fdt, int n);
}

#endif
