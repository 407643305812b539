#!/bin/bash
# Writes seed load options for cmdline_fuzz into DIR: UTF-16LE texts with
# line feeds, NUL units, surrogates, quotes and lengths around the 1023-byte
# limit, some of odd size.
#
#   tests/fuzz/make_cmdline_corpus.sh DIR
#   build-fuzz/cmdline_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"

# utf16 NAME TEXT: TEXT (UTF-8, printf escapes) as UTF-16LE.
utf16() {
  printf "$2" | iconv -f UTF-8 -t UTF-16LE >"$out/$1"
}

utf16 plain 'root=/dev/vda console=ttyAMA0 quiet'
utf16 line-feed 'quiet\nnoinitrd'
utf16 nul 'quiet\0noinitrd'
utf16 accents 'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0'
utf16 quotes 'x="a b" "c d'
utf16 long "$(head -c 1100 /dev/zero | tr '\0' a) b"
utf16 limit "$(head -c 1022 /dev/zero | tr '\0' a) b"
utf16 quoted-long "a \"$(head -c 1100 /dev/zero | tr '\0' ' ')\""
# Lone surrogates, which iconv will not write.
printf 'a\x00\x00\xd8 \x00' >"$out/high-then-blank"
printf 'a\x00\x00\xdc' >"$out/lone-low"
printf 'a\x00\x3d\xd8' >"$out/high-last"
# An odd size.
printf 'a\x00b\x00c' >"$out/odd"
