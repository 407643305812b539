#!/bin/bash
# Writes seed inputs for xz_decoder_fuzz into DIR: small streams made by
# xz-utils, each behind the two bytes that give the output room (0x7fff here).
#
#   tests/fuzz/make_xz_decoder_corpus.sh DIR
#   build/fuzz/xz_decoder_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"
src=$(dirname "$0")/../../xz/xz_dec_lzma2.cpp
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c 3000 "$src" > "$tmp/text"
head -c 9000 /dev/zero | tr '\0' 'a' > "$tmp/run"
printf 'x' > "$tmp/one"
: > "$tmp/empty"
for f in text run one empty; do
  { printf '\xff\x7f'; xz --format=xz --check=crc32 --arm --lzma2=preset=6,dict=64KiB -T1 -c "$tmp/$f"; } > "$out/arm_crc32_$f"
  { printf '\xff\x7f'; xz --format=xz --check=none --lzma2=preset=1,dict=64KiB -T1 -c "$tmp/$f"; } > "$out/plain_none_$f"
done
{ printf '\xff\x7f'; xz --format=xz --check=crc32 --lzma2=preset=6,dict=64KiB --block-size=1000 -T2 -c "$tmp/text"; } > "$out/blocks_text"
