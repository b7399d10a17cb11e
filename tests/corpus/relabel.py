#!/usr/bin/env python3
"""Relabels an ELF32 little-endian file (gcc -m32 output) as a file of the
octet-addressed DSP variant, machine 14: e_machine becomes the DSP's and
e_flags names the machine (bits 0-7) and ELF writer version 2 (bits 8-15).

Nothing else changes.  The variant is octet-addressed and little-endian in
both memories, as i386 is, so section addresses, symbol values and the DWARF
that gcc wrote (line table, variable locations, aranges) already count the
DSP's address units: no figure has to be converted, and the unrelabelled
copy stays a faithful oracle for nm and readelf.

usage: relabel.py IN OUT    (IN may be an ELF file or an ar archive of them)
"""
import struct
import sys

EM_DSP = 0xDB
E_FLAGS = 0x200 | 14  # writer version 2, machine 14


def relabel_elf(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise ValueError("not an ELF32 little-endian file")
    out = bytearray(data)
    struct.pack_into("<H", out, 18, EM_DSP)   # e_machine
    struct.pack_into("<I", out, 36, E_FLAGS)  # e_flags
    return bytes(out)


def relabel_archive(data):
    """Each ELF member relabelled in place: member sizes do not change, so
    the headers and the symbol index stay valid."""
    out = bytearray(data)
    at = 8
    while at + 60 <= len(out):
        name = out[at:at + 16].decode("ascii").rstrip()
        size = int(out[at + 48:at + 58].decode("ascii"))
        body = at + 60
        if out[body:body + 4] == b"\x7fELF":
            out[body:body + size] = relabel_elf(bytes(out[body:body + size]))
        elif not name.startswith("/"):
            raise ValueError(f"member {name} is not an ELF file")
        at = body + size + (size & 1)
    return bytes(out)


def main():
    src, dst = sys.argv[1:3]
    with open(src, "rb") as f:
        data = f.read()
    data = relabel_archive(data) if data[:8] == b"!<arch>\n" else relabel_elf(data)
    with open(dst, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
