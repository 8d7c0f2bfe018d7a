#!/usr/bin/env python3
"""Makes stripped Windows programs and DLLs the same bytes on every build: MinGW-w64's strip
writes the time of the run into the PE header (TimeDateStamp) and a checksum over it. This sets
the stamp to SOURCE_DATE_EPOCH (default 315532800, 1980-01-01) and recomputes the checksum the
way the Windows image loader's tools do.

  scripts/reproducible-pe.py <file.exe|file.dll>...
"""
import os
import struct
import sys


def pe_checksum(data, checksum_offset):
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for (word,) in struct.iter_unpack("<H", padded):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    # The checksum field itself counts as zero.
    for (word,) in struct.iter_unpack("<H", data[checksum_offset:checksum_offset + 4]):
        total -= word
        if total < 0:
            total += 0xFFFF
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main():
    stamp = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = bytearray(f.read())
        if data[:2] != b"MZ":
            sys.exit(f"{path} is not a Windows program")
        header = struct.unpack_from("<I", data, 0x3C)[0]
        if data[header:header + 4] != b"PE\0\0":
            sys.exit(f"{path} has no PE header")
        struct.pack_into("<I", data, header + 8, stamp & 0xFFFFFFFF)
        checksum_offset = header + 24 + 64
        struct.pack_into("<I", data, checksum_offset, 0)
        struct.pack_into("<I", data, checksum_offset, pe_checksum(bytes(data), checksum_offset))
        with open(path, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
