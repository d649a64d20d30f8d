// Drives two headless MIDI studios (one plain, one with the demo melody) through the built
// kivel_mcp with the official MCP TypeScript SDK client: the studios' serving lines, the song
// listing, the thirteen song tools, add_notes and export_mid, the written file read back by
// python3-mido, and an export_mid sent to a stopped studio that never writes its file.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { harness } from "./harness.mjs";

const [broker, studio] = process.argv.slice(2);
const { home, children, cleanup, fail, check } = harness("kivel-studio-sdk-");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

setTimeout(() => fail("timed out"), 30000).unref();
// A headless studio parks until it is killed: no way out of this script may leave one behind.
process.on("unhandledRejection", (e) => fail(String(e?.stack ?? e)));
process.on("uncaughtException", (e) => fail(String(e?.stack ?? e)));

// Starts a studio and waits for its two start lines; resolves with its id and descriptor path.
function startStudio(args) {
  return new Promise((resolve, reject) => {
    const child = spawn(studio, args, { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, HOME: home } });
    children.push(child);
    let err = "";
    child.stderr.on("data", (d) => {
      err += d.toString();
      const lines = err.split("\n");
      if (lines.length < 3) return;
      const m = /^kivel-midi-studio \[(midi_(\d+))\] serving MCP at (.+)$/.exec(lines[0]);
      if (!m || Number(m[2]) !== child.pid) return reject(new Error("serving line " + JSON.stringify(lines[0])));
      if (!m[3].startsWith(join(home, ".kivel", "instances") + "/")) return reject(new Error("descriptor " + m[3]));
      if (lines[1] !== "kivel-midi-studio: headless (MCP only, no window)") return reject(new Error("headless line " + lines[1]));
      resolve({ id: m[1], descriptor: m[3], child });
    });
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error("studio ended with " + code + ": " + err)));
  });
}

async function waitFor(path) {
  for (let i = 0; i < 100 && !existsSync(path); i++) await sleep(50);
  check(existsSync(path), "no descriptor " + path);
}

const plain = await startStudio(["--headless"]);
const demo = await startStudio(["--headless", "--demo"]);
await waitFor(plain.descriptor);
await waitFor(demo.descriptor);

const transport = new StdioClientTransport({ command: broker, args: [], env: { ...process.env, HOME: home } });
const client = new Client({ name: "kivel-studio-test", version: "1.0.0" });
await client.connect(transport);

const listed = JSON.parse((await client.callTool({ name: "list_instances", arguments: {} })).content[0].text);
const byId = Object.fromEntries(listed.map((m) => [m.id, m]));
const plainSong = byId[plain.id + "_1"];
const demoSong = byId[demo.id + "_1"];
check(plainSong && plainSong.name === "Untitled" && plainSong.family === "midi", "plain song " + JSON.stringify(listed));
check(plainSong.summary === "0 note(s) @ 120 bpm", "plain summary " + plainSong.summary);
check(demoSong && demoSong.summary === "9 note(s) @ 120 bpm", "demo summary " + JSON.stringify(demoSong));

const { tools } = await client.listTools();
const songTools = tools.filter((t) => t.name !== "list_instances").map((t) => t.name).sort();
const want = ["add_notes", "clear", "close_song", "export_mid", "import_mid", "inspect_song", "list_songs", "new_song",
  "quantize", "select_song", "set_tempo", "set_time_sig", "transpose"];
check(JSON.stringify(songTools) === JSON.stringify(want), "song tools " + JSON.stringify(songTools));
for (const t of tools.filter((t) => t.name !== "list_instances")) {
  check(t.inputSchema?.properties?.instance?.type === "string", "instance property of " + t.name);
}

const added = await client.callTool({
  name: "add_notes",
  arguments: { instance: demoSong.id, track: 0, notes: [{ name: "E5", start_beat: 8, len_beat: 2, velocity: 90 }] },
});
check(!added.isError && JSON.parse(added.content[0].text).added === 1, "add_notes " + JSON.stringify(added));
const path = join(home, "demo.mid");
const exported = await client.callTool({ name: "export_mid", arguments: { instance: demoSong.id, path } });
check(!exported.isError && JSON.parse(exported.content[0].text).notes === 10, "export_mid " + JSON.stringify(exported));

// mido: every note-on with its absolute tick, pitch and velocity.
const read = spawnSync("/usr/bin/python3", ["-c", `
import json, sys, mido
f = mido.MidiFile(sys.argv[1])
notes = []
for track in f.tracks:
    t = 0
    for m in track:
        t += m.time
        if m.type == "note_on" and m.velocity > 0:
            notes.append([t, m.note, m.velocity])
print(json.dumps({"ppq": f.ticks_per_beat, "notes": sorted(notes)}))
`, path], { encoding: "utf8" });
check(read.status === 0, "mido: " + read.stderr);
const heard = JSON.parse(read.stdout);
check(heard.ppq === 480, "ppq " + heard.ppq);
const expected = [[0, 48, 78], [0, 60, 100], [480, 62, 100], [960, 64, 100], [1440, 65, 100], [1920, 67, 100],
  [2400, 69, 100], [2880, 71, 100], [3360, 72, 100], [3840, 76, 90]];
check(JSON.stringify(heard.notes) === JSON.stringify(expected), "notes " + JSON.stringify(heard.notes));

// A studio stopped (SIGSTOP) is sent nothing: the call is answered as not done, and once the
// studio goes on and has answered another call, the file was still never written.
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0];
demo.child.kill("SIGSTOP");
for (let i = 0; i < 3000 && stateOf(demo.child.pid) !== "T"; i++) await sleep(10);
check(stateOf(demo.child.pid) === "T", "the studio did not stop");
const ghost = join(home, "ghost.mid");
const refused = await client.callTool({ name: "export_mid", arguments: { instance: demoSong.id, path: ghost } });
check(refused.isError && refused.content[0].text === `instance ${demoSong.id} is not answering: its process ` +
      `${demo.child.pid} is stopped; the call was not sent, so nothing was done`, "stopped studio: " + JSON.stringify(refused));
demo.child.kill("SIGCONT");
const songs = await client.callTool({ name: "list_songs", arguments: { instance: demoSong.id } });
check(!songs.isError, "after the studio went on: " + JSON.stringify(songs));
check(!existsSync(ghost), "the export answered as not done wrote its file");

await client.close();
cleanup();
console.log("ok");
process.exit(0);
