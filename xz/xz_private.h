// Internal interfaces between the stream layer and the LZMA2 and
// branch-conversion stages.
#ifndef XZ_XZ_PRIVATE_H
#define XZ_XZ_PRIVATE_H

#include "xz.h"
#include "xz_env.h"

namespace xz_internal {

// LZMA2 decoder state.  Everything the range decoder's model needs lives
// here; the window is the caller's output area.
struct lzma2_dec;

// Bytes of early heap the LZMA2 state takes.
size_t lzma2_state_size();

// Prepares a fresh LZMA2 decoder in the memory given (lzma2_state_size()
// bytes, 4-byte aligned).
lzma2_dec* lzma2_create(void* memory);

// Where one block's LZMA2 data is read from and decoded to.
//
// Invariant: in <= in_end; out_start <= out <= out_end.  The decoder never
// reads at or past in_end and never writes at or past out_end.
struct lzma2_io {
  const uint8_t* in;      // next compressed byte
  const uint8_t* in_end;  // end of what the block may consume
  uint8_t* out_start;     // first byte of this block's output
  uint8_t* out;           // next output byte
  uint8_t* out_end;       // end of the output area
  uint64_t out_allowed;   // bytes the block may still produce (declared size), or UINT64_MAX
};

// Checks an LZMA2 dictionary-size property byte: values above 40 are
// not defined by the format.
inline bool lzma2_dict_props_valid(uint8_t props) { return props <= 40; }

// Decodes one block's LZMA2 data up to and including its end marker.
// Returns XZ_STREAM_END at the end marker, XZ_DATA_ERROR for corrupt or
// truncated data, XZ_BUF_ERROR when a chunk does not fit the output area.
xz_ret lzma2_decode_block(lzma2_dec* s, lzma2_io* io);

// Reverses the ARM branch-conversion filter in place: BL instructions whose
// targets the encoder made absolute become relative again.  buf is one
// block's whole output, positions counted from its start.
void bcj_arm_decode(uint8_t* buf, size_t size);

// The same, returning the CRC-32 of the result, as xz_crc32(buf, size, 0)
// would after bcj_arm_decode(buf, size).
uint32_t bcj_arm_decode_crc32(uint8_t* buf, size_t size);

}  // namespace xz_internal

#endif
