// Not a test: the broker's figures under faults, with the real synth, printed for the record.
//   node kivel-mcp/tests/sdk/fault_figures.mjs <kivel_mcp> <kivel_clap_play> <kivel_daw_shell.clap>
// 1. Two synth hosts; one is stopped (SIGSTOP) after a call to it: the time of a named call to it
//    through the SDK client with its default request timeout, of calls without `instance` and of
//    tools/list while it is stopped.
// 2. One process whose instance is added and removed 100 times under new ids, its tools the
//    synth's own listing, listed and called each time: the broker's RSS before and after.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { harness, startBridge } from "./harness.mjs";

const [broker, play, synth] = process.argv.slice(2);
const { home, folder, children, cleanup, check } = harness("kivel-mcp-figures-");
const env = { ...process.env, HOME: home };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0];
const rssOf = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
const descriptorOf = (pid) => readdirSync(folder).find((n) => n.startsWith(`${pid}-`) && n.endsWith(".json"));

async function startHost() {
  const child = spawn(play, [synth, "dev.kivel.ai_synth"], { env, stdio: ["pipe", "ignore", "inherit"] });
  children.push(child);
  for (let i = 0; i < 600 && !descriptorOf(child.pid); i++) await sleep(50);
  check(descriptorOf(child.pid), "no descriptor for the synth host");
  return child;
}

// One bridge exchange, as the broker makes it.
function exchange(descriptor, request) {
  const { port, token } = JSON.parse(readFileSync(join(folder, descriptor), "utf8"));
  return new Promise((resolve, reject) => {
    let text = "";
    const socket = connect(port, "127.0.0.1", () => socket.write(`${token}\n${JSON.stringify(request)}\n`));
    socket.on("data", (chunk) => {
      text += chunk.toString("utf8");
      if (text.includes("\n")) {
        socket.destroy();
        resolve(JSON.parse(text));
      }
    });
    socket.on("error", reject);
  });
}

async function startBroker() {
  const transport = new StdioClientTransport({ command: broker, args: [], env });
  const client = new Client({ name: "kivel-figures", version: "1.0.0" });
  await client.connect(transport);
  return { client, pid: transport.pid };
}

async function timed(call) {
  const t0 = performance.now();
  const answer = await call().catch((e) => ({ isError: true, content: [{ text: String(e) }] }));
  return [answer, performance.now() - t0];
}

// 1. A stopped host.
const a = await startHost();
const b = await startHost();
let { client } = await startBroker();
const listed = JSON.parse((await client.callTool({ name: "list_instances", arguments: {} })).content[0].text);
check(listed.length === 2, "two synth instances: " + JSON.stringify(listed));
const ids = Object.fromEntries(listed.map((m) => [m.id, m.id]));
const idOf = async (host) => (await exchange(descriptorOf(host.pid), { op: "list_instances" })).result[0].id;
const [idA, idB] = [await idOf(a), await idOf(b)];
check(ids[idA] && ids[idB], "ids");
const synthTools = (await exchange(descriptorOf(a.pid), { op: "tools", instance: idA })).result;
await client.callTool({ name: "get_workflow", arguments: { instance: idA } });
a.kill("SIGSTOP");
while (stateOf(a.pid) !== "T") await sleep(5);
const [stopped, stoppedMs] = await timed(() => client.callTool({ name: "get_workflow", arguments: { instance: idA } }));
console.log(`named call to the stopped host: ${stoppedMs.toFixed(0)} ms: ${stopped.content[0].text.slice(0, 120)}`);
const unnamed = [];
for (let i = 0; i < 11; i++) {
  const [answer, ms] = await timed(() => client.callTool({ name: "get_workflow", arguments: {} }));
  check(!answer.isError, "a call without instance: " + JSON.stringify(answer).slice(0, 300));
  unnamed.push(ms.toFixed(0));
}
console.log(`calls without instance while it is stopped: ${unnamed.join(", ")} ms`);
const [, listMs] = await timed(() => client.listTools());
console.log(`tools/list while it is stopped: ${listMs.toFixed(0)} ms`);
({ client } = await startBroker());
const [, freshMs] = await timed(() => client.callTool({ name: "get_workflow", arguments: { instance: idB } }));
console.log(`a fresh broker's first named call (to the running host) while one is stopped: ${freshMs.toFixed(0)} ms`);
a.kill("SIGKILL");
b.kill("SIGKILL");
await sleep(200);

// 2. 100 add/remove cycles in one process, whose descriptor is named by this process's id.
let hosted = null;
const tools = JSON.stringify({ ok: true, result: synthTools });
const server = await startBridge(folder, "0000000c", (request, socket) => {
  const meta = { id: hosted, name: "Pad", family: "synth", summary: "synth: pad", touched: 1 };
  if (request.op === "list_instances") socket.end(JSON.stringify({ ok: true, result: hosted ? [meta] : [] }) + "\n");
  else if (request.op === "tools") socket.end(tools + "\n");
  else socket.end(JSON.stringify({ ok: true, result: { workflow: "w" } }) + "\n");
});
const fresh = await startBroker();
client = fresh.client;
await client.listTools();
const before = rssOf(fresh.pid);
for (let cycle = 0; cycle < 100; cycle++) {
  hosted = `c${String(cycle).padStart(7, "0")}`;
  await client.listTools();
  await client.callTool({ name: "get_workflow", arguments: { instance: hosted } });
  hosted = null;
  await client.listTools();
}
console.log(`broker RSS: ${(before / 1024).toFixed(1)} MB after the first tools/list, ` +
            `${(rssOf(fresh.pid) / 1024).toFixed(1)} MB after 100 add/remove cycles ` +
            `(tool listing ${(tools.length / 1024).toFixed(0)} kB)`);
server.close();
cleanup();
process.exit(0);
