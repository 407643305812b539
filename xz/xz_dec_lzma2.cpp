// LZMA2 decoder writing straight into the output area, which is also its
// window: a match copies from bytes already written there.
//
// LZMA2 data is a sequence of chunks, each introduced by a control byte:
//   0x00        end of the data
//   0x01        uncompressed chunk, dictionary reset
//   0x02        uncompressed chunk
//   0x80-0xFF   LZMA chunk; bits 6:5 say what is reset first
//               (0 nothing, 1 state, 2 state and new properties,
//               3 state, new properties and dictionary),
//               bits 4:0 are bits 20:16 of the uncompressed size - 1
// Every LZMA chunk starts a new range coder and must end exactly at its
// compressed size with the coder's code word at zero.
#include "xz_private.h"

namespace xz_internal {
namespace {

// The model's state: what the last symbols were, newest last.  The seven
// states below kLiteralStates end in a literal; the other five end in a
// match or a rep, after a literal (7, 8, 9) or after another match or rep
// (10, 11).
constexpr uint32_t kStates = 12;
constexpr uint32_t kLiteralStates = 7;
constexpr uint32_t kStateLitMatch = 7;
constexpr uint32_t kStateLitLongRep = 8;
constexpr uint32_t kStateLitShortRep = 9;
constexpr uint32_t kStateNonLitMatch = 10;
constexpr uint32_t kStateNonLitRep = 11;

// A literal forgets the oldest symbol: the three states that end in two
// literals stay at 0, the states that end in one literal move to the one
// with the same symbol before two literals (4-6 to 1-3), the states that
// end in a match or rep move to the one that ends in it and a literal (7-9
// to 4-6, 10 and 11 to 4 and 5).
constexpr uint32_t state_after_literal(uint32_t state) {
  return state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
}
constexpr uint32_t state_after_match(uint32_t state) {
  return state < kLiteralStates ? kStateLitMatch : kStateNonLitMatch;
}
constexpr uint32_t state_after_long_rep(uint32_t state) {
  return state < kLiteralStates ? kStateLitLongRep : kStateNonLitRep;
}
constexpr uint32_t state_after_short_rep(uint32_t state) {
  return state < kLiteralStates ? kStateLitShortRep : kStateNonLitRep;
}

constexpr uint32_t kPosStatesMax = 1 << 4;
constexpr uint32_t kLenLowBits = 3;
constexpr uint32_t kLenMidBits = 3;
constexpr uint32_t kLenHighBits = 8;
constexpr uint32_t kLenLowSymbols = 1 << kLenLowBits;
constexpr uint32_t kLenMidSymbols = 1 << kLenMidBits;
constexpr uint32_t kLenHighSymbols = 1 << kLenHighBits;
constexpr uint32_t kMatchLenMin = 2;
constexpr uint32_t kDistStates = 4;
constexpr uint32_t kDistSlotBits = 6;
constexpr uint32_t kDistSlots = 1 << kDistSlotBits;
constexpr uint32_t kDistModelStart = 4;
constexpr uint32_t kDistModelEnd = 14;
constexpr uint32_t kFullDistances = 1 << (kDistModelEnd / 2);
constexpr uint32_t kAlignBits = 4;
constexpr uint32_t kLiteralCoderSize = 0x300;
constexpr uint32_t kLiteralCodersMax = 1 << 4;  // lc + lp <= 4 in LZMA2

constexpr uint32_t kProbBits = 11;
constexpr uint16_t kProbInit = 1 << (kProbBits - 1);
constexpr uint32_t kMoveBits = 5;
constexpr uint32_t kRangeTop = 1u << 24;

// The most input bytes one LZMA symbol can consume.  The range decoder
// normalises before each bit and reads at most one byte there (a bit leaves
// the range at least 2^24 / 2^11 * 31, which one shift by 8 brings back
// over 2^24), so a symbol reads at most one byte per bit.  The chunk's
// final normalisation reads from the zero-padded copy of its end.
constexpr uint32_t kLongestLengthBits = 2 + kLenHighBits;  // choice, choice2, high tree
// is_match, is_rep, the length, the last slot, its direct and alignment bits.
constexpr uint32_t kLastSlotDirectBits = ((kDistSlots - 1) >> 1) - 1 - kAlignBits;
constexpr uint32_t kLongestMatchBits =
    2 + kLongestLengthBits + kDistSlotBits + kLastSlotDirectBits + kAlignBits;
// is_match, is_rep, is_rep0, is_rep1, is_rep2 and the length.
constexpr uint32_t kLongestRepBits = 5 + kLongestLengthBits;
constexpr uint32_t kLiteralBits = 1 + 8;  // is_match and the byte
static_assert(kLongestMatchBits >= kLongestRepBits && kLongestMatchBits >= kLiteralBits,
              "the fast path's margin covers the longest symbol");

// A symbol that starts more than this many bytes before the end of a chunk
// reads only inside it; the chunk's last symbols read from a copy of its
// end with at least this many zero bytes after it (decode_lzma_chunk).
constexpr ptrdiff_t kFastInputMargin = kLongestMatchBits;

struct length_probs {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[kPosStatesMax][kLenLowSymbols];
  uint16_t mid[kPosStatesMax][kLenMidSymbols];
  uint16_t high[kLenHighSymbols];
};

// All adaptive probabilities.  The literal coders come last so that a
// state reset only needs to initialise those that lc and lp select.
struct lzma_probs {
  uint16_t is_match[kStates][kPosStatesMax];
  uint16_t is_rep[kStates];
  uint16_t is_rep0[kStates];
  uint16_t is_rep1[kStates];
  uint16_t is_rep2[kStates];
  uint16_t is_rep0_long[kStates][kPosStatesMax];
  uint16_t dist_slot[kDistStates][kDistSlots];
  uint16_t dist_special[kFullDistances - kDistModelEnd];
  uint16_t dist_align[1 << kAlignBits];
  length_probs match_len;
  length_probs rep_len;
  uint16_t literal[kLiteralCodersMax][kLiteralCoderSize];
};

}  // namespace

struct lzma2_dec {
  lzma_probs probs;
  // Model state carried from chunk to chunk.
  uint32_t state;
  uint32_t rep0, rep1, rep2, rep3;  // the last four match distances, minus one
  uint32_t lc, lp, pb_mask;
  // Selects the literal coder's bits of (position << 8) + previous byte:
  // the position's lp low bits and the byte's lc high bits.
  uint32_t literal_mask;
  // Where the current dictionary starts: a dictionary reset forgets
  // everything before it, so no match may reach back past this point, and
  // positions (for pos_state and the literal position bits) count from it.
  uint8_t* dict_start;
  bool need_dict_reset;
  bool need_props;
};

size_t lzma2_state_size() { return sizeof(lzma2_dec); }

lzma2_dec* lzma2_create(void* memory) {
  auto* s = static_cast<lzma2_dec*>(memory);
  s->need_dict_reset = true;
  s->need_props = true;
  s->dict_start = nullptr;
  s->lc = 0;
  s->lp = 0;
  s->literal_mask = 0;
  s->pb_mask = 0;
  return s;
}

namespace {

void reset_state(lzma2_dec* s) {
  s->state = 0;
  s->rep0 = s->rep1 = s->rep2 = s->rep3 = 0;
  uint16_t* p = &s->probs.is_match[0][0];
  uint16_t* end = &s->probs.literal[0][0] +
                  (kLiteralCoderSize << (s->lc + s->lp));
  while (p != end) *p++ = kProbInit;
}

// Properties byte: (pb * 5 + lp) * 9 + lc, with lc + lp <= 4 in LZMA2.
bool set_props(lzma2_dec* s, uint32_t props) {
  if (props > (4 * 5 + 4) * 9 + 8) return false;
  uint32_t pb = 0;
  while (props >= 9 * 5) {
    props -= 9 * 5;
    ++pb;
  }
  uint32_t lp = 0;
  while (props >= 9) {
    props -= 9;
    ++lp;
  }
  uint32_t lc = props;
  if (lc + lp > 4) return false;
  s->lc = lc;
  s->lp = lp;
  s->literal_mask = (0x100u << lp) - (0x100u >> lc);
  s->pb_mask = (1u << pb) - 1;
  return true;
}

#if XZ_A32_ASM
// The fast path's bits in A32 (see xz_env.h).  A32_BIT renormalises, then
// decodes one bit with the probability at PROB and moves it, as bit()
// below does: C is set for a 1 afterwards.  The bit's two outcomes are
// taken by conditional execution, since no predictor can guess them; the
// renormalisation, needed before about one bit in eight, is a branch to
// A32_FILL, which the assembler puts after the function's own code.  The
// model's update is p + ((2048 - p) >> 5) after a 0 and p - (p >> 5) after
// a 1.  The operands: range, code and in as named; p and bound scratch
// (bound also takes the byte read); top (kRangeTop), prob_bits, prob_one
// (2048) and move_bits constants.
#define A32_BIT(PROB)                            \
  "cmp %[range], %[top]\n\t"                     \
  "blo .Lxz_fill%=\n"                            \
  ".Lxz_filled%=:\n\t"                           \
  "ldrh %[p], " PROB "\n\t"                      \
  "mov %[bound], %[range], lsr %[prob_bits]\n\t" \
  "mul %[bound], %[p], %[bound]\n\t"             \
  "cmp %[code], %[bound]\n\t"                    \
  "subhs %[range], %[range], %[bound]\n\t"       \
  "subhs %[code], %[code], %[bound]\n\t"         \
  "subhs %[p], %[p], %[p], lsr %[move_bits]\n\t" \
  "movlo %[range], %[bound]\n\t"                 \
  "rsblo %[bound], %[p], %[prob_one]\n\t"        \
  "addlo %[p], %[p], %[bound], lsr %[move_bits]\n\t" \
  "strh %[p], " PROB "\n\t"
// The renormalisation itself: the next input byte, read into SCRATCH,
// shifted into the coder.
#define A32_SHIFT_IN(SCRATCH)                             \
  "ldrb %[" SCRATCH "], [%[in]], #1\n\t"                 \
  "mov %[range], %[range], lsl #8\n\t"                   \
  "orr %[code], %[" SCRATCH "], %[code], lsl #8\n\t"
#define A32_FILL           \
  ".subsection 1\n"        \
  ".Lxz_fill%=:\n\t"       \
  A32_SHIFT_IN("bound")    \
  "b .Lxz_filled%=\n\t"    \
  ".previous\n\t"
#define A32_BIT_CONSTANTS                                                          \
  [top] "I"(kRangeTop), [prob_bits] "M"(kProbBits), [prob_one] "I"(1 << kProbBits), \
      [move_bits] "M"(kMoveBits)

// One bit with the probability at prob.
[[gnu::always_inline]] inline bool a32_bit(uint32_t& range, uint32_t& code, const uint8_t*& in,
                                          uint16_t* prob) {
  uint32_t p, bound;
  bool b;
  asm(A32_BIT("%[prob]") A32_FILL
      : [range] "+&r"(range), [code] "+&r"(code), [in] "+&r"(in), [prob] "+Q"(*prob), [p] "=&r"(p),
        [bound] "=&r"(bound), "=@cchs"(b)
      : A32_BIT_CONSTANTS);
  return b;
}

// One step down a bit tree of kSymbols probabilities: the bit decoded with
// probs[sym] is shifted into sym (adc: sym + sym + C).
template <uint32_t kSymbols>
[[gnu::always_inline]] inline void a32_tree_bit(uint32_t& range, uint32_t& code, const uint8_t*& in,
                                                uint16_t* probs, uint32_t& sym) {
  uint32_t p, bound, a;
  asm("add %[a], %[probs], %[sym], lsl #1\n\t" A32_BIT("[%[a]]") "adc %[sym], %[sym], %[sym]\n\t"
      A32_FILL
      : [range] "+&r"(range), [code] "+&r"(code), [in] "+&r"(in), [sym] "+&r"(sym), [p] "=&r"(p),
        [bound] "=&r"(bound), [a] "=&r"(a),
        "+m"(*reinterpret_cast<uint16_t(*)[kSymbols]>(probs))
      : [probs] "r"(probs), A32_BIT_CONSTANTS
      : "cc");
}

// The same step for a tree read least significant bit first: the bit
// also sets the given bit of result.
template <uint32_t kSymbols>
[[gnu::always_inline]] inline void a32_reverse_tree_bit(uint32_t& range, uint32_t& code,
                                                        const uint8_t*& in, uint16_t* probs,
                                                        uint32_t& sym, uint32_t& result,
                                                        uint32_t result_bit) {
  uint32_t p, bound, a;
  asm("add %[a], %[probs], %[sym], lsl #1\n\t" A32_BIT("[%[a]]") "adc %[sym], %[sym], %[sym]\n\t"
      "orrhs %[result], %[result], %[result_bit]\n\t" A32_FILL
      : [range] "+&r"(range), [code] "+&r"(code), [in] "+&r"(in), [sym] "+&r"(sym),
        [result] "+&r"(result), [p] "=&r"(p), [bound] "=&r"(bound), [a] "=&r"(a),
        "+m"(*reinterpret_cast<uint16_t(*)[kSymbols]>(probs))
      : [probs] "r"(probs), [result_bit] "rI"(result_bit), A32_BIT_CONSTANTS
      : "cc");
}

// One bit of a literal after a match while it has followed the match byte
// (see decode_symbols): its probability is chosen by the match byte's next
// bit (bit 8 of match_byte, which shifts left) and sym, among the 0x200
// at matched (the literal coder's second and third 0x100).  The bit is
// shifted into sym; returns true when it differs from the match byte's.
[[gnu::always_inline]] inline bool a32_matched_literal_bit(uint32_t& range, uint32_t& code,
                                                           const uint8_t*& in, uint16_t* matched,
                                                           uint32_t& sym, uint32_t& match_byte) {
  uint32_t p, bound, a, match_bit;
  bool differs;
  // teq #0 leaves C alone, so the second test still sees the bit; the
  // second (#0x100) may clear C, which nothing reads afterwards.
  asm("and %[match_bit], %[match_byte], #0x100\n\t"
      "mov %[match_byte], %[match_byte], lsl #1\n\t"
      "add %[a], %[sym], %[match_bit]\n\t"
      "add %[a], %[matched], %[a], lsl #1\n\t" A32_BIT("[%[a]]") "adc %[sym], %[sym], %[sym]\n\t"
      "teqhs %[match_bit], #0\n\t"
      "teqlo %[match_bit], #0x100\n\t" A32_FILL
      : [range] "+&r"(range), [code] "+&r"(code), [in] "+&r"(in), [sym] "+&r"(sym),
        [match_byte] "+&r"(match_byte), [p] "=&r"(p), [bound] "=&r"(bound), [a] "=&r"(a),
        [match_bit] "=&r"(match_bit), "=@cceq"(differs),
        "+m"(*reinterpret_cast<uint16_t(*)[0x200]>(matched))
      : [matched] "r"(matched), A32_BIT_CONSTANTS);
  return differs;
}

// bits bits of probability one half, most significant first, shifted
// into value (bits > 0).  Each bit halves the range whatever the input, so
// after the first, every renormalisation starts from a range in
// [2^23, 2^24) and leaves one in [2^31, 2^32): the next eight bits need
// none.  From the first such renormalisation on, the bits are taken in
// groups of up to eight without the check, entering the unrolled group
// part way for fewer (each bit is four instructions, 16 bytes); the bytes
// read, and where, are the same as with a check before every bit.
#define A32_DIRECT_BIT                        \
  "mov %[range], %[range], lsr #1\n\t"        \
  "cmp %[code], %[range]\n\t"                 \
  "subhs %[code], %[code], %[range]\n\t"      \
  "adc %[value], %[value], %[value]\n\t"
[[gnu::always_inline]] inline uint32_t a32_direct(uint32_t& range, uint32_t& code, const uint8_t*& in,
                                                 uint32_t value, uint32_t bits) {
  uint32_t t;
  asm("cmp %[range], %[top]\n\t"
      "blo .Lxz_first_fill%=\n"
      ".Lxz_first%=:\n\t"
      A32_DIRECT_BIT
      "subs %[bits], %[bits], #1\n\t"
      "beq .Lxz_done%=\n"
      ".Lxz_check%=:\n\t"
      "cmp %[range], %[top]\n\t"
      "blo .Lxz_group%=\n\t"
      A32_DIRECT_BIT
      "subs %[bits], %[bits], #1\n\t"
      "bne .Lxz_check%=\n\t"
      "b .Lxz_done%=\n"
      // bits - 8 left after this group; fewer than eight skip 8 - bits of
      // its bits (pc reads as the add's address plus 8, the group's start).
      ".Lxz_group%=:\n\t"
      A32_SHIFT_IN("t")
      "subs %[bits], %[bits], #8\n\t"
      "rsblt %[t], %[bits], #0\n\t"
      "addlt pc, pc, %[t], lsl #4\n\t"
      "mov %[t], %[t]\n\t"
      A32_DIRECT_BIT A32_DIRECT_BIT A32_DIRECT_BIT A32_DIRECT_BIT
      A32_DIRECT_BIT A32_DIRECT_BIT A32_DIRECT_BIT A32_DIRECT_BIT
      "cmp %[bits], #0\n\t"
      "bgt .Lxz_group%=\n\t"
      "b .Lxz_done%=\n"
      ".Lxz_first_fill%=:\n\t"
      A32_SHIFT_IN("t")
      "b .Lxz_first%=\n"
      ".Lxz_done%=:"
      : [range] "+&r"(range), [code] "+&r"(code), [in] "+&r"(in), [value] "+&r"(value),
        [bits] "+&r"(bits), [t] "=&r"(t)
      : [top] "I"(kRangeTop)
      : "cc");
  return value;
}
#endif

// The range decoder.  It reads without bound checks: decode_symbols
// starts a symbol only while in is before limit, and the input holds at
// least kFastInputMargin bytes from there.
struct range_decoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;
  const uint8_t* limit;

  [[gnu::always_inline]] inline void normalize() {
    if (range < kRangeTop) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  }

  // One bit with an adaptive probability.  The model moves the
  // probability 1/32 of the way towards 0 after a 1 and towards 2048 after
  // a 0; both are written as p - floor((p - target) / 32), with target 0
  // or 2048 - 31 (the 31 makes the floor of a negative quotient round as
  // the model's own update does), so the update is one subtraction and an
  // arithmetic shift whichever the bit, and the new value needs no
  // narrowing before it is stored.
  [[gnu::always_inline]] inline bool bit(uint16_t* prob) {
#if XZ_A32_ASM
    return a32_bit(range, code, in, prob);
#else
    normalize();
    const int32_t p = *prob;
    const uint32_t bound = (range >> kProbBits) * uint32_t(p);
    int32_t target;
    bool b;
    if (code < bound) {
      range = bound;
      target = (1 << kProbBits) - ((1 << kMoveBits) - 1);
      b = false;
    } else {
      range -= bound;
      code -= bound;
      target = 0;
      b = true;
    }
    *prob = uint16_t(p - ((p - target) >> kMoveBits));
    return b;
#endif
  }

  // The same bit as a value, for the literals' eight bits, whose path no
  // branch predictor can guess.  Where mispredicted branches are dear and
  // there is no conditional execution (the host), the bit selects the new
  // range, code and target through a mask instead of a branch.  The short
  // trees of lengths and distances are predicted well enough to keep
  // their branches: through masks `make bench` shows the test kernel's
  // decoding about 10% slower (speed against liblzma 1.03 instead of
  // 1.14-1.16).
  [[gnu::always_inline]] inline uint32_t literal_bit(uint16_t* prob) {
    if constexpr (!xz_env::kBranchlessBits) {
      return uint32_t(bit(prob));
    } else {
      // The next byte may be read whether or not it is taken: it is
      // inside the kFastInputMargin bytes after a symbol's start.
      const uint32_t n = range < kRangeTop;
      const uint32_t shift = n << 3;
      range <<= shift;
      code = (code << shift) | (uint32_t(*in) & (0u - n));
      in += n;
      const int32_t p = *prob;
      const uint32_t bound = (range >> kProbBits) * uint32_t(p);
      const uint32_t mask = 0u - uint32_t(code >= bound);  // all ones for a 1
      range = bound + ((range - bound - bound) & mask);
      code -= bound & mask;
      const int32_t target = int32_t(~mask & ((1 << kProbBits) - ((1 << kMoveBits) - 1)));
      *prob = uint16_t(p - ((p - target) >> kMoveBits));
      return mask & 1;
    }
  }

  // Decodes a symbol of the given number of bits, most significant first.
  // The short trees (lengths, distance slots), which every match decodes,
  // are unrolled; the high lengths' tree stays a loop, for the code's size.
  template <uint32_t kBits>
  [[gnu::always_inline]] inline uint32_t bittree(uint16_t* probs) {
    constexpr uint32_t limit = 1u << kBits;
    uint32_t sym = 1;
#if XZ_A32_ASM
    if constexpr (kBits <= 6) {
#pragma GCC unroll 6
      for (uint32_t i = 0; i < kBits; ++i) a32_tree_bit<limit>(range, code, in, probs, sym);
    } else {
      do a32_tree_bit<limit>(range, code, in, probs, sym);
      while (sym < limit);
    }
#else
    if constexpr (kBits <= 6) {
#pragma GCC unroll 6
      for (uint32_t i = 0; i < kBits; ++i) sym = (sym << 1) | uint32_t(bit(&probs[sym]));
    } else {
      do sym = (sym << 1) | uint32_t(bit(&probs[sym]));
      while (sym < limit);
    }
#endif
    return sym - limit;
  }

  // The same, least significant bit first.  Unrolled for trees of a known
  // size (the alignment bits); kBits 0 takes the size from bits, in a loop.
  template <uint32_t kBits = 0>
  [[gnu::always_inline]] inline uint32_t bittree_reverse(uint16_t* probs, uint32_t bits = kBits) {
    uint32_t sym = 1;
    uint32_t result = 0;
#if XZ_A32_ASM
    if constexpr (kBits != 0) {
#pragma GCC unroll 4
      for (uint32_t i = 0; i < kBits; ++i)
        a32_reverse_tree_bit<1u << kBits>(range, code, in, probs, sym, result, 1u << i);
    } else {
      // The distances' special probabilities: at most 5 bits, within the
      // model's kFullDistances.
      for (uint32_t i = 0; i < bits; ++i)
        a32_reverse_tree_bit<kFullDistances>(range, code, in, probs, sym, result, 1u << i);
    }
#else
    if constexpr (kBits != 0) {
#pragma GCC unroll 4
      for (uint32_t i = 0; i < kBits; ++i) {
        uint32_t b = uint32_t(bit(&probs[sym]));
        sym = (sym << 1) | b;
        result |= b << i;
      }
    } else {
      for (uint32_t i = 0; i < bits; ++i) {
        uint32_t b = uint32_t(bit(&probs[sym]));
        sym = (sym << 1) | b;
        result |= b << i;
      }
    }
#endif
    return result;
  }

  // Bits with probability one half, most significant first.
  [[gnu::always_inline]] inline uint32_t direct(uint32_t value, uint32_t bits) {
#if XZ_A32_ASM
    return a32_direct(range, code, in, value, bits);
#else
    do {
      normalize();
      range >>= 1;
      code -= range;
      uint32_t mask = 0u - (code >> 31);  // all ones when the bit is 0
      code += range & mask;
      value = (value << 1) + (mask + 1);
    } while (--bits);
    return value;
#endif
  }

  [[gnu::always_inline]] inline uint32_t length(length_probs* p, uint32_t pos_state) {
    if (!bit(&p->choice)) return kMatchLenMin + bittree<kLenLowBits>(p->low[pos_state]);
    if (!bit(&p->choice2))
      return kMatchLenMin + kLenLowSymbols + bittree<kLenMidBits>(p->mid[pos_state]);
    return kMatchLenMin + kLenLowSymbols + kLenMidSymbols + bittree<kLenHighBits>(p->high);
  }
};

enum class chunk_result { more, done, corrupt };

// Decodes LZMA symbols into [out, out_end) while the range decoder's input
// is before its limit.  Returns done when out reaches out_end, more when
// the input reaches the limit first, and corrupt for an impossible
// distance or a match that runs past out_end.
chunk_result decode_symbols(lzma2_dec* s, range_decoder& rc_ref, uint8_t*& out_ref,
                            uint8_t* out_end) {
  // Everything the loop touches on every symbol is a local, so that the
  // output stores (bytes, which may alias anything) force no reloads.
  range_decoder rc = rc_ref;
  lzma_probs& p = s->probs;
  uint8_t* out = out_ref;
  uint8_t* const dict = s->dict_start;
  uint32_t state = s->state;
  uint32_t rep0 = s->rep0, rep1 = s->rep1, rep2 = s->rep2, rep3 = s->rep3;
  const uint32_t lc = s->lc, literal_mask = s->literal_mask, pb_mask = s->pb_mask;
  chunk_result result = chunk_result::done;

  while (out < out_end) {
    if (rc.in >= rc.limit) {
      result = chunk_result::more;
      break;
    }

    const uint32_t pos = uint32_t(out - dict);
    const uint32_t pos_state = pos & pb_mask;

    if (!rc.bit(&p.is_match[state][pos_state])) {
      // Literal, coded in the context of the previous byte and the position.
      const uint32_t prev = pos ? out[-1] : 0;
      // The coder's number is ((pos & (2^lp - 1)) << lc) + (prev >> (8 - lc));
      // the masked bits shifted by lc are that number times 0x100.
      uint16_t* probs = &p.literal[0][0] + 3 * ((((pos << 8) + prev) & literal_mask) << lc);
      uint32_t sym = 1;
      if (state < kLiteralStates) {
        // Always eight bits, unrolled.
#if XZ_A32_ASM
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) a32_tree_bit<0x100>(rc.range, rc.code, rc.in, probs, sym);
#else
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) sym = (sym << 1) | rc.literal_bit(&probs[sym]);
#endif
      } else {
        // After a match the byte at the last distance predicts this one,
        // until the first bit that differs from it; from then on the plain
        // literal probabilities are used.
        uint32_t match_byte = uint32_t(out[-int32_t(rep0) - 1]) << 1;
#if XZ_A32_ASM
        // The matched bits up to the first that differs, then the plain
        // tree for the rest.
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
          if (a32_matched_literal_bit(rc.range, rc.code, rc.in, probs + 0x100, sym, match_byte)) break;
        while (sym < 0x100) a32_tree_bit<0x100>(rc.range, rc.code, rc.in, probs, sym);
#else
        // offset is 0x100 up to the first bit that differs, then 0; the bit
        // selects offset's mask arithmetically (b - 1 is 0 after a 1, all
        // ones after a 0), so the loop body has no branch of its own.
        uint32_t offset = 0x100;
        do {
          const uint32_t match_bit = match_byte & offset;
          match_byte <<= 1;
          const uint32_t b = rc.literal_bit(&probs[offset + match_bit + sym]);
          sym = (sym << 1) | b;
          offset &= match_bit ^ (b - 1);
        } while (sym < 0x100);
#endif
      }
      *out++ = uint8_t(sym);
      state = state_after_literal(state);
      continue;
    }

    uint32_t len;
    if (!rc.bit(&p.is_rep[state])) {
      // A match with a new distance.
      state = state_after_match(state);
      len = rc.length(&p.match_len, pos_state);
      const uint32_t dist_state = len < kMatchLenMin + kDistStates ? len - kMatchLenMin
                                                                    : kDistStates - 1;
      const uint32_t slot = rc.bittree<kDistSlotBits>(p.dist_slot[dist_state]);
      uint32_t dist;
      if (slot < kDistModelStart) {
        dist = slot;
      } else {
        const uint32_t limit = (slot >> 1) - 1;
        dist = (2 | (slot & 1)) << limit;
        if (slot < kDistModelEnd) {
          // dist_special is indexed from dist - slot, as the model defines
          // it; the reverse tree's probabilities start one before.
          dist += rc.bittree_reverse(p.dist_special + dist - slot - 1, limit);
        } else {
          dist = rc.direct(2 | (slot & 1), limit - kAlignBits) << kAlignBits;
          // All but the four lowest bits of a far distance are known: the
          // match source's cache line can be fetched while those decode.
          if constexpr (xz_env::kPrefetch) {
            if (pos > 16 && dist < pos - 16) __builtin_prefetch(out - dist - 16);
          }
          dist += rc.bittree_reverse<kAlignBits>(p.dist_align);
        }
      }
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    } else {
      // A match at one of the last four distances.
      if (!rc.bit(&p.is_rep0[state])) {
        if (!rc.bit(&p.is_rep0_long[state][pos_state])) {
          // One byte from the last distance.
          if (rep0 >= pos) {
            result = chunk_result::corrupt;
            break;
          }
          state = state_after_short_rep(state);
          *out = out[-int32_t(rep0) - 1];
          ++out;
          continue;
        }
      } else {
        // One of the three older distances, which moves to the front.
        uint32_t dist;
        if (!rc.bit(&p.is_rep1[state])) {
          dist = rep1;
        } else {
          if (!rc.bit(&p.is_rep2[state])) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      state = state_after_long_rep(state);
      len = rc.length(&p.rep_len, pos_state);
    }

    // A distance must point into what this dictionary has written, and a
    // match must end inside the chunk.  The end-of-payload marker
    // (distance 0xFFFFFFFF) fails the first test; LZMA2 does not use it.
    if (rep0 >= pos || len > uint32_t(out_end - out)) {
      result = chunk_result::corrupt;
      break;
    }
    if constexpr (xz_env::kUnalignedWords) {
      // Most matches are short: two word copies, without the loops' exits
      // to predict, when the chunk has room for them.  Bytes past len are
      // written with the pattern's continuation and later overwritten by
      // this chunk's own symbols; a distance of at least 7 keeps each
      // word's source before its destination.
      if (len <= 16 && rep0 >= 7 && out_end - out >= 16) {
        const uint8_t* src = out - rep0 - 1;
        uint64_t w;
        __builtin_memcpy(&w, src, 8);
        __builtin_memcpy(out, &w, 8);
        __builtin_memcpy(&w, src + 8, 8);
        __builtin_memcpy(out + 8, &w, 8);
        out += len;
        continue;
      }
    }
    xz_env::copy_match(out, rep0, len);
    out += len;
  }

  s->state = state;
  s->rep0 = rep0;
  s->rep1 = rep1;
  s->rep2 = rep2;
  s->rep3 = rep3;
  rc_ref = rc;
  out_ref = out;
  return result;
}

// One LZMA chunk: csize compressed bytes at in decode to exactly usize
// bytes at out.  Both ranges have been checked against their bounds.
bool decode_lzma_chunk(lzma2_dec* s, const uint8_t* in, uint32_t csize, uint8_t*& out,
                       uint32_t usize) {
  // The range coder starts with a zero byte and the 32-bit code.
  if (csize < 5 || in[0] != 0) return false;
  const uint8_t* const in_end = in + csize;
  uint8_t* const out_end = out + usize;

  range_decoder rc{0xFFFFFFFFu, xz_env::load_be32(in + 1), in + 5, in + 5};
  chunk_result r = chunk_result::more;
  if (in_end - rc.in > kFastInputMargin) {
    rc.limit = in_end - kFastInputMargin;
    r = decode_symbols(s, rc, out, out_end);
    if (r == chunk_result::corrupt) return false;
  }

  // The chunk's last symbols read from a copy of its last bytes followed by
  // zeros, which leaves room for any symbol that starts at or before the
  // chunk's end.  A symbol that reads at the end has overrun the chunk: it
  // moves the coder's input past the end, which fails the chunk (the zeros
  // keep the decoding, and so the writes, within out_end meanwhile).  When
  // the output is complete first, at least a byte of the chunk is left.
  uint8_t tail[2 * kFastInputMargin + 1] = {};
  const uint8_t* end = in_end;
  if (r == chunk_result::more) {
    const size_t rest = size_t(in_end - rc.in);  // at most kFastInputMargin
    memcpy(tail, rc.in, rest);
    end = tail + rest;
    rc.in = tail;
    rc.limit = end + 1;
    if (decode_symbols(s, rc, out, out_end) == chunk_result::corrupt) return false;
  }
  // A chunk decoded whole has read its bytes exactly and left code at zero.
  rc.normalize();
  return rc.in == end && out == out_end && rc.code == 0;
}

}  // namespace

xz_ret lzma2_decode_block(lzma2_dec* s, lzma2_io* io) {
  // Each block's LZMA2 data starts afresh.
  s->need_dict_reset = true;
  s->need_props = true;

  for (;;) {
    if (io->in == io->in_end) return XZ_DATA_ERROR;
    const uint32_t control = *io->in++;
    if (control == 0x00) return XZ_STREAM_END;
    if (control >= 0x03 && control < 0x80) return XZ_DATA_ERROR;

    if (control >= 0xE0 || control == 0x01) {
      s->need_props = true;
      s->need_dict_reset = false;
      s->dict_start = io->out;
    } else if (s->need_dict_reset) {
      return XZ_DATA_ERROR;
    }

    const size_t in_left = size_t(io->in_end - io->in);
    uint32_t usize;
    uint32_t csize;
    if (control >= 0x80) {
      const size_t header = control >= 0xC0 ? 5 : 4;
      if (in_left < header) return XZ_DATA_ERROR;
      usize = ((control & 0x1F) << 16) + xz_env::load_be16(io->in) + 1;
      csize = xz_env::load_be16(io->in + 2) + 1;
      if (control >= 0xC0) {
        if (!set_props(s, io->in[4])) return XZ_DATA_ERROR;
        s->need_props = false;
      } else if (s->need_props) {
        return XZ_DATA_ERROR;
      }
      io->in += header;
      if (control >= 0xA0) reset_state(s);
    } else {
      if (in_left < 2) return XZ_DATA_ERROR;
      usize = xz_env::load_be16(io->in) + 1;
      csize = usize;
      io->in += 2;
    }

    if (usize > io->out_allowed) return XZ_DATA_ERROR;
    if (usize > size_t(io->out_end - io->out)) return XZ_BUF_ERROR;
    if (csize > size_t(io->in_end - io->in)) return XZ_DATA_ERROR;

    if (control >= 0x80) {
      if (!decode_lzma_chunk(s, io->in, csize, io->out, usize)) return XZ_DATA_ERROR;
    } else {
      memcpy(io->out, io->in, usize);
      io->out += usize;
    }
    io->in += csize;
    io->out_allowed -= usize;
  }
}

}  // namespace xz_internal
