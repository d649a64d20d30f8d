// The system's main job, run by scripts/build after the build: the synth plug-in live in the
// project's CLAP host beside the headless MIDI studio with its demo song, both driven through the
// MCP broker kivel_mcp by the official MCP SDK client. It lists the live instances and their
// tools, builds a small sound on the synth's stored spec with the builder tools, renders it with
// the probe tools, prints the WAV's path and the level sox reads from it, and applies the sound to
// the live synth.
//
//   node scripts/main-job.mjs [build folder, default build/release]
//
// Everything runs under a home folder of its own (<build>/main-job/home), so the job neither sees
// nor disturbs other live instances; the WAV stays there after the run.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const build = resolve(process.argv[2] ?? join(root, "build", "release"));

// The SDK client pinned by the broker's end-to-end test (installed by scripts/setup).
const sdk = createRequire(join(root, "kivel-mcp", "tests", "sdk", "package.json"));
const load = async (name) => import(pathToFileURL(sdk.resolve(name)).href);
const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = await load("@modelcontextprotocol/sdk/client/stdio.js");

const programs = {
  host: join(build, "kivel-clap-host", "kivel_clap_play"),
  synth: join(build, "kivel-daw-shell", "kivel_daw_shell.clap"),
  studio: join(build, "kivel-midi-studio", "kivel_midi_studio"),
  broker: join(build, "kivel-mcp", "kivel_mcp"),
};
const home = join(build, "main-job", "home");
const env = { ...process.env, HOME: home };
const children = [];
let client = null;

function say(text) {
  console.log(`main job: ${text}`);
}
class JobError extends Error {}
function fail(text) {
  throw new JobError(text);
}

// Starts a program and waits until a line of its output contains `marker`.
function start(name, command, args, stream, marker) {
  return new Promise((resolveStart, rejectStart) => {
    const stdio = ["pipe", "inherit", "inherit"];
    stdio[stream === "stdout" ? 1 : 2] = "pipe";
    const child = spawn(command, args, { env, stdio });
    children.push(child);
    let seen = "";
    const timer = setTimeout(() => rejectStart(new JobError(`${name} did not start: ${seen.trim()}`)), 20000);
    child[stream].on("data", (chunk) => {
      seen += chunk.toString();
      if (seen.includes(marker)) {
        clearTimeout(timer);
        resolveStart(child);
      }
    });
    // Keep draining, so the program never blocks on a full pipe.
    child[stream].resume();
    child.once("error", (e) => rejectStart(new JobError(`${name}: ${e.message}`)));
    child.once("exit", (code) => rejectStart(new JobError(`${name} ended with status ${code}: ${seen.trim()}`)));
  });
}

// A tool call through the broker: its result as JSON (or text), or a failure with the tool's text.
async function call(name, args) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = result.content?.find((c) => c.type === "text")?.text ?? "";
  if (result.isError) fail(`${name} failed: ${text}`);
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

async function liveInstances(wanted) {
  for (let i = 0; i < 100; i++) {
    const listed = await call("list_instances", {});
    const list = Array.isArray(listed) ? listed : [];
    if (wanted.every((family) => list.some((m) => m.family === family))) return list;
    await new Promise((r) => setTimeout(r, 200));
  }
  fail(`the broker does not list a ${wanted.join(" and a ")} instance`);
}

function soxLevel(path) {
  const out = spawnSync("sox", [path, "-n", "stat"], { encoding: "utf8" });
  if (out.status !== 0) fail(`sox cannot read ${path}: ${out.stderr.trim()}`);
  const value = (label) => {
    const m = out.stderr.match(new RegExp(`^${label}:\\s+(-?[0-9.eE+-]+)`, "m"));
    return m ? Number(m[1]) : NaN;
  };
  return { peak: value("Maximum amplitude"), rms: value("RMS\\s+amplitude"), seconds: value("Length \\(seconds\\)") };
}

const db = (x) => (x > 0 ? (20 * Math.log10(x)).toFixed(1) : "-inf");

async function job() {
  for (const [what, path] of Object.entries(programs)) {
    if (!existsSync(path)) fail(`${what} not built: ${path} (run scripts/build)`);
  }
  rmSync(home, { recursive: true, force: true });
  mkdirSync(home, { recursive: true });

  // 1. The synth live in the project's CLAP host, and the studio headless with its demo song.
  const host = await start("the CLAP host", programs.host, [programs.synth, "dev.kivel.ai_synth"], "stdout", "playing");
  say(`kivel_daw_shell.clap plays in the CLAP host (kivel_clap_play, pid ${host.pid})`);
  const studio = await start("the studio", programs.studio, ["--headless", "--demo"], "stderr", "serving MCP at");
  say(`kivel_midi_studio --headless --demo serves its songs (pid ${studio.pid})`);

  // 2. The broker, through the MCP SDK client.
  client = new Client({ name: "kivel-main-job", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: programs.broker, args: [], env, stderr: "inherit" }));
  const server = client.getServerVersion();
  say(`connected to ${server?.name} ${server?.version}`);

  const instances = await liveInstances(["synth", "midi"]);
  say(`${instances.length} live instance(s):`);
  for (const m of instances) console.log(`  ${m.id}  ${m.family.padEnd(7)} ${m.name}: ${m.summary}`);
  const synth = instances.find((m) => m.family === "synth");
  const song = instances.find((m) => m.family === "midi");

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  say(`${tools.length} tool(s) listed: ${names.join(", ")}`);
  const missing = ["sync_live", "graph_inspect", "graph_add_node", "graph_connect", "graph_set_output",
    "graph_validate", "render_test_notes", "apply_to_live"].filter((n) => !names.includes(n));
  if (missing.length) fail(`the synth does not offer ${missing.join(", ")}`);

  // 3. A small sound on the live synth's stored spec: a low-pass after its voice.
  const on = (args) => ({ ...args, instance: synth.id });
  const { spec_id } = await call("sync_live", on({}));
  const view = await call("graph_inspect", on({ spec_id }));
  if (view.output === null || view.output === undefined) fail(`the synth's graph has no output: ${JSON.stringify(view)}`);
  const added = await call("graph_add_node", on({ spec_id, op: "lowpass_hz", params: { cutoff_hz: 1200, q: 0.7 } }));
  await call("graph_connect", on({ spec_id, from: view.output, to: added.node_id, inlet: "audio" }));
  await call("graph_set_output", on({ spec_id, node_id: added.node_id }));
  const checked = await call("graph_validate", on({ spec_id }));
  if (!checked.ok) fail(`the graph does not validate: ${JSON.stringify(checked.errors)}`);
  say(`built ${spec_id}: node ${view.output} into lowpass_hz(1200 Hz) node ${added.node_id}, validated`);

  // 4. Rendered with the probe tools, and read back by sox.
  const rendered = await call("render_test_notes", on({ spec_id, clip_preset: "melody", format: "wav" }));
  const wav = rendered.audio_path;
  if (typeof wav !== "string") fail(`render_test_notes gave no audio_path: ${JSON.stringify(rendered).slice(0, 400)}`);
  const level = soxLevel(wav);
  if (!(level.peak > 0)) fail(`the render is silent: ${wav}`);
  say(`rendered ${wav}`);
  say(`level (sox): peak ${level.peak} (${db(level.peak)} dBFS), RMS ${level.rms} (${db(level.rms)} dBFS), ${level.seconds} s`);

  // The sound goes live in the running synth.
  const applied = await call("apply_to_live", on({ spec_id }));
  if (!applied.ok) fail(`apply_to_live refused: ${JSON.stringify(applied)}`);
  const now = (await call("list_instances", {})).find((m) => m.id === synth.id);
  say(`applied to the live synth ${synth.id}: ${now?.summary}`);

  // The studio's song answers through the same broker.
  if (names.includes("inspect_song")) {
    const s = await call("inspect_song", { instance: song.id });
    say(`the song "${song.name}" beside it: ${s.note_count} note(s) in ${s.length_bars} bar(s) at ${s.tempo_bpm} bpm`);
  }
}

let status = 0;
const watchdog = setTimeout(() => {
  console.error("main job: FAILED: timed out");
  for (const c of children) c.kill("SIGKILL");
  process.exit(1);
}, 180000);
try {
  await job();
  say("done");
} catch (e) {
  console.error(`main job: FAILED: ${e instanceof JobError ? e.message : e.stack ?? e}`);
  status = 1;
} finally {
  if (client) await client.close().catch(() => {});
  children[0]?.stdin?.end();  // the CLAP host ends when its input closes
  for (const c of children.slice(1)) {
    if (c.exitCode === null) c.kill("SIGTERM");
  }
  await Promise.all(children.map((c) => (c.exitCode !== null || c.signalCode !== null ? null : new Promise((r) => c.once("exit", r)))));
  clearTimeout(watchdog);
  // The CLAP host tears the plug-in down itself once its input closes: it must end cleanly.
  const host = children[0];
  if (status === 0 && host && host.exitCode !== 0) {
    console.error(`main job: FAILED: the CLAP host ended with status ${host.exitCode ?? host.signalCode}`);
    status = 1;
  }
}
process.exit(status);
