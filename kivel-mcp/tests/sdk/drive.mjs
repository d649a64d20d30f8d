// Drives the built kivel_mcp with the official MCP TypeScript SDK client: initialize, tools/list,
// tools/call with text, image and audio content, list_changed when an instance appears, and a
// stopped instance that is named so at once and holds nobody else.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";
import { harness } from "./harness.mjs";

const [broker, fakeInstance] = process.argv.slice(2);
const { home, folder, children, cleanup, fail, check } = harness("kivel-mcp-sdk-");
// Named by its own process id, as a host's descriptor is, so that the broker can look at it.
function startInstance(id) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeInstance, [folder, id], { stdio: ["pipe", "pipe", "inherit"] });
    children.push(child);
    child.stdout.once("data", () => resolve(child));
    child.once("error", reject);
  });
}

setTimeout(() => fail("timed out"), 60000).unref();

await startInstance("1a2b3c4d");
const transport = new StdioClientTransport({ command: broker, args: [], env: { ...process.env, HOME: home } });
const client = new Client({ name: "kivel-sdk-test", version: "1.0.0" });
let changed = 0;
client.setNotificationHandler(ToolListChangedNotificationSchema, () => { changed += 1; });
await client.connect(transport);
const info = client.getServerVersion();
check(info && info.name === "kivel-mcp", "server info " + JSON.stringify(info));
check(client.getServerCapabilities()?.tools?.listChanged === true, "listChanged capability");

const { tools } = await client.listTools();
const names = tools.map((t) => t.name);
check(JSON.stringify(names) === JSON.stringify(["list_instances", "render", "echo"]), "tool names " + JSON.stringify(names));
check(tools[1].inputSchema.properties.instance.type === "string", "instance property");

const listed = await client.callTool({ name: "list_instances", arguments: {} });
check(JSON.parse(listed.content[0].text)[0].id === "1a2b3c4d", "list_instances text");

const rendered = await client.callTool({ name: "render", arguments: { note: 60, instance: "1a2b3c4d" } });
check(JSON.stringify(rendered.content.map((c) => c.type)) === '["text","image","audio"]', "content " + JSON.stringify(rendered.content));
check(rendered.content[1].mimeType === "image/png" && rendered.content[2].mimeType === "audio/wav", "mime types");
check(JSON.parse(rendered.content[0].text).peak === 0.5, "text item");

const echoed = await client.callTool({ name: "echo", arguments: { a: [1, 2] } });
check(echoed.content[0].text === '{\n  "a": [\n    1,\n    2\n  ]\n}', "echo text " + JSON.stringify(echoed.content[0].text));

const missing = await client.callTool({ name: "render", arguments: { instance: "nope" } });
check(missing.isError === true && missing.content[0].text.startsWith("no live kivel with id nope."), "unknown id");

await client.ping();
check(changed === 0, "no list_changed before a change");
// The watcher rescans every 750 ms: wait for its notice with room for a loaded machine.
await startInstance("9f8e7d6c");
for (let i = 0; i < 300 && changed === 0; i++) await new Promise((r) => setTimeout(r, 100));
check(changed === 1, "one list_changed after a new instance, got " + changed);

// One instance stopped (SIGSTOP) after calls to it: a call naming it is answered with the
// stopped text at once (under the SDK's own 60 s timeout, raced against the test's 30 s), the
// other instance, listings and calls without `instance` are served without waiting on it, and
// it answers again once it goes on.
const [first] = children;
await client.callTool({ name: "echo", arguments: { instance: "1a2b3c4d" } });
await client.listTools();
first.kill("SIGSTOP");
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0];
for (let i = 0; i < 3000 && stateOf(first.pid) !== "T"; i++) await new Promise((r) => setTimeout(r, 10));
check(stateOf(first.pid) === "T", "the first instance did not stop");
const timed = async (what, call) => {
  const t0 = performance.now();
  const deadline = setTimeout(() => fail(`${what}: no answer in 30 s`), 30000);
  const answer = await call().catch((e) => fail(`${what}: ${e}`));
  clearTimeout(deadline);
  return [answer, performance.now() - t0];
};
const [stopped, stoppedMs] = await timed("the stopped instance", () =>
  client.callTool({ name: "echo", arguments: { instance: "1a2b3c4d", tag: "held" } }));
check(stopped.isError && stopped.content[0].text === `instance 1a2b3c4d is not answering: its process ${first.pid} is stopped; ` +
      "the call was not sent, so nothing was done",
      "stopped instance: " + JSON.stringify(stopped));
const other = await client.callTool({ name: "echo", arguments: { instance: "9f8e7d6c", tag: "other" } });
check(!other.isError && JSON.parse(other.content[0].text).tag === "other", "other instance: " + JSON.stringify(other));
const unnamed = [];
for (let i = 0; i < 11; i++) {
  const [answer, ms] = await timed("a call without instance", () => client.callTool({ name: "echo", arguments: { tag: `u${i}` } }));
  check(!answer.isError && JSON.parse(answer.content[0].text).tag === `u${i}`, "call without instance: " + JSON.stringify(answer));
  unnamed.push(ms);
}
const [during, listMs] = await timed("tools/list", () => client.listTools());
check(during.tools.some((t) => t.name === "echo"), "tools while one is stopped " + JSON.stringify(during.tools.map((t) => t.name)));
const both = await client.callTool({ name: "list_instances", arguments: {} });
const listedIds = JSON.parse(both.content[0].text).map((i) => i.id);
check(JSON.stringify(listedIds) === '["9f8e7d6c"]', "list_instances while one is stopped: " + both.content[0].text);
console.log(`stopped instance answered in ${stoppedMs.toFixed(0)} ms; calls without instance ${Math.min(...unnamed).toFixed(0)}-` +
            `${Math.max(...unnamed).toFixed(0)} ms; tools/list ${listMs.toFixed(0)} ms`);
first.kill("SIGCONT");
const again = await client.callTool({ name: "echo", arguments: { instance: "1a2b3c4d", tag: "again" } });
check(!again.isError && JSON.parse(again.content[0].text).tag === "again", "after it went on: " + JSON.stringify(again));

await client.close();
cleanup();
console.log("ok");
process.exit(0);
