#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. The seeds are committed; this
script records how they were made and can make them again."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def w(*values):
    return b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in values)


def text_words(text):
    data = text.encode() + b"\0"
    data += b"\0" * (-len(data) % 4)
    return len(data) // 4, data


def save(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# parse_number: one argument each.
for i, text in enumerate(["0", "0x100", "0X100", "16k", "0x10K", "2KB", "1.5m", "-1", "0xFFFFFFFF",
                          "4294967296", " +12", "-0x5", "99999999999999999999999", "", "k", "0x", "0xg",
                          "\t-4294967295M", "0x7fffffffm"]):
    save("parse_number", "seed-%02d" % i, text.encode())

# command_line: arguments after the program name, separated by zero bytes.
for i, args in enumerate([["fr", "out.bin", "0x100", "16k"], ["fw", "in.bin"], ["fa", "in.bin"], ["fe"],
                          ["fe", "x", "1", "2"], ["sr", "out.bin", "4k", "1m"], ["sw", "in.bin", "0", "-5"],
                          ["game.gba"], ["Rtc"], ["rtc", "my.gba", "extra"], ["game.gba", "5"], ["fr"],
                          ["fr", "root"], ["big.gba"], ["fr", "out.bin", "0", "-2"], ["sw", "empty.bin"],
                          ["fa", "in.bin", "-7", "0x10"], [],
                          # options, wherever they stand
                          ["fr", "out.bin", "--bogus", "--json"], ["--bogus", "--help"], ["GAME.GBA", "--erase"],
                          ["fr", "--", "--x"], ["fw", "in.bin", "--no-verify", "0", "16"],
                          ["--timeout", "5", "game.gba"], ["fr", "-", "--json"], ["info", "GAME.GBA"],
                          ["--root=.", "--read-only", "rtc"]]):
    save("command_line", "seed-%02d" % i, b"\0".join(a.encode() for a in args))

# host_service: the words the cable delivers. Each request is fetched after
# a REG_STATUS read; every receive_word takes one word.
PRINT, OPEN, CLOSE, READ, WRITE, SEEK, EXIT, IDLE = (0xF0F0F000, 0xF0F0F001, 0xF0F0F002, 0xF0F0F003,
                                                    0xF0F0F004, 0xF0F0F005, 0xF0F0F006, 0x5555AAAA)
count, name = text_words("dir/file.txt")
hello = b"hello\0\0\0"
session = (w(0, PRINT, 2) + b"Hi!\n\0\0\0\0"
           + w(0, OPEN, count) + name + w(0x602)
           + w(0, WRITE, 3, 5) + hello
           + w(0, SEEK, 3, -4, 2)
           + w(0, READ, 3, 10)
           + w(0, CLOSE, 3)
           + w(0, IDLE) + w(0, 0x12345678))
save("host_service", "session", session)
save("host_service", "polls", w(4, 4, 4, 0, PRINT, 1) + b"ok\n\0")
save("host_service", "huge-print", w(0, PRINT, 0xFFFFFFFF) + b"x" * 300)
save("host_service", "long-name", w(0, OPEN, 80) + b"a" * 320 + w(0x200))
save("host_service", "huge-write", w(0, WRITE, 1, 0xFFFFFFFD) + b"y" * 64)
save("host_service", "console-read", w(0, READ, 0, 0xFFFFFFFF, 0, READ, 7, 16))
save("host_service", "exit", w(0, OPEN, count) + name + w(0x602) + w(0, WRITE, 3, 5) + hello
     + w(0, CLOSE, 1) + w(0, EXIT, 0x107))
save("host_service", "append", w(0, OPEN, count) + name + w(0x302) + w(0, WRITE, 3, 8) + b"abcdefgh"
     + w(0, OPEN, count) + name + w(0x101) + w(0, READ, 4, 8) + w(0, SEEK, 4, 0, 9))

# cartridge_run: the first byte picks the command line (see the target), the
# rest is what the cable delivers.
MARK, PATTERN = 0x12345678, 0xFEDCBA98
FR, FR_PART, FW, FW_PART, FA, FE, SR, SR_PART, SW, SW_PART, PGM, RTC = range(12)


def resident(backup_type, rom_size, erase, variant=0):
    # the mark twice, registers 3 to 6, the cart variant, the mark's write reply
    return w(MARK, MARK, backup_type, 2, rom_size, erase, variant, 0)


def cold(backup_type, rom_size, erase, cartridge=True, variant=0):
    # REG_LOADER, the REG_BOOT write's reply, one miss of the pattern and its
    # stale word, the pattern read back, the clear's reply, ready, REG_LOADER
    boot = w(0, 0, 0x1111, 0xAAAA, PATTERN, 0, 3, 0)
    if not cartridge:
        return boot + w(variant)
    return boot + w(backup_type, 2, rom_size, erase, 0, 0, 0, 0, variant, 0)


save("cartridge_run", "fr-resident", bytes([FR]) + resident(3, 0x10, 8) + bytes(range(16)))
save("cartridge_run", "fr-part", bytes([FR_PART]) + resident(3, 0x2000, 8) + bytes(4096) + bytes(4))
save("cartridge_run", "fr-cold", bytes([FR]) + cold(3, 0x10, 8) + bytes(range(16)))
save("cartridge_run", "fw", bytes([FW]) + resident(3, 0x10, 8))
save("cartridge_run", "fw-part", bytes([FW_PART]) + resident(3, 0x4000, 8))
save("cartridge_run", "fa", bytes([FA]) + resident(3, 0x10000, 0x2000) + w(0xFF00))
save("cartridge_run", "fe", bytes([FE]) + resident(3, 0x10, 8) + w(0, 0))
save("cartridge_run", "sr-eeprom", bytes([SR]) + resident(4, 0x10, 8) + bytes(0x200))
save("cartridge_run", "sr-part", bytes([SR_PART]) + resident(3, 0x10, 8) + bytes(0x1000))
save("cartridge_run", "sw-eeprom", bytes([SW]) + resident(4, 0x10, 8) + w(0))
save("cartridge_run", "sw-part", bytes([SW_PART]) + resident(6, 0x10, 8) + w(0))
save("cartridge_run", "pgm", bytes([PGM]) + cold(0, 0, 0, cartridge=False) + w(0, PRINT, 1) + b"hi\n\0")
save("cartridge_run", "rtc-resident", bytes([RTC]) + w(MARK, MARK, 0, 0, 0, 0, 0) + w(0, IDLE))

# sim_frames: the first byte picks the longest W payload (odd: 65535 words).
frames = b"O\0P\0\x08\0\x22\0O\2P\2\x08\0\x22\0W\0\2\0\0\0\3\1R\1\4\0\0\0"
save("sim_frames", "run-start", b"\1" + frames)
save("sim_frames", "small-limit", b"\4" + b"W\2\5\0\0\0abcde" + b"R\1\4\0\0\0")
save("sim_frames", "partial", b"\1" + b"W\0\xff\xff\0\0" + b"x" * 10)
save("sim_frames", "bad-type", b"\1" + b"O\1X")

# trace_reader: a trace file as --replay reads it.
HEADER = b'wrenlo-trace format=1 version="0.1.0" backend="virtual cable" data=full command="wrenlo" "fr" "d.bin" "0" "4"\n'
SETUP = b"".join(b"open t=%d took=1 pipe=%d\nprepare t=%d took=1 pipe=%d code=0x220008\n" % (2 * i, p, 2 * i + 1, p)
                 for i, p in enumerate([0, 2, 1], 1))
SETUP = b"find t=1 took=1 result=found\n" + SETUP
save("trace_reader", "full", HEADER + SETUP +
     b"write t=8 took=1 pipe=0 asked=2 moved=2 result=ok data=0301\n"
     b"read t=9 took=1 pipe=1 asked=4 moved=4 result=ok data=78563412\n"
     b"write t=10 took=1 pipe=0 asked=3 moved=3 result=ok data=010200\n"
     b"read t=11 took=1 pipe=1 asked=8 moved=3 result=short data=010203\n"
     b"end t=12 status=255 failure=link_failed\n")
save("trace_reader", "cut", HEADER + SETUP +
     b"write t=8 took=1 pipe=2 asked=4 moved=-1 result=failed data=01020304\n"
     b"read t=9 took=1 pipe=1 asked=4 moved=-1 result=failed data=\n")
save("trace_reader", "summary", HEADER.replace(b"data=full", b"data=summary") + SETUP +
     b"read t=9 took=1 pipe=1 asked=4096 moved=4096 result=ok head=00 tail=00 crc32=00000000\n")
