// The real synth in the project's CLAP host, driven through the built kivel_mcp with the official
// MCP TypeScript SDK client: while the host is stopped (SIGSTOP), an apply_to_live of an exemplar
// and a save_preset are answered as not done; once the host goes on and has answered another
// call, the live spec is the one it had and no preset file was written.
import { spawn } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { harness } from "./harness.mjs";

const [broker, play, synth] = process.argv.slice(2);
const { home, folder, children, cleanup, fail, check } = harness("kivel-synth-sdk-");
const env = { ...process.env, HOME: home };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0];

setTimeout(() => fail("timed out"), 120000).unref();
process.on("unhandledRejection", (e) => fail(String(e?.stack ?? e)));
process.on("uncaughtException", (e) => fail(String(e?.stack ?? e)));

const host = spawn(play, [synth, "dev.kivel.ai_synth"], { env, stdio: ["pipe", "ignore", "inherit"] });
children.push(host);
host.once("exit", (code, signal) => fail(`the CLAP host ended (${code ?? signal})`));
const named = () => readdirSync(folder).some((n) => n.startsWith(`${host.pid}-`) && n.endsWith(".json"));
for (let i = 0; i < 600 && !named(); i++) await sleep(50);
check(named(), "no descriptor for the synth host");

const transport = new StdioClientTransport({ command: broker, args: [], env });
const client = new Client({ name: "kivel-synth-test", version: "1.0.0" });
await client.connect(transport);
const call = async (name, args) => {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 60000 });
  check(!result.isError, `${name}: ${JSON.stringify(result).slice(0, 400)}`);
  return JSON.parse(result.content[0].text);
};

const [instance] = await call("list_instances", {});
check(instance?.family === "synth", "the synth instance: " + JSON.stringify(instance));
const id = instance.id;
// What plays, as the tools read it: the listing's entry and the live spec's graph.
const live = async () => {
  const listed = (await call("list_instances", {})).find((m) => m.id === id);
  const { spec_id } = await call("sync_live", { instance: id });
  const { spec_id: _, ...graph } = await call("graph_inspect", { instance: id, spec_id });
  return JSON.stringify({ name: listed?.name, summary: listed?.summary, graph });
};
const before = await live();
const { spec_id: bell } = await call("open_exemplar", { instance: id, name: "FM Bell" });
check(typeof bell === "string", "open_exemplar gave no spec_id");

host.kill("SIGSTOP");
for (let i = 0; i < 3000 && stateOf(host.pid) !== "T"; i++) await sleep(10);
check(stateOf(host.pid) === "T", "the host did not stop");
const notDone = `instance ${id} is not answering: its process ${host.pid} is stopped; the call was not sent, so nothing was done`;
for (const [name, args] of [["apply_to_live", { spec_id: bell }], ["save_preset", { name: "ghost" }]]) {
  const answer = await client.callTool({ name, arguments: { instance: id, ...args } });
  check(answer.isError && answer.content[0].text === notDone, `${name} to the stopped host: ${JSON.stringify(answer)}`);
}
host.kill("SIGCONT");
for (let i = 0; i < 3000 && stateOf(host.pid) === "T"; i++) await sleep(10);
const after = await live();
check(after === before, `the live spec changed after the host went on:\n${before}\n${after}`);
const presets = join(home, "Documents", "Vornel", "Presets");
check(!existsSync(join(presets, "ghost.ksy")), "the save_preset answered as not done wrote its file");

await client.close();
host.removeAllListeners("exit");
cleanup();
console.log("ok");
process.exit(0);
