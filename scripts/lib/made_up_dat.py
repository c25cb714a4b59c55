"""A made-up dump database for the benchmarks, in the Logiqx XML format.

    python3 scripts/lib/made_up_dat.py GAME ENTRIES > gba.dat

ENTRIES - 1 made-up entries of the sizes ROM chips come in (powers of two
from 256 KiB to 32 MiB, and 3, 6, 12 and 24 MiB) with made-up digests, then
one for GAME, whose bytes a dump of the benchmark's cartridge starts with.
The same seed every time, so every run reads the same file.
"""
import hashlib
import random
import sys
import zlib

game = open(sys.argv[1], "rb").read()
entries = int(sys.argv[2])
rng = random.Random(25)
sizes = [1 << n for n in range(18, 26)] + [3 << 20, 6 << 20, 12 << 20, 24 << 20]
out = sys.stdout
out.write('<?xml version="1.0"?>\n<datafile>\n  <header><name>Made up</name></header>\n')
for i in range(entries - 1):
    size = rng.choice(sizes)
    crc = "%08x" % rng.getrandbits(32)
    sha1 = "%040x" % rng.getrandbits(160)
    out.write(f'  <game name="Made Up {i:06d} (World)">\n    <rom name="Made Up {i:06d} (World).gba" '
              f'size="{size}" crc="{crc}" sha1="{sha1}"/>\n  </game>\n')
crc = "%08x" % (zlib.crc32(game) & 0xFFFFFFFF)
out.write(f'  <game name="The Game (World)">\n    <rom name="The Game (World).gba" size="{len(game)}" '
          f'crc="{crc}" sha1="{hashlib.sha1(game).hexdigest()}"/>\n  </game>\n')
out.write('</datafile>\n')
