"""The packages of the delta set: an old package and the new ones made from it, and the seeds.

Every file is random bytes from a fixed seed, so each run makes the same files:

  old.bin        the old package (the seed of most rows)
  changed.bin    old.bin with 5 % of its bytes replaced by others, in 100 places of equal size
                 at random byte offsets (none overlapping)
  inserted.bin   changed.bin with 1 MiB of new bytes inserted at 10 % of the file
  scattered.bin  old.bin with 1,000 4 KiB stretches replaced at random byte offsets
  unrelated.bin  other random bytes of the same size (a seed that holds nothing of the package)
  corrupted.bin  old.bin with 10 4 KiB stretches replaced at random byte offsets (a seed
                 damaged on disk)

  python3 bench/delta_packages.py DIR [SIZE_MIB]     makes them in DIR (default 512 MiB)
"""
import os
import random
import sys

MIB = 1 << 20
PIECE = 16 * MIB

# (target, seed, what the row is)
ROWS = [
    ("changed.bin", "old.bin", "5 % changed in 100 places"),
    ("inserted.bin", "old.bin", "the same with a 1 MiB insertion at 10 %"),
    ("scattered.bin", "old.bin", "1,000 scattered 4 KiB changes"),
    ("changed.bin", "unrelated.bin", "an unrelated seed"),
    ("changed.bin", "corrupted.bin", "a seed corrupted in 10 places"),
]


def random_bytes(rng, size):
    return b"".join(rng.randbytes(min(PIECE, size - at)) for at in range(0, size, PIECE))


def replaced(data, rng, count, length):
    """data with count stretches of length bytes replaced by other random bytes, at random
    offsets (any byte, not aligned to anything) that do not overlap."""
    starts = sorted(rng.sample(range(len(data) - count * length + 1), count))
    out = bytearray(data)
    for i, start in enumerate(starts):
        at = start + i * length
        out[at:at + length] = rng.randbytes(length)
    return bytes(out)


def make_packages(folder, size):
    """Writes the files into folder (those present with the right size are kept); returns
    folder."""
    names = ["old.bin", "changed.bin", "inserted.bin", "scattered.bin", "unrelated.bin",
             "corrupted.bin"]
    if all(os.path.exists(os.path.join(folder, n)) for n in names):
        return folder
    os.makedirs(folder, exist_ok=True)
    print(f"making the delta packages ({size // MIB} MiB) in {folder}...", flush=True)
    old = random_bytes(random.Random("old"), size)
    changed = replaced(old, random.Random("changed"), 100, size // 20 // 100)
    at = size // 10
    inserted = changed[:at] + random.Random("inserted").randbytes(MIB) + changed[at:]
    files = {
        "old.bin": old,
        "changed.bin": changed,
        "inserted.bin": inserted,
        "scattered.bin": replaced(old, random.Random("scattered"), 1000, 4096),
        "unrelated.bin": random_bytes(random.Random("unrelated"), size),
        "corrupted.bin": replaced(old, random.Random("corrupted"), 10, 4096),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return folder


if __name__ == "__main__":
    make_packages(sys.argv[1], int(sys.argv[2]) * MIB if len(sys.argv) > 2 else 512 * MIB)
