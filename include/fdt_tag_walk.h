// A guard against device trees that would make libfdt's walks spin.
//
// libfdt's node and property walks take each step from fdt_next_tag and
// trust it to advance.  A property whose length field is -12 (or -16 in a
// tree of version 2 or 3, which pads values of 8 bytes or more) makes that
// step 0 bytes long, and every walk that reaches it spins for ever.  All
// those walks follow the one chain of tags from offset 0 up to the first
// FDT_END, so one walk over that chain with libfdt's own step finds such a
// property before anything else walks the tree.  The walk ends: offsets only
// grow, and libfdt refuses an offset past the tree's end.
//
// Uses no data, so it can run before the image's GOT is fixed up.
#ifndef INCLUDE_FDT_TAG_WALK_H
#define INCLUDE_FDT_TAG_WALK_H

#include <stdint.h>

#include "libfdt_api.h"

// Whether every step of the tree's tag walk moves forward.
inline bool fdt_tags_move_forward(const void* fdt) {
  constexpr uint32_t end_tag = 9;  // FDT_END, also libfdt's answer for a tag it cannot read
  int offset = 0;
  for (;;) {
    int next = 0;
    if (fdt_next_tag(fdt, offset, &next) == end_tag) return true;
    if (next <= offset) return false;
    offset = next;
  }
}

#endif
