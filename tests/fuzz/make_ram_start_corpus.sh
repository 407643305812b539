#!/bin/bash
# Writes seed inputs for ram_start_fuzz into DIR: each is a 4-byte
# little-endian guess followed by a device tree compiled here with dtc (or a
# tag list).
#
#   tests/fuzz/make_ram_start_corpus.sh DIR
#   build-fuzz-ram/ram_start_fuzz -max_total_time=120 -timeout=5 DIR
. "$(dirname "$0")/seed_preamble.sh"

# seed NAME GUESS_BYTES: the .dts on stdin, compiled behind the guess.
seed() {
  local name=$1 guess=$2
  {
    printf "$guess"
    dtc -q -I dts -O dtb -o - -
  } >"$out/$name"
}

# A QEMU virt-like tree: two cells each, the guess inside RAM.
seed virt '\x00\x00\x00\x40' <<'EOF'
/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <2>;
	model = "virt";
	chosen { bootargs = "console=ttyAMA0"; };
	memory@40000000 {
		device_type = "memory";
		reg = <0x0 0x40000000 0x0 0x8000000>;
	};
};
EOF

# One cell each, two memory nodes, the guess in neither.
seed two-nodes '\x00\x00\x00\x08' <<'EOF'
/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	memory@80000000 {
		device_type = "memory";
		reg = <0x80000000 0x10000000>;
	};
	memory@60100000 {
		device_type = "memory";
		reg = <0x60100000 0x10000000 0x0 0x0>;
	};
};
EOF

# Usable memory beside reg, a region at 4 GiB, and a nested memory node.
seed usable '\x00\x00\x00\x88' <<'EOF'
/dts-v1/;
/ {
	#address-cells = <2>;
	#size-cells = <1>;
	cpus {
		#address-cells = <1>;
		#size-cells = <0>;
		cpu@0 { device_type = "cpu"; reg = <0>; };
	};
	memory@80000000 {
		device_type = "memory";
		quarn,usable-memory = <0x0 0x80000000 0x8000000>;
		reg = <0x0 0x80000000 0x40000000 0x1 0x0 0x40000000>;
	};
	soc {
		memory@c0000000 {
			device_type = "memory";
			reg = <0x0 0xc0000000 0x1000000>;
		};
	};
};
EOF

# A 64-bit size reaching past 4 GiB, and a short usable-memory.
seed wide-size '\x00\x00\x00\xf8' <<'EOF'
/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <2>;
	memory@80000000 {
		device_type = "memory";
		reg = <0x80000000 0x1 0x0>;
	};
	memory@ffe00000 {
		device_type = "memory";
		quarn,usable-memory = <0xffe00000>;
		reg = <0xffe00000 0x0 0x200000>;
	};
};
EOF

# Little-endian words, as a tag list is laid out.
le32() {
  local w
  for w in "$@"; do
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((w & 255)) $((w >> 8 & 255)) \
      $((w >> 16 & 255)) $((w >> 24 & 255)))"
  done
}

# A tag list as other boards pass it: ATAG_CORE, ATAG_MEM (256 MiB at 0),
# ATAG_NONE.
{
  le32 0
  le32 5 0x54410001 0 4096 0
  le32 4 0x54410002 0x10000000 0
  le32 0 0
} >"$out/tag-list"
