#!/bin/bash
# Writes seed inputs for tpm_event_log_fuzz into DIR: each is a flag byte,
# the last entry's offset, the final-events table's offset and the memory
# holding the log (and the table behind it).
#
#   tests/fuzz/make_tpm_event_log_corpus.sh DIR
#   build/fuzz/tpm_event_log_fuzz -max_total_time=60 DIR
. "$(dirname "$0")/seed_preamble.sh"

python3 - "$out" <<'PY'
import os, struct, sys

out = sys.argv[1]
SHA1, SHA256 = (4, 20), (11, 32)

def pcr_event(pcr, kind, data):
    return struct.pack("<II", pcr, kind) + b"\x5a" * 20 + struct.pack("<I", len(data)) + data

def spec_id(algorithms):
    event = b"Spec ID Event03\0" + struct.pack("<IBBBBI", 0, 0, 2, 0, 2, len(algorithms))
    event += b"".join(struct.pack("<HH", a, s) for a, s in algorithms) + b"\0"
    return struct.pack("<II", 0, 3) + b"\0" * 20 + struct.pack("<I", len(event)) + event

def pcr_event2(pcr, kind, digests, data):
    body = struct.pack("<III", pcr, kind, len(digests))
    body += b"".join(struct.pack("<H", a) + bytes([a]) * s for a, s in digests)
    return body + struct.pack("<I", len(data)) + data

def seed(name, flags, entries, final=None):
    memory = b"".join(entries)
    last = len(memory) - len(entries[-1])
    table = len(memory)
    if final is not None:
        memory += struct.pack("<QQ", 1, len(final)) + b"".join(final)
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([flags]) + struct.pack("<II", last, table) + memory)

agile = [spec_id([SHA1, SHA256]), pcr_event2(0, 8, [SHA1, SHA256], b"firmware"),
         pcr_event2(4, 0x80000003, [SHA1, SHA256], b"\x01" * 10)]
final = [pcr_event2(1, 1, [SHA1, SHA256], b"x" * 10), pcr_event2(1, 1, [SHA256, SHA1], b"")]
seed("agile", 0, agile)
seed("agile-final", 4, agile, final)
seed("agile-empty-final", 6, agile, final)
seed("spec-id-only", 4, agile[:1], final)
seed("sha256-only", 4, [spec_id([SHA256]), pcr_event2(0, 1, [SHA256], b"ab")],
     [pcr_event2(2, 1, [SHA256], b"c")])
seed("tcg-1-2", 1, [pcr_event(0, 8, b"\0" * 68), pcr_event(7, 0x80000001, b"\xe0" * 16)])
seed("tcg-1-2-truncated", 9, [pcr_event(0, 8, b"\0" * 68), pcr_event(7, 1, b"")])
PY
