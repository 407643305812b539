#!/usr/bin/python3
"""Secure Boot for the edk2 boot cases: a throwaway key made at test time,
the image signed with it, and a copy of edk2's variable store with that
key enrolled as PK, KEK and db, so the firmware starts in user mode with
Secure Boot on.  Nothing here is kept: the key lives in the work directory
of one run.

    secure_boot_keys.py prepare --image IMG --work DIR
        Writes DIR/signed.img and DIR/secure-boot.vars.fd and prints
        their paths.

The variable store is written the way edk2 formats an empty one on its
first boot (a firmware volume holding the authenticated variable store,
then the fault-tolerant-write working block and its spare), with the
enrolled variables in it.  Debian's AAVMF32_VARS.fd is all zeros and gets
formatted by the firmware, so it cannot simply be extended.
"""

import argparse
import os
import struct
import subprocess
import sys
import uuid

OPENSSL = "openssl"
SBSIGN = "sbsign"

STORE_FILE_SIZE = 64 << 20     # the size of the pflash drive QEMU's virt expects
FV_SIZE = 0xC0000              # variable store, working block, spare
STORE_SIZE = 0x40000           # the variable store's part of the volume

# EFI_FIRMWARE_VOLUME_HEADER of the NV store as edk2 writes it:
# gEfiSystemNvDataFvGuid, 0xc0000 bytes, checksum included, and the block
# map edk2 writes there (0x100 blocks of 0x40000).
FV_HEADER = bytes.fromhex(
    "00000000000000000000000000000000" "8d2bf1ff96768b4ca9852747075b4f50"
    "00000c0000000000" "5f465648" "360e0000" "4800" "f8f8" "0000" "00" "02"
    "0001000000000400" "0000000000000000")
# VARIABLE_STORE_HEADER: gEfiAuthenticatedVariableGuid, size, formatted, healthy.
STORE_HEADER = uuid.UUID("aaf32c78-947b-439a-a180-2e144ec37792").bytes_le + \
    struct.pack("<IBBHI", STORE_SIZE - len(FV_HEADER), 0x5A, 0xFE, 0, 0)
# EFI_FAULT_TOLERANT_WORKING_BLOCK_HEADER at the end of the store, with its CRC.
WORKING_BLOCK_HEADER = bytes.fromhex(
    "2b29589e687c7d49a0ce6500fd9f1b95" "5be7c686" "feffffff" "e0ff030000000000")

VARIABLE_START_ID = 0x55AA
VARIABLE_ADDED = 0x3F
NV_BS_RT_TIME_AUTH = 0x27      # NON_VOLATILE | BOOTSERVICE | RUNTIME | TIME_BASED_AUTHENTICATED_WRITE
NV_BS = 0x03

EFI_GLOBAL_VARIABLE = uuid.UUID("8be4df61-93ca-11d2-aa0d-00e098032b8c")
EFI_IMAGE_SECURITY_DATABASE = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
CUSTOM_MODE_ENABLE = uuid.UUID("c076ec0c-7028-4399-a072-71ee5c448b9f")
EFI_CERT_X509 = uuid.UUID("a5c059a1-94e4-4aa7-87b5-ab155c2bf072")
KEY_OWNER = uuid.UUID("4b84f24e-5d61-4b6e-9a5c-51b7a4a63a9e")  # ours, any value will do


def variable(name, guid, attributes, data):
    """One AUTHENTICATED_VARIABLE_HEADER with its name and data, padded to
    the next header's 4-byte alignment (names and data are not aligned on
    this target)."""
    name = (name + "\0").encode("utf-16-le")
    header = struct.pack("<HBBIQ16sIII16s", VARIABLE_START_ID, VARIABLE_ADDED, 0, attributes, 0,
                         bytes(16), 0, len(name), len(data), guid.bytes_le)
    record = header + name + data
    return record + b"\xff" * (-len(record) % 4)


def x509_signature_list(certificate):
    """An EFI_SIGNATURE_LIST holding one X.509 certificate (DER)."""
    entry = KEY_OWNER.bytes_le + certificate
    return EFI_CERT_X509.bytes_le + struct.pack("<III", 28 + len(entry), 0, len(entry)) + entry


def variable_store(certificate):
    """The pflash image of a variable store with the certificate enrolled
    as the platform key, the key-exchange key and the only db entry."""
    keys = x509_signature_list(certificate)
    variables = (variable("CustomMode", CUSTOM_MODE_ENABLE, NV_BS, b"\0")
                 + variable("PK", EFI_GLOBAL_VARIABLE, NV_BS_RT_TIME_AUTH, keys)
                 + variable("KEK", EFI_GLOBAL_VARIABLE, NV_BS_RT_TIME_AUTH, keys)
                 + variable("db", EFI_IMAGE_SECURITY_DATABASE, NV_BS_RT_TIME_AUTH, keys))
    store = FV_HEADER + STORE_HEADER + variables
    if len(store) > STORE_SIZE:
        sys.exit("error: enrolled keys do not fit the variable store")
    store += b"\xff" * (STORE_SIZE - len(store))
    volume = store + WORKING_BLOCK_HEADER + b"\xff" * (FV_SIZE - STORE_SIZE - len(WORKING_BLOCK_HEADER))
    return volume + bytes(STORE_FILE_SIZE - FV_SIZE)


def prepare(image, work):
    """Signs the image with a new key and writes the store that trusts it.
    Returns (signed image, variable store)."""
    os.makedirs(work, exist_ok=True)
    key, pem, der = (os.path.join(work, name) for name in ("db.key", "db.pem", "db.der"))
    subprocess.run([OPENSSL, "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256",
                    "-days", "1", "-subj", "/CN=Quarn boot test throwaway key/",
                    "-keyout", key, "-out", pem], check=True, capture_output=True)
    subprocess.run([OPENSSL, "x509", "-in", pem, "-outform", "DER", "-out", der],
                   check=True, capture_output=True)
    signed = os.path.join(work, "signed.img")
    subprocess.run([SBSIGN, "--key", key, "--cert", pem, "--output", signed, image],
                   check=True, capture_output=True)
    store = os.path.join(work, "secure-boot.vars.fd")
    with open(der, "rb") as f, open(store, "wb") as out:
        out.write(variable_store(f.read()))
    return signed, store


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    prepare_parser = commands.add_parser("prepare")
    prepare_parser.add_argument("--image", required=True)
    prepare_parser.add_argument("--work", required=True)
    args = parser.parse_args()
    print("\n".join(prepare(args.image, args.work)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
