#!/bin/bash
# Writes seed command lines for options_fuzz into DIR, one per file: every
# option word, quoted values, lists and graphics items.
#
#   tests/fuzz/make_options_corpus.sh DIR
#   build-fuzz/options_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"

n=0
seed() {
  n=$((n + 1))
  printf '%s' "$1" >"$out/seed-$n"
}

seed 'root=/dev/vda console=ttyAMA0 quiet'
seed 'noinitrd efi=novamap,debug -- quiet'
seed 'efi="disable_early_pci_dma,no_disable_early_pci_dma" --=x'
seed '"quiet" x="a b" "k=v w" efi'
seed 'video=efifb:1024x768-bgr,mode=0x10,auto,list'
seed 'video=efifb:640x480-24 video=efifb:mode=010,800x600-rgb'
seed 'video="efifb:list" video=efifb: video'
seed '1-3,7 0x1fK 019 -5'
printf 'a\tb\vc\fd\re\xa0quiet \xc2\xa0noinitrd' >"$out/seed-blanks"
