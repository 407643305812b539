// Single-call XZ decoding of a whole stream into a caller's area.
#include <stddef.h>
#include <stdint.h>

#include "byte_order.h"
#include "decompress.h"
#include "xz.h"

namespace {

const char* message_for(xz_ret result) {
  switch (result) {
    case XZ_MEM_ERROR:
      return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
      return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_STREAM_END:  // only when the stream ended short of the size word
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      return "XZ-compressed data is corrupt";
    default:  // results that single-call decoding never gives
      return "Bug in the XZ decompressor";
  }
}

// The stream is followed by a little-endian word with its uncompressed
// size.  The word may lie at any address, so it is read byte by byte.
size_t trailing_size_word(const uint8_t* input, size_t input_length) {
  if (input_length < 4) return 0;
  return load_le32(input + input_length - 4);
}

}  // namespace

extern "C" int xz_decompress_single(const uint8_t* input, size_t input_length, uint8_t* output,
                                    void (*reporter)(const char* message)) {
  xz_crc32_init();

  // All of the decoder's state comes from the early heap here; the output
  // area itself is its window, so nothing else is allocated.
  xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) {
    reporter(message_for(XZ_MEM_ERROR));
    return -1;
  }

  // The caller's area holds exactly the size the trailing word gives, so
  // that is the room the decoder may fill.  A damaged stream that would
  // decode to more is stopped by the decoder (XZ_BUF_ERROR) instead of
  // writing past the area; one that ends short of it would leave the
  // kernel's tail undecoded, and is just as corrupt.  An intact stream ends
  // before the size word, and the decoder reads nothing after the stream's
  // footer.
  xz_buf buffer{};
  buffer.in = input;
  buffer.in_pos = 0;
  buffer.in_size = input_length;
  buffer.out = output;
  buffer.out_pos = 0;
  buffer.out_size = trailing_size_word(input, input_length);

  const xz_ret result = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);

  if (buffer.out_pos == buffer.out_size && result == XZ_STREAM_END) return 0;
  reporter(message_for(result));
  return -1;
}
