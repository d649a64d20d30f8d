#!/usr/bin/env python3
"""jack_registry.py on registries of its own: the places of dead servers are freed (of one
server alone when named), those of live ones stay, and a file that is not a registry laid out
as JACK 2 lays it out is left as it is."""
import os
import struct
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import jack_registry as reg  # noqa: E402

# The whole segment as jackd makes it: the header, then 256 segment entries of 268 bytes.
SIZE = reg.HEADER_BYTES + 256 * 268


def registry(places):
    data = bytearray(SIZE)
    struct.pack_into("<IHxxiiii", data, 0, reg.MAGIC, 0, 1, SIZE, reg.HEADER_BYTES, 268)
    for i, (pid, name) in places.items():
        at = reg.SERVERS_AT + i * reg.SERVER_BYTES
        struct.pack_into("<i", data, at, pid)
        data[at + 4:at + 4 + len(name)] = name.encode()
    return bytes(data)


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


def run(path, *args):
    return subprocess.run([sys.executable, os.path.join(os.path.dirname(reg.__file__), "jack_registry.py"),
                           "--registry", path, *args], capture_output=True, text=True)


failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(f"{what}: {detail}")


with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "jack-shm-registry")
    live, gone = os.getpid(), dead_pid()
    places = {0: (live, "jack-0:kivel-studio-test-1:"), 2: (gone, "jack-0:kivel-studio-test-2:"),
              5: (gone, "jack-0:other:"), 7: (live, "jack-1000:default:")}
    with open(path, "wb") as f:
        f.write(registry(places))

    freed = run(path, "clear", "kivel-studio-test-2")
    check("a named server's place", freed.returncode == 0 and freed.stdout.count("freed") == 1, freed.stdout + freed.stderr)
    left = sorted((pid, name) for pid, _, name in reg.listing(path))
    check("the named dead server alone goes", left == sorted([places[0], places[5], places[7]]), str(left))

    freed = run(path, "clear")
    left = sorted((pid, name) for pid, _, name in reg.listing(path))
    check("every dead server goes, the live ones stay", freed.returncode == 0 and left == sorted([places[0], places[7]]),
          f"{left} {freed.stderr}")
    with open(path, "rb") as f:
        after = f.read()
    check("nothing but the places changes", after == registry({0: places[0], 7: places[7]}))

    # Another layout (an older JACK, a foreign file): refused, untouched.
    for what, data in (("another magic", b"\0" * SIZE), ("a short file", registry(places)[:100])):
        with open(path, "wb") as f:
            f.write(data)
        refused = run(path, "clear")
        with open(path, "rb") as f:
            kept = f.read() == data
        check(what, refused.returncode == 1 and refused.stderr.startswith("jack_registry: ") and kept,
              f"status {refused.returncode}: {refused.stderr}")

    check("no registry: nothing to free", run(os.path.join(folder, "none"), "clear").returncode == 0)

for f in failures:
    print(f"FAIL {f}")
print("ok" if not failures else f"{len(failures)} failed")
sys.exit(1 if failures else 0)
