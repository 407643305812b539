#!/bin/bash
# Writes seed inputs for format_fuzz into DIR: each is a 2-byte little-endian
# buffer size, a format length byte, the format, and an argument pool.
#
#   tests/fuzz/make_format_corpus.sh DIR
#   build-fuzz/format_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"

# seed NAME SIZE_BYTES FORMAT POOL_BYTES (printf escapes in the bytes)
seed() {
  local name=$1 size=$2 format=$3 pool=$4
  {
    printf "$size"
    printf "\\x$(printf %02x ${#format})"
    printf '%s' "$format"
    printf "$pool"
  } >"$out/$name"
}

seed ints '\x40\x00' '%5d|%-+5i|%05x|%#o|%#X' '\xd6\xff\xff\xff\x07\x00\x00\x00\xff\x00\x00\x00\x08\x00\x00\x00\xef\xbe\x00\x00'
seed stars '\x10\x00' '%*.*d|%-*s' '\x08\x00\x00\x00\x03\x00\x00\x00\x05\x00\x00\x00\xfa\xff\xff\xff\x03abc'
seed long '\x20\x00' '%lld %llu %#llo' '\x00\x00\x00\x00\x00\x00\x00\x80\xff\xff\xff\xff\xff\xff\xff\xff\x01\x00\x00\x00\x00\x00\x00\x00'
seed short '\x08\x00' '%hhd %hu %hhx %p' '\xff\x01\x00\x00\x00\x80\x01\x00\x34\x12\x00\x00\xcd\xab\x34\x12'
seed strings '\x06\x00' '%.3s|%s|%5.1s' '\x06abcdef\xff\x03xyz'
seed wide '\x05\x00' '%ls|%.4ls|%lc' '\x03a\x00\x3d\xd8\x00\xde\x03\xe9\x00\xe9\x00\xe9\x00\x00\xd8\x00\x00'
seed wide_cut '\x04\x00' '%-6ls%lc' '\x03\xac\x20\x00\xd8A\x00\xe9\x00\x00\x00'
seed stop '\x08\x00' 'abc%e def %%%5%x' ''
