#!/usr/bin/env python3
"""The places of JACK servers whose processes are gone, freed from JACK's registry of servers.

JACK 2 keeps the servers of a machine in a registry of eight places, the shared-memory segment
/dev/shm/jack-shm-registry, updated under the System V semaphore 0x282929. A server that stops in
order gives its place back; one that is killed, or dies on its way out, keeps it, and jackd
reclaims a place only for a new server of the same name. Test servers are named per run, so dead
ones would fill the registry ("Too many servers already active") and every later server on the
machine would fail to start. This frees the places of servers whose process is gone, as jackd
does for a name it reuses, under the registry's own lock.

  jack_registry.py [--registry FILE] clear [SERVER]   frees the dead servers' places (only those
                                                      of server SERVER when named); one line each
  jack_registry.py [--registry FILE] list             one line per place in use: pid, alive, name

Exit status 0 (also when there is no registry), 1 with the reason on standard error when the
registry is not laid out as this knows it or its lock stays taken.
"""
import ctypes
import errno
import mmap
import os
import struct
import sys

REGISTRY = "/dev/shm/jack-shm-registry"
SEMAPHORE_KEY = 0x282929
MAGIC = 0x4A41434B  # "JACK"
MAX_SERVERS = 8
# The header: magic (u32), protocol (u16), shm type (enum), registry size, header length and
# entry length (i32 each), then the servers: a pid (i32) and a name of JACK_SERVER_NAME_SIZE + 1
# bytes, padded to four.
SERVERS_AT = 24
NAME_BYTES = 257
SERVER_BYTES = 264
HEADER_BYTES = SERVERS_AT + MAX_SERVERS * SERVER_BYTES
LOCK_SECONDS = 10


class RegistryError(Exception):
    pass


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True  # another user's process
    return True


class Lock:
    """JACK's registry lock: its semaphore, taken with SEM_UNDO as jackd takes it, so that the
    lock goes with this process whatever happens. No semaphore: no JACK program ran since boot."""

    def __init__(self):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.semid = self.libc.semget(SEMAPHORE_KEY, 0, 0)

    def _op(self, value, seconds):
        class Sembuf(ctypes.Structure):
            _fields_ = [("sem_num", ctypes.c_ushort), ("sem_op", ctypes.c_short), ("sem_flg", ctypes.c_short)]

        class Timespec(ctypes.Structure):
            _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]

        op = Sembuf(0, value, 0x1000)  # SEM_UNDO
        timeout = Timespec(seconds, 0)
        while self.libc.semtimedop(self.semid, ctypes.byref(op), 1, ctypes.byref(timeout)) != 0:
            e = ctypes.get_errno()
            if e == errno.EINTR:
                continue
            if e == errno.EAGAIN:
                raise RegistryError(f"JACK's registry lock stayed taken for {seconds} s")
            raise RegistryError(f"JACK's registry lock: {os.strerror(e)}")

    def __enter__(self):
        if self.semid >= 0:
            self._op(-1, LOCK_SECONDS)
        return self

    def __exit__(self, *_):
        if self.semid >= 0:
            self._op(1, LOCK_SECONDS)


def servers(view):
    """(place, pid, name) of every place in use."""
    for i in range(MAX_SERVERS):
        at = SERVERS_AT + i * SERVER_BYTES
        pid = struct.unpack_from("<i", view, at)[0]
        if pid != 0:
            name = bytes(view[at + 4:at + 4 + NAME_BYTES]).split(b"\0", 1)[0].decode(errors="replace")
            yield i, pid, name


def server_of(prefix):
    """The server's own name in a place's name, which jackd writes as "jack-<uid>:<server>:"."""
    parts = prefix.split(":", 1)
    return parts[1][:-1] if len(parts) == 2 and parts[1].endswith(":") else prefix


def open_registry(path):
    try:
        fd = os.open(path, os.O_RDWR | os.O_NOFOLLOW)
    except FileNotFoundError:
        return None
    try:
        if os.fstat(fd).st_size < HEADER_BYTES:
            raise RegistryError(f"{path} is too short for JACK's registry")
        view = mmap.mmap(fd, HEADER_BYTES)
    finally:
        os.close(fd)
    magic = struct.unpack_from("<I", view, 0)[0]
    header = struct.unpack_from("<i", view, 16)[0]
    if magic != MAGIC or header != HEADER_BYTES:
        view.close()
        raise RegistryError(f"{path} is not a JACK 2 registry this knows (magic {magic:#x}, header {header} bytes)")
    return view


def clear(path=REGISTRY, server=None):
    """Frees the places of dead servers (of `server` alone when given); the (pid, name) freed."""
    view = open_registry(path)
    if view is None:
        return []
    freed = []
    try:
        with Lock():
            for i, pid, name in servers(view):
                if (server is None or server_of(name) == server) and not alive(pid):
                    at = SERVERS_AT + i * SERVER_BYTES
                    view[at:at + SERVER_BYTES] = bytes(SERVER_BYTES)
                    freed.append((pid, name))
            view.flush()
    finally:
        view.close()
    return freed


def listing(path=REGISTRY):
    view = open_registry(path)
    if view is None:
        return []
    try:
        return [(pid, alive(pid), name) for _, pid, name in servers(view)]
    finally:
        view.close()


def main(args):
    path = REGISTRY
    if args[:1] == ["--registry"] and len(args) >= 2:
        path, args = args[1], args[2:]
    try:
        if args[:1] == ["clear"] and len(args) <= 2:
            for pid, name in clear(path, args[1] if len(args) == 2 else None):
                print(f"freed the place of {name} (pid {pid}, gone)")
            return 0
        if args == ["list"]:
            for pid, up, name in listing(path):
                print(f"{pid} {'alive' if up else 'gone'} {name}")
            return 0
    except (RegistryError, OSError) as e:
        print(f"jack_registry: {e}", file=sys.stderr)
        return 1
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
