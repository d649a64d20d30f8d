"""Reads each <case>.mid of a folder with mido and with midicsv and compares the events found
with <case>.events (sorted lines: "{track} on {tick} {ch} {key} {vel}", "{track} off {tick} {ch}
{key}", "{track} name {text}", "0 tempo {us}", "0 timesig {n} {d}", "format", "ppq", "tracks").
The notes mido's messages make, each note-off closing the oldest sounding strike of its key, are
compared with <case>.notes ("{track} {start} {length} {key}"), and no key may sound at the end."""
import csv
import glob
import io
import os
import subprocess
import sys

import mido


def by_mido(path):
    mf = mido.MidiFile(path)
    lines = [f"format {mf.type}", f"ppq {mf.ticks_per_beat}", f"tracks {len(mf.tracks)}"]
    for i, track in enumerate(mf.tracks):
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on":
                lines.append(f"{i} on {tick} {msg.channel} {msg.note} {msg.velocity}")
            elif msg.type == "note_off":
                if msg.velocity != 0:
                    lines.append(f"{i} note-off velocity {msg.velocity}")
                lines.append(f"{i} off {tick} {msg.channel} {msg.note}")
            elif msg.type == "track_name":
                lines.append(f"{i} name {msg.name}")
            elif msg.type == "set_tempo":
                lines.append(f"{i} tempo {msg.tempo}")
            elif msg.type == "time_signature":
                lines.append(f"{i} timesig {msg.numerator} {msg.denominator}")
                if (msg.clocks_per_click, msg.notated_32nd_notes_per_beat) != (24, 8):
                    lines.append(f"{i} clocks {msg.clocks_per_click} {msg.notated_32nd_notes_per_beat}")
            elif msg.type == "end_of_track":
                pass
            else:
                lines.append(f"{i} unexpected {msg}")
    return lines


def notes_by_mido(path):
    """The notes of a file as a player pairs them, and the strikes still sounding at its end."""
    notes, sounding = [], []
    for i, track in enumerate(mido.MidiFile(path).tracks):
        tick, open_strikes = 0, {}
        for msg in track:
            tick += msg.time
            if msg.type not in ("note_on", "note_off"):
                continue
            strikes = open_strikes.setdefault((msg.channel, msg.note), [])
            if msg.type == "note_on" and msg.velocity > 0:
                strikes.append(tick)
            elif strikes:
                start = strikes.pop(0)
                notes.append(f"{i} {start} {tick - start} {msg.note}")
        sounding += [f"{i} key {key} from {start}" for (_, key), s in open_strikes.items() for start in s]
    return notes, sounding


def by_midicsv(midicsv, path):
    out = subprocess.run([midicsv, path], check=True, capture_output=True, text=True).stdout
    lines = []
    for row in csv.reader(io.StringIO(out), skipinitialspace=True):
        track, tick, kind = int(row[0]), int(row[1]), row[2]
        t = track - 1
        if kind == "Header":
            lines += [f"format {row[3]}", f"tracks {row[4]}", f"ppq {row[5]}"]
        elif kind == "Note_on_c":
            lines.append(f"{t} on {tick} {row[3]} {row[4]} {row[5]}")
        elif kind == "Note_off_c":
            if row[5] != "0":
                lines.append(f"{t} note-off velocity {row[5]}")
            lines.append(f"{t} off {tick} {row[3]} {row[4]}")
        elif kind == "Title_t":
            lines.append(f"{t} name {row[3]}")
        elif kind == "Tempo":
            lines.append(f"{t} tempo {row[3]}")
        elif kind == "Time_signature":
            lines.append(f"{t} timesig {row[3]} {2 ** int(row[4])}")
            if (row[5], row[6]) != ("24", "8"):
                lines.append(f"{t} clocks {row[5]} {row[6]}")
        elif kind in ("Start_track", "End_track", "End_of_file"):
            pass
        else:
            lines.append(f"{t} unexpected {row}")
    return lines


def main():
    folder, midicsv = sys.argv[1], sys.argv[2]
    files = sorted(glob.glob(os.path.join(folder, "*.mid")))
    if not files:
        print("no files to check", file=sys.stderr)
        return 1
    failed = 0
    for path in files:
        with open(path[:-4] + ".events") as f:
            expected = sorted(line.rstrip("\n") for line in f)
        for reader, found in (("mido", by_mido(path)), ("midicsv", by_midicsv(midicsv, path))):
            if sorted(found) != expected:
                failed += 1
                print(f"{os.path.basename(path)}: {reader} disagrees", file=sys.stderr)
                print("  missing:", sorted(set(expected) - set(found))[:10], file=sys.stderr)
                print("  extra:  ", sorted(set(found) - set(expected))[:10], file=sys.stderr)
        with open(path[:-4] + ".notes") as f:
            expected_notes = sorted(line.rstrip("\n") for line in f)
        notes, sounding = notes_by_mido(path)
        if sounding or sorted(notes) != expected_notes:
            failed += 1
            print(f"{os.path.basename(path)}: mido's notes disagree", file=sys.stderr)
            print("  sounding at the end:", sounding[:10], file=sys.stderr)
            print("  missing:", sorted(set(expected_notes) - set(notes))[:10], file=sys.stderr)
            print("  extra:  ", sorted(set(notes) - set(expected_notes))[:10], file=sys.stderr)
    print(f"checked {len(files)} files with mido and midicsv")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
