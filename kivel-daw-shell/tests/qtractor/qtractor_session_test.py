#!/usr/bin/env python3
"""Kivel Synth in Debian's Qtractor, as a DAW user has it.

The test writes a session (a MIDI track whose clip holds a chord, Kivel Synth from ~/.clap on the
track as a user inserts it, with no state of its own, so with its starting sound, automation
curves on its Output gain and Width, and after it a plain effect of another make with an editor
and no timer of its own), and runs Qtractor
on it under an X server, a JACK server with the dummy driver and a stand-in for the ALSA sequencer,
all of the test's own, in a home folder of its own. Qtractor plays (transport through
jack_transport), the master is recorded with jack_rec, the session is saved (Qtractor's SIGUSR1)
and Qtractor quits (SIGTERM), four times over on the session it saved:
  1. the starting sound plays; saved with no change at all;
  2. reopened, it plays the same sound; a sound that renames the synth's parameters is applied
     through kivel_mcp while the chord holds: Kivel names them anew while Qtractor keeps its list,
     and the Output gain curve still moves the level;
  3. reopened with that sound; the editor is opened from the track's plug-in list and closed as a
     window manager closes it; saved, a change that moves no host value is applied: the title,
     clean before it, says "[modified]"; saved again, the plain effect's editor is opened and
     closed, which stops Qtractor's one timer clock for every plug-in, and another such change
     (one that is not heard) is applied: the title, clean before it, says "[modified]" again;
  4. reopened, it plays that change.

  qtractor_session_test.py <alsa stand-in .so> <kivel_daw_shell.clap> <kivel_mcp> <close_window>
                           <kivel_plain_effect.clap> <work folder>

Exit status 77 (skip) when Qtractor, jackd, Xvfb or their tools are missing, unless CI=true.
"""
import array
import cmath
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
# full scale, then about -18 dB from 4.5 s to 6.5 s and again, after the apply, from 10 s to
# 11.5 s. A Linear curve that keeps moving by a step over each level: Qtractor hands a curve's
# value to a CLAP plug-in from its GUI thread, on the event list its audio thread empties after
# each block, so a value handed over while a block runs is lost; a Hold step is handed over once,
# a moving curve at every GUI tick.
GAIN_STEPS = ((0.0, 48), (4.4, 47), (4.5, 16), (6.4, 15), (6.5, 48), (9.9, 47), (10.0, 16), (11.4, 15), (11.5, 48))
LOUD = (3.0, 4.3)
QUIET = (4.8, 6.3)
APPLY_AT = 7.5  # song seconds
# After the apply, which is over by then: the level before the curve's second dip, and in it.
AFTER = (9.1, 9.8)
AFTER_QUIET = (10.3, 11.3)
PLAY_UNTIL = 12.0
# The chord's onset, in windows that show its envelope (seconds from the onset).
ONSET_WINDOWS = ((0.0, 0.25), (0.25, 0.5), (0.5, 1.0))
# Two plays of one sound: within these of each other (level in dB; centroid as a fraction).
SAME_DB = 1.0
SAME_CENTROID = 0.05
# The synth tells the host of its own changes from a timer of a few hundred milliseconds; the
# title is read a few seconds after the change, and waited for this long at most.
MARK_WITHIN = 30.0
# Qtractor's parameters of the synth, named and ordered as the synth lists them, with a curve each:
# Output gain, and Width, which the host holds at 0.8 (102 of 127) while it plays: so that it is
# handed over again at every GUI tick, its Linear curve falls by one step over WIDTH_DRIFT
# seconds, too slowly to move it by 1e-4 (of the parameter's range) before the first save.
GAIN = ("Output gain", 2)
HOST_SET = ("Width", 4, 102)
WIDTH_DRIFT = 3000.0
DEADLINE = 60.0  # seconds for any one awaited event
# The track's plug-in list: each plug-in's name (its editor's title starts with it) and where its
# entry is in Qtractor's main window (y; the list's rows are 16 pixels apart).
SYNTH = ("Kivel Synth", 180)
PLAIN = ("Plain Effect", 196)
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


def plugin_item(filename, label, curves=""):
    return f"""
    <plugin type="CLAP">
     <filename>{filename}</filename>
     <index>0</index>
     <label>{label}</label>
     <preset></preset>
     <direct-access-param>-1</direct-access-param>
     <activated>true</activated>{curves}
    </plugin>"""


def write_session(folder, synth, plain):
    chord = [(ticks(CHORD_START), bytes([0x90, k, 100])) for k in CHORD]
    chord += [(ticks(CLIP_SECONDS), bytes([0x80, k, 0])) for k in CHORD]
    with open(os.path.join(folder, "chord.mid"), "wb") as f:
        f.write(smf([chord]))
    gain = [(ticks(t), bytes([0xB0, 0, v])) for t, v in GAIN_STEPS]
    width = [(0, bytes([0xB0, 1, HOST_SET[2]])), (ticks(WIDTH_DRIFT), bytes([0xB0, 1, HOST_SET[2] - 1]))]
    with open(os.path.join(folder, "curves.mid"), "wb") as f:
        f.write(smf([gain, width]))
    length = CLIP_SECONDS * RATE
    curves = f"""
     <curve-file>
      <filename>curves.mid</filename>
      <curve-items>{curve_item(GAIN, 0)}{curve_item(HOST_SET, 1)}
      </curve-items>
     </curve-file>"""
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
   <plugins>{plugin_item(synth, "Kivel_Synth", curves)}{plugin_item(plain, "Plain_Effect")}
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


def read_channels(path):
    """jack_rec's 16-bit stereo data as the left and right samples; its header holds no length when
    it is stopped early."""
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
    return [x / 32768.0 for x in samples[0::2]], [x / 32768.0 for x in samples[1::2]]


def read_recording(path):
    """The recording's frames as the larger magnitude of the two channels."""
    left, right = read_channels(path)
    return [max(abs(a), abs(b)) for a, b in zip(left, right)]


def fft(x):
    """An iterative radix-2 FFT of a power-of-two length list of complex numbers."""
    n = len(x)
    out = list(x)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            out[i], out[j] = out[j], out[i]
    size = 2
    while size <= n:
        step = cmath.exp(-2j * math.pi / size)
        half = size // 2
        for start in range(0, n, size):
            w = 1.0
            for k in range(start, start + half):
                t = w * out[k + half]
                out[k + half] = out[k] - t
                out[k] += t
                w *= step
        size *= 2
    return out


def centroid_hz(samples, start_s, end_s, n=8192):
    """The power-weighted mean frequency of the window's mean spectrum (Hann frames of n samples,
    half overlapping): averaged over the whole window, so that the slow beating of detuned unison
    voices moves it little."""
    a, b = int(start_s * RATE), int(end_s * RATE)
    if b > len(samples) or b - a < n:
        raise Failure(f"the recording ends before {end_s:.1f} s")
    hann = [0.5 - 0.5 * math.cos(2 * math.pi * i / n) for i in range(n)]
    power = [0.0] * (n // 2 - 1)
    for start in range(a, b - n + 1, n // 2):
        spectrum = fft([x * w for x, w in zip(samples[start:start + n], hann)])
        for k in range(1, n // 2):
            power[k - 1] += abs(spectrum[k]) ** 2
    total = sum(power)
    return sum(p * (k + 1) * RATE / n for k, p in enumerate(power)) / total if total > 0 else 0.0


def rms(frames, start_s, end_s):
    a, b = int(start_s * RATE), int(end_s * RATE)
    part = frames[a:b]
    if len(part) < (b - a) // 2:
        raise Failure(f"the recording ends before {end_s:.1f} s")
    return (sum(x * x for x in part) / max(1, len(part))) ** 0.5


def level_db(frames, start_s, end_s):
    return 20 * math.log10(max(rms(frames, start_s, end_s), 1e-9))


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

    def change_oscillator(self, instance, *edits):
        """Edits of the live voice's oscillator, each a (tool, arguments) pair, applied live."""
        on = lambda args: {**args, "instance": instance}
        spec = self.call("sync_live", on({}))["spec_id"]
        view = self.call("graph_inspect", on({"spec_id": spec}))
        osc = next((n["id"] for n in view["nodes"] if n.get("op") == "oscillator"), None)
        if osc is None:
            raise Failure(f"the live voice has no oscillator: {view}")
        for tool, args in edits:
            self.call(tool, on({"spec_id": spec, "node_id": osc, **args}))
        applied = self.call("apply_to_live", on({"spec_id": spec}))
        if not (isinstance(applied, dict) and applied.get("ok")):
            raise Failure(f"apply_to_live refused: {applied}")

    def apply_quiet_change(self, instance):
        """A change of what no host parameter holds: the oscillator's shape and unison count (one
        voice of a sine, whose chord neither beats nor moves, so two plays compare closely)."""
        self.change_oscillator(instance, ("graph_set_source", {"source": {"analog": {"shape": "sine"}}}),
                               ("graph_set_param", {"arg": "unison", "value": 1}))

    def apply_unheard_change(self, instance):
        """A change of what no host parameter holds and no one hears: the start phase of the
        oscillator's sine, a setting that no binding reaches."""
        self.change_oscillator(instance, ("graph_set_param", {"arg": "phase", "value": 90}))

    def host_names(self, instance):
        """The names Kivel gives the host parameters its live sound binds, from its own side:
        {slot: label}."""
        spec = self.call("sync_live", {"instance": instance})["spec_id"]
        summary = self.call("inspect_spec", {"instance": instance, "spec_id": spec})
        return {b["slot"]: b["label"] for b in summary.get("bindings", [])}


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

    def modified_within(self, seconds):
        """True once the title says [modified], within `seconds`."""
        end = time.monotonic() + seconds
        while "modified" not in self.title().lower():
            self.alive("while waiting for [modified]")
            if time.monotonic() > end:
                return False
            time.sleep(0.05)
        return True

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

    def open_and_close_editor(self, close_window, plugin=SYNTH):
        # A double click on the plug-in's entry in the track's plug-in list (in the track list's
        # Bus column); a busy Qtractor may take the two clicks for two single ones.
        name, y = plugin
        tries = []

        def editor():
            found = next(iter(windows(f"^{name} - ")), None)
            if found is None and (not tries or time.monotonic() - tries[-1] > 3.0):
                tries.append(time.monotonic())
                subprocess.run(["xdotool", "mousemove", "--window", self.window, "181", str(y),
                                "click", "--repeat", "2", "--delay", "80", "1"], check=True, timeout=DEADLINE)
            return found
        editor = wait_for(f"{name}'s editor window", editor, watch=self.p)
        subprocess.run([close_window, editor], check=True, timeout=DEADLINE)
        wait_for(f"{name}'s editor to close", lambda: not windows(f"^{name} - "), watch=self.p)


def play_and_record(procs, qt, transport, path, during=None):
    """Plays the session from its start, with the master recorded by jack_rec, until PLAY_UNTIL
    (and 1 s after `during`, run once the song passes APPLY_AT, has returned). Returns the song
    seconds `during` began and ended at."""
    jack_transport("stop", "locate 0")
    recorder = procs.start(["jack_rec", "-f", path, "-b", "16", "-d", "170",
                            "Qtractor:Master/out_1", "Qtractor:Master/out_2"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("jack_rec on the master",
             lambda: any(c.startswith("jackrec:") for c in transport.connections("Qtractor:Master/out_2")), watch=qt.p)
    jack_transport("play")
    at = lambda s: lambda: (transport.seconds() or 0.0) >= s
    wait_for(f"the song at {APPLY_AT} s", at(APPLY_AT), watch=qt.p)
    began = transport.seconds()
    if during:
        during()
    qt.alive("while the chord played")
    ended = transport.seconds()
    if ended is None:
        raise Failure("the transport stopped")
    wait_for("the rest of the chord", at(max(PLAY_UNTIL, ended + 1.0)), watch=qt.p)
    procs.stop(recorder)
    jack_transport("stop")
    qt.alive("at the stop")
    return began, ended


class Checks:
    """The session's checks, each reported as it is made; a failed one fails the test at the end,
    while the steps after it still run."""

    def __init__(self):
        self.failed = []

    def __call__(self, name, ok, detail=""):
        say(f"{'pass' if ok else 'FAIL'}: {name}{': ' + detail if detail else ''}")
        if not ok:
            self.failed.append(name)


class Heard:
    """One play's recording, read once, with the chord's onset."""

    def __init__(self, path):
        self.left, _ = read_channels(path)
        self.frames = read_recording(path)
        self.onset = next((i for i, x in enumerate(self.frames) if x > 1e-3), None)
        # Recording seconds minus song seconds.
        self.shift = self.onset / RATE - CHORD_START if self.onset is not None else 0.0

    def level(self, window):
        return level_db(self.frames, window[0] + self.shift, window[1] + self.shift)

    def centroid(self, window):
        return centroid_hz(self.left, window[0] + self.shift, window[1] + self.shift)

    def onset_levels(self):
        start = self.onset / RATE
        return [level_db(self.frames, start + a, start + b) for a, b in ONSET_WINDOWS]


def check_dip(check, heard, loud_window, quiet_window, name):
    loud, quiet = heard.level(loud_window), heard.level(quiet_window)
    check(name, 9.0 < loud - quiet < 15.0, f"{loud:.1f} dBFS, then {quiet:.1f} dBFS ({loud - quiet:.1f} dB down)")


def check_recording(check, path, label, applied=None):
    """The chord, the Output gain curve's two dips, no silence; with `applied` (the song seconds
    an apply began and ended at), the quiet run during the apply and the apply over in time."""
    heard = Heard(path)
    check(f"{label}: the chord is heard", heard.onset is not None)
    if heard.onset is None:
        return None
    check_dip(check, heard, LOUD, QUIET, f"{label}: the Output gain curve moves the level by -12 dB")
    after = "after the apply" if applied else "later"
    check_dip(check, heard, AFTER, AFTER_QUIET, f"{label}: the Output gain curve moves the level {after} too")
    gap = longest_silence(heard.frames, heard.onset, len(heard.frames) - RATE // 10)
    check(f"{label}: the chord keeps sounding (no silence over 50 ms)", gap <= 0.050,
          f"longest silence {gap * 1000:.0f} ms over {(len(heard.frames) - heard.onset) / RATE:.1f} s from "
          f"{heard.onset / RATE:.2f} s (peak {max(heard.frames):.2f})")
    if applied:
        began, ended = applied
        a, b = int((began + heard.shift) * RATE), int((ended + heard.shift + 0.5) * RATE)
        quiet = longest_silence(heard.frames, a, b)
        say(f"{label}: the apply ran from {began:.2f} s to {ended:.2f} s of the song; longest quiet run "
            f"(under -80 dBFS) from its start to 0.5 s after it: {quiet * 1000:.1f} ms")
        check(f"{label}: the apply is over before {AFTER[0]} s", ended < AFTER[0], f"{ended:.2f} s")
    return heard


def check_same_sound(check, name, a, a_window, b, b_window):
    """Two plays of one sound: the chord's level and spectral centroid over a window of each."""
    la, lb = a.level(a_window), b.level(b_window)
    ca, cb = a.centroid(a_window), b.centroid(b_window)
    check(name, abs(la - lb) <= SAME_DB and abs(ca - cb) <= SAME_CENTROID * ca,
          f"level {la:.1f} then {lb:.1f} dBFS, centroid {ca:.0f} then {cb:.0f} Hz")


def not_modified(check, qt, label):
    title = qt.title()
    check(f"{label}: the title carries no [modified]", "modified" not in title.lower(), repr(title))


def run(args, work, check):
    stand_in, synth, broker_program, close_window, plain = map(os.path.abspath, args)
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
        os.symlink(plain, os.path.join(home, ".clap", "kivel_plain_effect.clap"))
        # Qtractor follows JACK's transport and leaves it alone; no autosave; its output is ours.
        with open(os.path.join(home, ".config", "rncbc.org", "Qtractor.conf"), "w") as f:
            f.write("[AutoSave]\nEnabled=false\n\n[Options]\nDisplay\\StdoutCapture=false\n"
                    "Transport\\TransportMode=1\nTransport\\Timebase=false\n")
        session = os.path.join(folder, "kivel.qtr")
        with open(session, "w", encoding="utf-8") as f:
            f.write(write_session(folder, os.path.join(home, ".clap", "kivel_daw_shell.clap"),
                                  os.path.join(home, ".clap", "kivel_plain_effect.clap")))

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

        wav = lambda name: os.path.join(work, f"{name}.wav")

        def open_session(label):
            """Qtractor on the session, once the synth serves its bridge and kivel_mcp lists it; the
            load is over once the title names the session, so a dirty mark from it is there by now."""
            opened = Qtractor(procs, session, qt_env, log)
            wait_for("Kivel Synth's bridge", live, watch=opened.p)
            broker = Broker(procs, broker_program, env)
            synth_id = broker.synth()["id"]
            not_modified(check, opened, label)
            return opened, broker, synth_id

        def quit(opened, broker, label):
            status = opened.quit()
            check(f"{label}: Qtractor exits 0", status == 0, f"status {status}")
            procs.stop(broker.p)
            wait_for("the bridge to go", lambda: not live())

        # 1. The session the test wrote, with the synth's starting sound: play, save with no change
        #    at all, quit.
        qt, broker, first_id = open_session("open")
        say("open: Qtractor shows the session, Kivel Synth serves its bridge")
        play_and_record(procs, qt, transport, wav("starter"))
        starter = check_recording(check, wav("starter"), "first play")
        qt.save()
        saved = session_params(session)
        check("save: SIGUSR1 saves the session with Kivel's state",
              'key="state"' in open(session, encoding="utf-8").read())
        for name, index, *_ in (GAIN, HOST_SET):
            if saved.get(index, (None,))[0] != name:
                raise Failure(f"Qtractor lists no {name!r} at index {index}: {sorted(saved.items())[:8]}")
        width = saved[HOST_SET[1]][1]
        check(f"save: the {HOST_SET[0]} the host's curve set is saved", abs(width - HOST_SET[2] / 127) < 2e-3,
              f"{width:g}")
        quit(qt, broker, "quit")

        # 2. The saved starting sound again: the same values and the same sound; then a sound that
        #    renames the parameters, applied while the chord holds; save, quit.
        qt, broker, synth_id = open_session("reopen")
        check("reopen: the bridge id is the same", synth_id == first_id, f"{first_id}, then {synth_id}")
        # Before the curves play again: the synth's values are what its state brought back, and
        # Qtractor's save writes what the synth reports.
        qt.save()
        again = session_params(session)
        changed = {saved[k][0]: (saved[k][1], again[k][1]) for k in saved
                   if k in again and abs(saved[k][1] - again[k][1]) > 1e-4 and k != GAIN[1]}
        check("reopen: the loaded values are the saved ones", not changed,
              f"(saved, loaded): {dict(list(changed.items())[:6])}" if changed else f"{len(again)} parameters")
        kivel_names = broker.host_names(synth_id)
        applied = play_and_record(procs, qt, transport, wav("renamed"), during=lambda: broker.apply_sound(synth_id))
        say(f"apply: a low-pass sound applied to {synth_id} through kivel_mcp while the chord held")
        renamed_names = broker.host_names(synth_id)
        check("apply: Kivel names the parameters the sound binds anew", renamed_names and renamed_names != kivel_names,
              f"{kivel_names}, then {renamed_names}")
        renamed = check_recording(check, wav("renamed"), "second play", applied)
        if starter and renamed:
            levels = [f"{a:.1f}/{b:.1f}" for a, b in zip(starter.onset_levels(), renamed.onset_levels())]
            check("reopen: the saved starting sound swells as it did (chord onset, 0.25 s windows)",
                  all(abs(a - b) <= SAME_DB for a, b in zip(starter.onset_levels(), renamed.onset_levels())),
                  "dBFS first play/second play: " + ", ".join(levels))
            check_same_sound(check, "reopen: the saved starting sound plays as it did", starter, LOUD, renamed, LOUD)
        say(f"apply: the title after it: {'[modified]' if 'modified' in qt.title().lower() else 'clean'}")
        qt.save()
        listed = session_params(session)
        names = [listed[i][0] for i in sorted(listed) if 5 <= i < 12]
        say(f"apply: Qtractor's parameter names after it (indices 5-11, as its Properties form lists them): {names}")
        check("apply: Qtractor keeps its parameter list", {k: v[0] for k, v in listed.items()} == {k: v[0] for k, v in again.items()},
              f"{len(again)} parameters, then {len(listed)}")
        quit(qt, broker, "quit after the rename")

        # 3. That sound again; the editor; a change that moves no host value, applied while the
        #    chord holds: the title, clean before it, says [modified]; save; the plain effect's
        #    editor; another such change: [modified] again; save, quit.
        qt, broker, synth_id = open_session("reopen after the rename")
        qt.open_and_close_editor(close_window)
        say("editor: opened from the track's plug-in list and closed")
        qt.save()
        before_change = session_params(session)

        def clean_then_change():
            not_modified(check, qt, "before the change")
            broker.apply_quiet_change(synth_id)
        applied = play_and_record(procs, qt, transport, wav("changed"), during=clean_then_change)
        say("apply: the oscillator's shape and unison changed through kivel_mcp while the chord held")
        changed_play = check_recording(check, wav("changed"), "third play", applied)
        if changed_play:
            before, after = changed_play.centroid(LOUD), changed_play.centroid(AFTER)
            check("third play: the change is heard", abs(after - before) > 0.1 * before,
                  f"centroid {before:.0f} Hz, then {after:.0f} Hz")
        check("an apply that moves no host value marks the session [modified]", qt.modified_within(MARK_WITHIN),
              repr(qt.title()))
        qt.save()
        now = session_params(session)
        moved = {before_change[k][0]: (before_change[k][1], now[k][1]) for k in before_change
                 if k in now and abs(before_change[k][1] - now[k][1]) > 1e-4 and k not in (GAIN[1], HOST_SET[1])}
        check("the change moved no host value", not moved, f"{dict(list(moved.items())[:6])}" if moved else "")
        # The plain effect's editor: its close stops the one clock that drives every plug-in's
        # timers in Qtractor, the synth's idle timer included.
        qt.open_and_close_editor(close_window, PLAIN)
        say("editor: the plain effect's editor opened from the track's plug-in list and closed")
        qt.save()
        not_modified(check, qt, "before the unheard change")
        broker.apply_unheard_change(synth_id)
        applied_at = time.monotonic()
        say("apply: the oscillator's start phase changed through kivel_mcp")
        check("after another plug-in's editor closed, an apply that moves no host value marks the session [modified]",
              qt.modified_within(MARK_WITHIN), f"{qt.title()!r} {time.monotonic() - applied_at:.2f} s after the apply")
        qt.save()
        later = session_params(session)
        moved = {now[k][0]: (now[k][1], later[k][1]) for k in now
                 if k in later and abs(now[k][1] - later[k][1]) > 1e-4 and k not in (GAIN[1], HOST_SET[1])}
        check("the unheard change moved no host value", not moved, f"{dict(list(moved.items())[:6])}" if moved else "")
        quit(qt, broker, "quit after the change")

        # 4. The changed sound again.
        qt, broker, synth_id = open_session("reopen after the change")
        play_and_record(procs, qt, transport, wav("reopened"))
        reopened = check_recording(check, wav("reopened"), "fourth play")
        if changed_play and reopened:
            # The same stretch of the song in both: the change played there, and here from the start.
            check_same_sound(check, "reopen after the change: the changed sound is back", changed_play, AFTER, reopened, AFTER)
        quit(qt, broker, "quit after the last play")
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
    if len(sys.argv) != 7:
        print(__doc__)
        return 2
    work = tempfile.mkdtemp(prefix="kivel-qtractor-", dir=sys.argv[6])
    started = time.monotonic()
    check = Checks()
    try:
        run(sys.argv[1:6], work, check)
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
