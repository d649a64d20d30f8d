#!/usr/bin/env python3
"""Kivel Synth in Debian's Qtractor, as a DAW user has it.

The test writes a session (a MIDI track whose clip holds a chord, Kivel Synth from ~/.clap on the
track, automation curves on its Output gain and Width), and runs Qtractor on it under an X server,
a JACK server with the dummy driver and a stand-in for the ALSA sequencer, all of the test's own,
in a home folder of its own. Qtractor plays (transport through jack_transport), the master is
recorded with jack_rec, a sound is applied to the live synth through kivel_mcp while the chord
holds, the editor is opened from the track's plug-in list and closed as a window manager closes
it, the session is saved (Qtractor's SIGUSR1) and Qtractor quits (SIGTERM); then the saved session,
now holding Kivel's own state, is opened again, saved, played and quit once more.

  qtractor_session_test.py <alsa stand-in .so> <kivel_daw_shell.clap> <kivel_mcp> <close_window> <work folder>

Exit status 77 (skip) when Qtractor, jackd, Xvfb or their tools are missing, unless CI=true.
"""
import array
import base64
import ctypes
import json
import math
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from xml.etree import ElementTree

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "kivel-test-support", "scripts"))
import jack_registry  # noqa: E402

RATE = 48000
TEMPO = 120.0
CHORD = (48, 55, 60, 64)
# The chord starts after Qtractor has settled into playing: it starts, stops and starts again
# when JACK's transport starts, and a note that began before the last start is not sent again.
CHORD_START = 2.0
CLIP_SECONDS = 60
# The Output gain curve (in 7-bit steps of 48/127 dB): about -6 dB, so that the chord stays under
# full scale, then about -18 dB from 4.5 s to 6.5 s. A Linear curve that keeps moving by a step
# over each level: Qtractor hands a curve's value to a CLAP plug-in from its GUI thread, on the
# event list its audio thread empties after each block, so a value handed over while a block runs
# is lost; a Hold step is handed over once, a moving curve at every GUI tick.
GAIN_STEPS = ((0.0, 48), (4.4, 47), (4.5, 16), (6.4, 15), (6.5, 48))
LOUD = (3.0, 4.3)
QUIET = (4.8, 6.3)
APPLY_AT = 7.5  # song seconds; after it, the chord is heard for another 2 s
# Qtractor's parameters of the synth, named and ordered as the synth lists them, with a curve each:
# Output gain, and Width, which the host holds at 0.8 (102 of 127) while it plays: so that it is
# handed over again at every GUI tick, its Linear curve falls by one step over WIDTH_DRIFT
# seconds, too slowly to move it by 1e-4 (of the parameter's range) before the first save.
GAIN = ("Output gain", 2)
HOST_SET = ("Width", 4, 102)
WIDTH_DRIFT = 3000.0
# The Kivel state in the session the test writes: a parameter list alone (no session of its own),
# as the synth's state document holds it.
STATE_SET = ("input_gain_db", "Input gain", 1, 0.45)
DEADLINE = 60.0  # seconds for any one awaited event
# The whole session's bound, under ctest's own, so that the test stops its processes itself.
ALL_OVER = time.monotonic() + 200.0


class Failure(Exception):
    pass


def say(text):
    print(f"qtractor: {text}", flush=True)


def wait_for(what, probe, deadline=DEADLINE, watch=None):
    """Polls `probe` until it gives a true value; fails after `deadline` or when `watch` ends."""
    end = min(time.monotonic() + deadline, ALL_OVER)
    while True:
        value = probe()
        if value:
            return value
        if watch is not None and watch.poll() is not None:
            raise Failure(f"{what}: Qtractor ended with status {watch.returncode}")
        if time.monotonic() > end:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


# ---------------------------------------------------------------- files the test writes

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def smf(tracks, division=960):
    """A Standard MIDI File of format 1: `tracks` is a list of [(tick, event bytes)]."""
    data = struct.pack(">4sIHHH", b"MThd", 6, 1, len(tracks), division)
    for events in tracks:
        body = b""
        last = 0
        for tick, event in sorted(events, key=lambda e: e[0]):
            body += vlq(tick - last) + event
            last = tick
        body += b"\x00\xff\x2f\x00"
        data += struct.pack(">4sI", b"MTrk", len(body)) + body
    return data


def ticks(seconds, division=960):
    return int(round(seconds * TEMPO / 60.0 * division))


def curve_item(param, controller, mode="Linear"):
    return f"""
       <curve-item name="{param[0]}" index="{param[1]}" mode="{mode}">
        <type>CONTROLLER</type><channel>0</channel><param>{controller}</param><mode>{mode}</mode>
        <process>true</process><capture>false</capture><locked>false</locked>
        <logarithmic>false</logarithmic><color>#ff0000</color>
       </curve-item>"""


def kivel_state():
    """A saved Kivel state as Qtractor keeps a CLAP state: Qt's qCompress (the length, big-endian,
    then zlib), in base64."""
    text = json.dumps({"version": "", "params": {STATE_SET[0]: STATE_SET[3]}, "fields": {}}).encode()
    return base64.b64encode(struct.pack(">I", len(text)) + zlib.compress(text)).decode()


def write_session(folder, synth):
    chord = [(ticks(CHORD_START), bytes([0x90, k, 100])) for k in CHORD]
    chord += [(ticks(CLIP_SECONDS), bytes([0x80, k, 0])) for k in CHORD]
    with open(os.path.join(folder, "chord.mid"), "wb") as f:
        f.write(smf([chord]))
    gain = [(ticks(t), bytes([0xB0, 0, v])) for t, v in GAIN_STEPS]
    width = [(0, bytes([0xB0, 1, HOST_SET[2]])), (ticks(WIDTH_DRIFT), bytes([0xB0, 1, HOST_SET[2] - 1]))]
    with open(os.path.join(folder, "curves.mid"), "wb") as f:
        f.write(smf([gain, width]))
    length = CLIP_SECONDS * RATE
    session = f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="kivel">
 <properties>
  <directory>{folder}</directory>
  <sample-rate>{RATE}</sample-rate>
  <tempo>{TEMPO:g}</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <tracks>
  <track name="Kivel" type="midi">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
    <midi-omni>true</midi-omni>
    <midi-channel>0</midi-channel>
    <midi-drums>false</midi-drums>
   </properties>
   <state>
    <mute>false</mute><solo>false</solo><record>false</record><monitor>false</monitor>
    <gain>1</gain><panning>0</panning>
   </state>
   <clips>
    <clip name="chord">
     <properties>
      <name>chord</name><start>0</start><offset>0</offset><length>{length}</length>
      <gain>1</gain><panning>0</panning>
     </properties>
     <midi-clip><filename>chord.mid</filename><track-channel>0</track-channel></midi-clip>
    </clip>
   </clips>
   <plugins>
    <plugin type="CLAP">
     <filename>{synth}</filename>
     <index>0</index>
     <label>Kivel_Synth</label>
     <preset></preset>
     <direct-access-param>-1</direct-access-param>
     <activated>true</activated>
     <configs>
      <config key="state">{kivel_state()}</config>
     </configs>
     <curve-file>
      <filename>curves.mid</filename>
      <curve-items>{curve_item(GAIN, 0)}{curve_item(HOST_SET, 1)}
      </curve-items>
     </curve-file>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
"""
    return session


def session_params(path):
    """The plug-in's parameter values as Qtractor saved them: {index: (name, value)}."""
    root = ElementTree.parse(path).getroot()
    return {int(p.get("index")): (p.get("name"), float(p.text))
            for p in root.iter("param") if p.get("index") is not None}


# ---------------------------------------------------------------- processes

class Processes:
    """Every process the test starts, stopped by its PID in the reverse order of their start."""

    def __init__(self):
        self.started = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.started.append(p)
        return p

    def stop(self, p, sig=signal.SIGTERM):
        if p.poll() is None:
            try:
                p.send_signal(sig)
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        if p in self.started:
            self.started.remove(p)

    def stop_all(self):
        for p in reversed(list(self.started)):
            self.stop(p)


# ---------------------------------------------------------------- JACK

class Transport:
    """A JACK client of the test's own, which reaches the server, then reads the transport and
    the master's connections. Its name is the test's own: JACK names a client's socket by the
    client's name alone, so two same-named clients of two servers would take each other's."""

    def __init__(self):
        self.lib = ctypes.CDLL("libjack.so.0")

        class Position(ctypes.Structure):
            # jack_position_t's leading fields; the rest is room for what follows them.
            _fields_ = [("unique_1", ctypes.c_uint64), ("usecs", ctypes.c_uint64),
                        ("frame_rate", ctypes.c_uint32), ("frame", ctypes.c_uint32),
                        ("rest", ctypes.c_byte * 256)]
        self.pos = Position()
        self.lib.jack_client_open.restype = ctypes.c_void_p
        self.lib.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        self.lib.jack_client_close.argtypes = [ctypes.c_void_p]
        self.lib.jack_transport_query.argtypes = [ctypes.c_void_p, ctypes.POINTER(Position)]
        self.lib.jack_port_by_name.restype = ctypes.c_void_p
        self.lib.jack_port_by_name.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.lib.jack_port_get_all_connections.restype = ctypes.POINTER(ctypes.c_char_p)
        self.lib.jack_port_get_all_connections.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.lib.jack_free.argtypes = [ctypes.c_void_p]
        # The opens that fail while the server starts would each print a paragraph.
        self.quiet = ctypes.CFUNCTYPE(None, ctypes.c_char_p)(lambda text: None)
        self.lib.jack_set_error_function(self.quiet)
        self.lib.jack_set_info_function(self.quiet)
        self.client = None

    def reach(self, server, end):
        """Opens the client once the server answers; False when the server ends first or has not
        answered by `end`."""
        name = f"kivel-qtractor-test-{os.getpid()}".encode()
        status = ctypes.c_int(0)
        while True:
            # JackNoStartServer: the open fails until the server is up.
            self.client = self.lib.jack_client_open(name, 1, ctypes.byref(status))
            if self.client:
                return True
            if server.poll() is not None or time.monotonic() > end:
                return False
            time.sleep(0.05)

    def connections(self, port):
        handle = self.lib.jack_port_by_name(self.client, port.encode())
        if not handle:
            return []
        found = self.lib.jack_port_get_all_connections(self.client, handle)
        if not found:
            return []
        names = []
        while found[len(names)] is not None:
            names.append(found[len(names)].decode())
        self.lib.jack_free(found)
        return names

    def seconds(self):
        """The transport's position in seconds while it rolls, else None."""
        state = self.lib.jack_transport_query(self.client, ctypes.byref(self.pos))
        return self.pos.frame / RATE if state == 1 else None

    def close(self):
        if self.client:
            self.lib.jack_client_close(self.client)
            self.client = None


def start_jack(procs, env, work):
    """The test's JACK server (dummy driver) and its Transport client, once the server answers. A
    server that finds JACK's registry of servers full frees the places of servers that are gone
    and starts again, and while live servers hold every place it waits for one. A server that does
    not come up fails the test with its log."""
    path = os.path.join(work, "jackd.log")
    end = min(time.monotonic() + 2 * DEADLINE, ALL_OVER)
    while True:
        start = os.path.getsize(path) if os.path.exists(path) else 0
        with open(path, "a") as log:
            server = procs.start(["jackd", "--no-realtime", "-n", env["JACK_DEFAULT_SERVER"], "-d", "dummy", "-r", str(RATE),
                                  "-p", "512"], env=env, stdout=log, stderr=subprocess.STDOUT)
        transport = Transport()
        if transport.reach(server, end):
            return server, transport
        stop_jack(procs, server, env["JACK_DEFAULT_SERVER"])
        with open(path, errors="replace") as f:
            text = f.read()
        if "Too many servers already active" not in text[start:] or time.monotonic() > end:
            raise Failure(f"the JACK server did not start (status {server.returncode}); its log:\n{text[-4000:]}")
        try:
            freed = jack_registry.clear()
        except (jack_registry.RegistryError, OSError) as e:
            raise Failure(f"the JACK server found the registry of servers full and it cannot be mended: {e}") from None
        if not freed:
            time.sleep(0.5)  # every place is a live server's


def stop_jack(procs, server, name):
    """Stops the server in order (SIGTERM, then the kill after a while); its exit status is not
    the test's verdict. A server that did not end in order keeps its place in JACK's registry of
    servers, so its place is freed once it is gone."""
    procs.stop(server)
    try:
        jack_registry.clear(server=name)
    except (jack_registry.RegistryError, OSError) as e:
        say(f"the JACK server's place in the registry: {e}")


def jack_transport(*commands):
    done = subprocess.run(["jack_transport"], input="\n".join(commands) + "\n", text=True,
                          capture_output=True, timeout=DEADLINE)
    if done.returncode != 0:
        raise Failure(f"jack_transport {', '.join(commands)}: status {done.returncode}: {done.stderr.strip()}")


def read_recording(path):
    """jack_rec's 16-bit stereo data; its header holds no length when it is stopped early."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12  # past "RIFF", its size and "WAVE"
    while data[at:at + 4] != b"data":
        if at + 8 > len(data):
            raise Failure(f"{path} holds no audio")
        at += 8 + (struct.unpack("<I", data[at + 4:at + 8])[0] + 1) // 2 * 2
    body = data[at + 8:]
    samples = array.array("h")
    samples.frombytes(body[: len(body) // 4 * 4])
    left = samples[0::2]
    right = samples[1::2]
    return [max(abs(a), abs(b)) / 32768.0 for a, b in zip(left, right)]


def rms(frames, start_s, end_s):
    a, b = int(start_s * RATE), int(end_s * RATE)
    part = frames[a:b]
    if len(part) < (b - a) // 2:
        raise Failure(f"the recording ends before {end_s:.1f} s")
    return (sum(x * x for x in part) / max(1, len(part))) ** 0.5


def longest_silence(frames, start, end, floor=1e-4):
    longest = run = 0
    for x in frames[start:end]:
        run = run + 1 if x < floor else 0
        longest = max(longest, run)
    return longest / RATE


# ---------------------------------------------------------------- MCP

class Broker:
    """kivel_mcp over stdio, as an MCP client drives it: newline-delimited JSON-RPC."""

    def __init__(self, procs, program, env):
        self.p = procs.start([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.buffer = b""
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "kivel-qtractor-test", "version": "1"}})
        self.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def send(self, message):
        self.p.stdin.write((json.dumps(message) + "\n").encode())
        self.p.stdin.flush()

    def request(self, method, params):
        self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        end = time.monotonic() + 120
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                message = json.loads(line)
                if message.get("id") == self.next_id:
                    if "error" in message:
                        raise Failure(f"{method}: {message['error']}")
                    return message["result"]
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.p.stdout], [], [], left)[0]:
                raise Failure(f"kivel_mcp gave no answer to {method}")
            chunk = os.read(self.p.stdout.fileno(), 65536)
            if not chunk:
                raise Failure(f"kivel_mcp ended during {method}")
            self.buffer += chunk

    def call(self, name, args):
        result = self.request("tools/call", {"name": name, "arguments": args})
        text = next((c.get("text", "") for c in result.get("content", []) if c.get("type") == "text"), "")
        if result.get("isError"):
            raise Failure(f"{name} failed: {text}")
        try:
            return json.loads(text)
        except ValueError:
            return text

    def synth(self):
        def probe():
            listed = self.call("list_instances", {})
            return next((m for m in listed if m.get("family") == "synth"), None) if isinstance(listed, list) else None
        return wait_for("the live synth in kivel_mcp's list", probe)

    def apply_sound(self, instance):
        """A low-pass after the live synth's voice, built with the builder tools and applied live."""
        on = lambda args: {**args, "instance": instance}
        spec = self.call("sync_live", on({}))["spec_id"]
        view = self.call("graph_inspect", on({"spec_id": spec}))
        added = self.call("graph_add_node", on({"spec_id": spec, "op": "lowpass_hz",
                                                "params": {"cutoff_hz": 1200, "q": 0.7}}))
        self.call("graph_connect", on({"spec_id": spec, "from": view["output"], "to": added["node_id"],
                                       "inlet": "audio"}))
        self.call("graph_set_output", on({"spec_id": spec, "node_id": added["node_id"]}))
        applied = self.call("apply_to_live", on({"spec_id": spec}))
        if not (isinstance(applied, dict) and applied.get("ok")):
            raise Failure(f"apply_to_live refused: {applied}")


# ---------------------------------------------------------------- X

def windows(pattern, visible=True):
    args = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", pattern]
    out = subprocess.run(args, capture_output=True, text=True, timeout=DEADLINE).stdout
    return out.split()


def window_name(window):
    out = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True, timeout=DEADLINE)
    return out.stdout.strip()


def start_x_server(procs):
    """A private Xvfb: it names its display on a pipe once it is ready. Two servers starting at
    once may both go for one display number; the one that loses it ends, and another is started.
    No reset when the last client leaves: a resetting server drops the connections that arrive
    meanwhile (the probes below come and go before Qtractor connects)."""
    for _ in range(5):
        read, write = os.pipe()
        server = procs.start(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                              "-noreset"],
                             pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        end = time.monotonic() + DEADLINE
        while not number.endswith(b"\n"):
            if not select.select([read], [], [], max(0.0, end - time.monotonic()))[0]:
                raise Failure("Xvfb named no display")
            chunk = os.read(read, 64)
            if not chunk:
                break
            number += chunk
        os.close(read)
        display = f":{number.decode().strip()}"
        answers = lambda: subprocess.run(["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display),
                                         capture_output=True, timeout=DEADLINE).returncode == 0
        if number.endswith(b"\n"):
            try:
                wait_for(f"the X server on {display}", lambda: server.poll() is not None or answers())
            except Failure:
                pass
            if server.poll() is None and answers():
                return display
        procs.stop(server)
    raise Failure("no Xvfb came up")


# ---------------------------------------------------------------- Qtractor

class Qtractor:
    def __init__(self, procs, session, env, log):
        self.procs = procs
        self.session = session
        self.p = procs.start(["qtractor", session], env=env, stdout=log, stderr=subprocess.STDOUT)
        base = os.path.basename(session)
        self.window = wait_for("Qtractor's main window",
                               lambda: next(iter(windows(re.escape(base), visible=False)), None), watch=self.p)

    def alive(self, step):
        if self.p.poll() is not None:
            raise Failure(f"Qtractor ended with status {self.p.returncode} {step}")

    def title(self):
        return window_name(self.window)

    def save(self):
        """Qtractor's SIGUSR1 saves the session under its name; the file's new mtime says it did."""
        before = os.stat(self.session).st_mtime_ns
        self.p.send_signal(signal.SIGUSR1)
        wait_for("the saved session", lambda: os.stat(self.session).st_mtime_ns != before, watch=self.p)
        # Qtractor writes the file in one go, but a reader may see it between its parts.
        wait_for("the whole saved session", lambda: open(self.session, encoding="utf-8").read().rstrip().endswith("</session>"),
                 watch=self.p)

    def quit(self):
        """SIGTERM is Qtractor's own quit: a saved session closes without a question."""
        self.p.send_signal(signal.SIGTERM)
        try:
            status = self.p.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure("Qtractor did not quit on SIGTERM (a question about unsaved changes?)")
        self.procs.stop(self.p)
        return status

    def open_and_close_editor(self, close_window):
        # A double click on the first entry of the track's plug-in list (in the track list's Bus
        # column), the synth; a busy Qtractor may take the two clicks for two single ones.
        tries = []

        def editor():
            found = next(iter(windows("^Kivel Synth - ")), None)
            if found is None and (not tries or time.monotonic() - tries[-1] > 3.0):
                tries.append(time.monotonic())
                subprocess.run(["xdotool", "mousemove", "--window", self.window, "181", "180",
                                "click", "--repeat", "2", "--delay", "80", "1"], check=True, timeout=DEADLINE)
            return found
        editor = wait_for("the synth's editor window", editor, watch=self.p)
        subprocess.run([close_window, editor], check=True, timeout=DEADLINE)
        wait_for("the editor to close", lambda: not windows("^Kivel Synth - "), watch=self.p)


def play_and_record(procs, qt, transport, path, during=None):
    """Plays the session from its start, with the master recorded by jack_rec, until 2 s after
    APPLY_AT (and after `during`, run once the song passes APPLY_AT, has returned)."""
    jack_transport("stop", "locate 0")
    recorder = procs.start(["jack_rec", "-f", path, "-b", "16", "-d", "170",
                            "Qtractor:Master/out_1", "Qtractor:Master/out_2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("jack_rec on the master",
             lambda: any(c.startswith("jackrec:") for c in transport.connections("Qtractor:Master/out_2")), watch=qt.p)
    jack_transport("play")
    at = lambda s: lambda: (transport.seconds() or 0.0) >= s
    wait_for(f"the song at {APPLY_AT} s", at(APPLY_AT), watch=qt.p)
    result = during() if during else None
    qt.alive("while the chord played")
    now = transport.seconds()
    if now is None:
        raise Failure("the transport stopped")
    wait_for("2 s more of the chord", at(now + 2.0), watch=qt.p)
    procs.stop(recorder)
    jack_transport("stop")
    qt.alive("at the stop")
    return result


class Checks:
    """The session's checks, each reported as it is made; a failed one fails the test at the end,
    while the steps after it still run."""

    def __init__(self):
        self.failed = []

    def __call__(self, name, ok, detail=""):
        say(f"{'pass' if ok else 'FAIL'}: {name}{': ' + detail if detail else ''}")
        if not ok:
            self.failed.append(name)


def check_recording(check, frames, label):
    onset = next((i for i, x in enumerate(frames) if x > 1e-3), None)
    check(f"{label}: the chord is heard", onset is not None)
    if onset is None:
        return
    shift = onset / RATE - CHORD_START  # recording seconds minus song seconds
    loud = rms(frames, LOUD[0] + shift, LOUD[1] + shift)
    quiet = rms(frames, QUIET[0] + shift, QUIET[1] + shift)
    drop = 20 * math.log10(loud / quiet) if quiet > 0 else float("inf")
    check(f"{label}: the Output gain curve moves the level by -12 dB", 9.0 < drop < 15.0,
          f"{20 * math.log10(loud):.1f} dBFS, then {20 * math.log10(max(quiet, 1e-9)):.1f} dBFS ({drop:.1f} dB down; "
          f"peak {max(frames):.2f})")
    gap = longest_silence(frames, onset, len(frames) - RATE // 10)
    check(f"{label}: the chord keeps sounding (no silence over 50 ms)", gap <= 0.050,
          f"longest silence {gap * 1000:.0f} ms over {(len(frames) - onset) / RATE:.1f} s from {onset / RATE:.2f} s")


def not_modified(check, qt, label):
    title = qt.title()
    check(f"{label}: the title carries no [modified]", "modified" not in title.lower(), repr(title))


def run(args, work, check):
    stand_in, synth, broker_program, close_window = map(os.path.abspath, args)
    procs = Processes()
    transport = None
    jack = None
    qt = None
    try:
        home = os.path.join(work, "home")
        folder = os.path.join(work, "session")
        os.makedirs(os.path.join(home, ".clap"))
        os.makedirs(os.path.join(home, ".config", "rncbc.org"))
        os.makedirs(folder)
        os.symlink(synth, os.path.join(home, ".clap", "kivel_daw_shell.clap"))
        # Qtractor follows JACK's transport and leaves it alone; no autosave; its output is ours.
        with open(os.path.join(home, ".config", "rncbc.org", "Qtractor.conf"), "w") as f:
            f.write("[AutoSave]\nEnabled=false\n\n[Options]\nDisplay\\StdoutCapture=false\n"
                    "Transport\\TransportMode=1\nTransport\\Timebase=false\n")
        session = os.path.join(folder, "kivel.qtr")
        with open(session, "w", encoding="utf-8") as f:
            f.write(write_session(folder, os.path.join(home, ".clap", "kivel_daw_shell.clap")))

        env = {k: v for k, v in os.environ.items() if not k.startswith(("JACK_", "CLAP_", "LD_PRELOAD"))}
        env.update(HOME=home, TMPDIR=work, XDG_RUNTIME_DIR=work, CLAP_PATH="",
                   JACK_DEFAULT_SERVER=f"kivel-qtractor-{os.getpid()}", JACK_NO_AUDIO_RESERVATION="1")
        env["DISPLAY"] = start_x_server(procs)
        os.environ.update({k: env[k] for k in ("DISPLAY", "JACK_DEFAULT_SERVER", "HOME")})
        jack, transport = start_jack(procs, env, work)
        qt_env = dict(env, LD_PRELOAD=stand_in)
        log = open(os.path.join(work, "qtractor.log"), "w")
        instances = os.path.join(home, ".kivel", "instances")
        live = lambda: os.path.isdir(instances) and os.listdir(instances)

        # 1. The session the test wrote: play, apply a sound while the chord holds, the editor,
        #    save, quit.
        qt = Qtractor(procs, session, qt_env, log)
        wait_for("Kivel Synth's bridge", live, watch=qt.p)
        say("open: Qtractor shows the session, Kivel Synth serves its bridge")
        broker = Broker(procs, broker_program, env)
        synth_before = broker.synth()

        def apply():
            not_modified(check, qt, "open")
            broker.apply_sound(synth_before["id"])
            say(f"apply: a low-pass sound applied to {synth_before['id']} through kivel_mcp while the chord held")
        play_and_record(procs, qt, transport, os.path.join(work, "first.wav"), during=apply)
        check_recording(check, read_recording(os.path.join(work, "first.wav")), "first play")
        qt.open_and_close_editor(close_window)
        say("editor: opened from the track's plug-in list and closed")
        qt.save()
        saved = session_params(session)
        check("save: SIGUSR1 saves the session with Kivel's state",
              'key="state"' in open(session, encoding="utf-8").read())
        for name, index, *_ in (GAIN, HOST_SET):
            if saved.get(index, (None,))[0] != name:
                raise Failure(f"Qtractor lists no {name!r} at index {index}: {sorted(saved.items())[:8]}")
        loaded = saved.get(STATE_SET[2], (None, None))
        check(f"open: the {STATE_SET[1]} of the written Kivel state shows", loaded[0] == STATE_SET[1]
              and abs(loaded[1] - STATE_SET[3]) < 1e-3, f"{loaded[1]}")
        width = saved[HOST_SET[1]][1]
        check(f"save: the {HOST_SET[0]} the host's curve set is saved", abs(width - HOST_SET[2] / 127) < 2e-3,
              f"{width:g}")
        status = qt.quit()
        check("quit: Qtractor exits 0", status == 0, f"status {status}")
        procs.stop(broker.p)
        wait_for("the bridge to go", lambda: not live())

        # 2. The saved session again: the synth comes back as it was saved.
        qt = Qtractor(procs, session, qt_env, log)
        wait_for("Kivel Synth's bridge", live, watch=qt.p)
        broker = Broker(procs, broker_program, env)
        synth_after = broker.synth()
        # The load is over once the title names the session; a dirty mark from it is there by now.
        not_modified(check, qt, "reopen")
        check("reopen: the bridge id is the same", synth_after["id"] == synth_before["id"],
              f"{synth_before['id']}, then {synth_after['id']}")
        # Before the curves play again: the synth's values are what its state brought back, and
        # Qtractor's save writes what the synth reports.
        qt.save()
        again = session_params(session)
        changed = {saved[k][0]: (saved[k][1], again[k][1]) for k in saved
                   if k in again and abs(saved[k][1] - again[k][1]) > 1e-4 and k != GAIN[1]}
        check("reopen: the loaded values are the saved ones", not changed,
              f"(saved, loaded): {dict(list(changed.items())[:6])}" if changed else f"{len(again)} parameters")
        play_and_record(procs, qt, transport, os.path.join(work, "second.wav"),
                        during=lambda: not_modified(check, qt, "second play"))
        status = qt.quit()
        check("quit after the reopen: Qtractor exits 0", status == 0, f"status {status}")
        check_recording(check, read_recording(os.path.join(work, "second.wav")), "second play")
    except Failure as e:
        # A step that fails because Qtractor died (or is dying) says so first.
        if qt is not None and "Qtractor ended" not in str(e):
            try:
                status = qt.p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                raise e from None
            raise Failure(f"Qtractor ended with status {status}: {e}") from None
        raise
    finally:
        if transport:
            transport.close()
        procs.stop_all()
        if jack:
            stop_jack(procs, jack, env["JACK_DEFAULT_SERVER"])


def main():
    needed = ["qtractor", "jackd", "Xvfb", "jack_rec", "jack_transport", "xdotool"]
    missing = [n for n in needed if shutil.which(n) is None]
    if missing:
        print(f"qtractor: missing {', '.join(missing)} (scripts/setup installs them)")
        return 1 if os.environ.get("CI") == "true" else 77
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    work = tempfile.mkdtemp(prefix="kivel-qtractor-", dir=sys.argv[5])
    started = time.monotonic()
    check = Checks()
    try:
        run(sys.argv[1:5], work, check)
    except Failure as e:
        print(f"qtractor: FAILED: {e} (logs in {work})")
        return 1
    if check.failed:
        print(f"qtractor: FAILED: {len(check.failed)} check(s): {'; '.join(check.failed)} (logs in {work})")
        return 1
    say(f"ok in {time.monotonic() - started:.0f} s")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
