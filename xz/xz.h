// Single-call XZ decoder: the whole contract.
//
// The decoder takes one complete .xz stream in memory and writes the
// decompressed bytes straight into the caller's output area, which also
// serves as the LZMA2 window: no dictionary is allocated and nothing is
// copied afterwards.  Its only state (range-coder probabilities and a few
// words) comes from early_alloc() during xz_dec_init(); nothing is allocated
// while decoding.
//
// Supported: integrity checks None and CRC32; filter chains LZMA2 alone or
// the ARM branch-conversion filter followed by LZMA2; any number of blocks;
// block headers with or without the optional size fields.  Anything else the
// format allows (CRC64, SHA-256, other filters, filter properties we do not
// understand) is refused with XZ_OPTIONS_ERROR.
//
// Whatever the stream says, the decoder reads only in[in_pos, in_size) and
// writes only out[out_pos, out_size).
#ifndef XZ_XZ_H
#define XZ_XZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Operation mode.  Only single-call mode exists: the whole input and the
// whole output area are given to one xz_dec_run() call.
enum xz_mode {
  XZ_SINGLE = 0,
};

// Results of xz_dec_run().  In single-call mode the call returns
// XZ_STREAM_END or one of the errors; XZ_OK, XZ_UNSUPPORTED_CHECK and
// XZ_MEMLIMIT_ERROR are never returned (the values keep XZ Embedded's
// numbering, which callers map to messages).
enum xz_ret {
  XZ_OK = 0,                 // not returned in single-call mode
  XZ_STREAM_END = 1,         // the stream was decoded whole and every check matched
  XZ_UNSUPPORTED_CHECK = 2,  // not returned: unsupported checks give XZ_OPTIONS_ERROR
  XZ_MEM_ERROR = 3,          // not returned by xz_dec_run (xz_dec_init returns NULL instead)
  XZ_MEMLIMIT_ERROR = 4,     // not returned: single-call mode has no dictionary limit
  XZ_FORMAT_ERROR = 5,       // the input does not start with the stream header magic
  XZ_OPTIONS_ERROR = 6,      // valid format, but a check, filter or flag we do not support
  XZ_DATA_ERROR = 7,         // corrupt or truncated data, or a check that does not match
  XZ_BUF_ERROR = 8,          // the stream decodes to more than out_size - out_pos bytes
};

// Buffer descriptor.  in_pos and out_pos advance by what was consumed and
// produced; on an error their values are unspecified (but never beyond
// in_size and out_size).
struct xz_buf {
  const uint8_t* in;
  size_t in_pos;
  size_t in_size;
  uint8_t* out;
  size_t out_pos;
  size_t out_size;
};

struct xz_dec;

// Fills crc32_lookup_table and crc32_slice_tables.  Must run before
// xz_dec_run(); cheap enough to call on every decode.
void xz_crc32_init(void);

// CRC-32 (reflected polynomial 0xEDB88320) of buf, continuing from crc
// (0 for a fresh computation).
uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc);

// Creates a decoder.  mode must be XZ_SINGLE; dict_max plays no part in
// single-call mode.  Returns NULL when early_alloc() refuses the state or
// the mode is unknown.
struct xz_dec* xz_dec_init(enum xz_mode mode, uint32_t dict_max);

// Decodes the stream that starts at b->in + b->in_pos into b->out +
// b->out_pos.  Returns at the end of the first stream; bytes after its footer
// (stream padding, a trailing size word) are not read.
enum xz_ret xz_dec_run(struct xz_dec* s, struct xz_buf* b);

// Releases every block that xz_dec_init() took from the early heap.
// NULL is allowed and does nothing.
void xz_dec_end(struct xz_dec* s);

// The CRC-32 table, 256 entries; lives in the image's zero-filled data.
extern uint32_t crc32_lookup_table[256];

// The same table advanced by one to seven zero bytes, for eight bytes per
// step; also in the zero-filled data.
extern uint32_t crc32_slice_tables[7][256];

#ifdef __cplusplus
}
#endif

#endif
