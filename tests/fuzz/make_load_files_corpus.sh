#!/bin/bash
# Writes seed inputs for load_files_fuzz into DIR: one control byte (bit 0
# reads the first file in pieces, 1 makes it short of its size, 2 makes its
# reads over-report, 3 fails the second page allocation, 4 drops the soft
# limit) and then UTF-16LE load options naming the fake volume's files.
#
#   tests/fuzz/make_load_files_corpus.sh DIR
#   build-fuzz/load_files_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"

n=0
# seed CONTROL TEXT: the control byte (octal escape), then TEXT (UTF-8,
# printf escapes) as UTF-16LE.
seed() {
  n=$((n + 1))
  { printf "$1"; printf "$2" | iconv -f UTF-8 -t UTF-16LE; } >"$out/seed-$n"
}

seed '\000' 'console=ttyAMA0 dtb=a'
seed '\000' 'dtb=a dtb=b.dtb dtb=/dtbs/big.dtb'
seed '\001' 'dtb=\\\\a dtb=//b.dtb\ndtb=empty'
seed '\002' 'xdtb=a'
seed '\004' '"dtb=b.dtb" dtb=a'
seed '\010' 'dtb=a dtb=dtbs\\big.dtb'
seed '\020' 'dtb=a\0dtb=b.dtb'
seed '\000' 'dtb=bad dtb=noinfo dtb=huge dtb=past'
seed '\000' 'dtb=empty dtb=missing'
seed '\000' 'dtb=a dtb=/dtbs'
seed '\000' 'dtb=///'
seed '\000' 'dtb= dtb=a'
seed '\000' "dtb=$(head -c 300 /dev/zero | tr '\0' x)dtb=a"
# An odd size: the last byte is no unit.
{ printf '\000'; printf 'dtb=a' | iconv -f UTF-8 -t UTF-16LE; printf 'x'; } >"$out/odd"
