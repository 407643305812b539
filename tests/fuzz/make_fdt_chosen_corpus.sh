#!/bin/bash
# Writes seed inputs for fdt_chosen_fuzz into DIR: each is a flag byte (bit 0:
# the tree's size is passed) followed by a device tree compiled here with dtc.
#
#   tests/fuzz/make_fdt_chosen_corpus.sh DIR
#   build/fuzz/fdt_chosen_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"

# seed NAME: the .dts on stdin, compiled behind each flag byte.
seed() {
  local name=$1 dtb
  dtb=$(mktemp)
  dtc -q -I dts -O dtb -o "$dtb" -
  for flag in 0 1; do
    { printf "\\x0$flag"; cat "$dtb"; } >"$out/$name-$flag"
  done
  rm -f "$dtb"
}

# A bare root.
seed bare <<'EOF'
/dts-v1/;
/ { };
EOF

# Reserve entries, a memory node, and a /chosen with properties the stub
# writes and one it leaves.
seed rich <<'EOF'
/dts-v1/;
/memreserve/ 0x1000 0x1000;
/memreserve/ 0x40000000 0x100000;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	chosen {
		bootargs = "old";
		stdout-path = "/pl011@9000000";
		quarn,uefi-mmap-size = <1>;
	};
	memory@40000000 {
		device_type = "memory";
		reg = <0x40000000 0x8000000>;
	};
};
EOF
