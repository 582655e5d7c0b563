#!/usr/bin/env python3
"""Writes starting inputs for slip_command_fuzz and sim_loader_fuzz into corpus/slip and corpus/sim."""
import os
import struct
import sys


def slip(packet):
    out = b"\xc0"
    for c in packet:
        out += b"\xdb\xdc" if c == 0xC0 else b"\xdb\xdd" if c == 0xDB else bytes([c])
    return out + b"\xc0"


def words(*values):
    return b"".join(struct.pack("<I", v) for v in values)


def response(op, value, data):
    return bytes([1, op]) + struct.pack("<HI", len(data), value) + data


# Host side: mode byte, number of chunk lengths, the lengths, then what the chip sends.
SLIP = {
    "sync": bytes([0, 0]) + b"".join(slip(response(8, 0x20120707, b"\0\0")) for _ in range(8)),
    "read_reg": bytes([1, 2, 5, 3]) + slip(response(0x0A, 0x1234, b"\0\0")) * 4,
    "refused": bytes([1, 0]) + slip(response(0, 0, b"\x01\x05")) + slip(response(0x0A, 0, b"\0\0")),
    "status": bytes([3, 1, 7]) + slip(response(0x0A, 0, b"\x01\x06")) + slip(response(0x0A, 0, bytes(20))),
    "panic": bytes([0x80, 3, 1, 0, 9]) + slip(b"\x01\xdb\xc0")
    + b"Guru Meditation Error: Core 0 panic'ed (LoadProhibited). Exception\r\n",
    "fatal": bytes([0xC0, 0]) + b"Fatal exception (28): LoadProhibited epc1=0x4000\r\n",
    "long_frame": bytes([0x80, 0]) + b"\xc0" + b"\x41" * 70000,
}

# Device side: chip byte, set-up byte, then actions (see sim_loader_fuzz.cpp).
OPS = [0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x10, 0x11,
       0x12, 0x13, 0x14, 0xD0, 0xD1, 0xD2, 0xD3, 0x55]


def command(op, data):
    return bytes([1, OPS.index(op), len(data)]) + data


STUB = bytes([0, 0x01])
PARAMS = command(0x0B, words(0, 0x100000, 0x10000, 0x1000, 0x100, 0xFFFF))
SIM = {
    "stub_session": STUB + PARAMS + command(0x0D, words(0, 0))
    + bytes([2, 1]) + struct.pack("<H", 5000) + bytes([15]) + b"abcdefgh" + bytes([0])
    + bytes([4, 1, 0x40, 0, 7, 4, 1]) + command(0x13, words(0x1000, 5000, 0, 0))
    + command(0xD1, words(0x2000, 0x1000)) + command(0xD0, b"") + bytes([3, 64]),
    "rom_session": bytes([1, 0]) + bytes([9, 3, 10]) + command(0x0A, words(0x40001000))
    + command(0x09, words(0x3FF00000, 1, 0xFFFFFFFF, 0)) + command(0x05, words(64, 1, 64, 0x3FFE0000))
    + command(0x02, words(0x1000, 1, 0x1000, 0)) + command(0x13, words(0, 0x1000, 0, 0))
    + command(0x0F, words(460800, 0)) + bytes([6, 4, 3, 100]),
    "resets": bytes([2, 0x02]) + bytes([5, 1, 8, 10, 5, 0, 3, 100, 9, 3, 50, 5, 2, 8, 4, 5, 0, 3, 100]),
    "raw": bytes([3, 0x80]) + bytes([0, 10]) + b"\xc0\x00\x08\x24\x00\x00\x00\x00\x00\xdb" + bytes([3, 10]),
}

root = sys.argv[1] if len(sys.argv) > 1 else "corpus"
for folder, seeds in (("slip", SLIP), ("sim", SIM)):
    os.makedirs(os.path.join(root, folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(root, folder, name), "wb") as f:
            f.write(data)
