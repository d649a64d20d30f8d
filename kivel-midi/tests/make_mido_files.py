"""Writes MIDI files with mido (which writes running status) for the import test."""
import os
import sys

import mido
from mido import Message, MetaMessage, MidiFile, MidiTrack


def main():
    folder = sys.argv[1]

    # Format 1 at 96 ppq: a tempo track with two tempos and 3/4, a piano track released by
    # note-on velocity 0, a bass track of real note-offs on channel 1.
    f1 = MidiFile(type=1, ticks_per_beat=96)
    tempo = MidiTrack([MetaMessage("set_tempo", tempo=400000, time=0),
                       MetaMessage("time_signature", numerator=3, denominator=4, time=0),
                       MetaMessage("set_tempo", tempo=500000, time=192)])
    piano = MidiTrack([MetaMessage("track_name", name="Piano", time=0),
                       Message("note_on", note=60, velocity=100, time=0),
                       Message("note_on", note=64, velocity=90, time=0),
                       Message("note_on", note=60, velocity=0, time=96),
                       Message("note_on", note=64, velocity=0, time=0),
                       Message("note_on", note=67, velocity=80, time=0),
                       Message("note_on", note=67, velocity=0, time=192)])
    bass = MidiTrack([MetaMessage("track_name", name="Bass", time=0),
                      Message("note_on", channel=1, note=36, velocity=70, time=0),
                      Message("note_off", channel=1, note=36, velocity=64, time=288)])
    f1.tracks += [tempo, piano, bass]
    f1.save(os.path.join(folder, "mido_format1.mid"))

    # Format 0 at 480 ppq: everything in one track, the last channel message on channel 4.
    f0 = MidiFile(type=0, ticks_per_beat=480)
    f0.tracks.append(MidiTrack([MetaMessage("set_tempo", tempo=600000, time=0),
                                MetaMessage("time_signature", numerator=6, denominator=8, time=0),
                                MetaMessage("track_name", name="All", time=0),
                                Message("note_on", channel=0, note=72, velocity=110, time=0),
                                Message("note_on", channel=3, note=48, velocity=60, time=240),
                                Message("note_off", channel=0, note=72, velocity=0, time=240),
                                Message("note_off", channel=3, note=48, velocity=0, time=480),
                                Message("control_change", channel=4, control=7, value=90, time=0)]))
    f0.save(os.path.join(folder, "mido_format0.mid"))


if __name__ == "__main__":
    sys.exit(main())
