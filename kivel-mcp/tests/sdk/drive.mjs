// Drives the built kivel_mcp with the official MCP TypeScript SDK client: initialize, tools/list,
// tools/call with text, image and audio content, list_changed when an instance appears, and a
// stopped instance that holds only its own call.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";
import { harness } from "./harness.mjs";

const [broker, fakeInstance] = process.argv.slice(2);
const { home, folder, children, cleanup, fail, check } = harness("kivel-mcp-sdk-");
function startInstance(stem, id) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeInstance, [join(folder, `${process.pid}-${stem}.json`), id], { stdio: ["pipe", "pipe", "inherit"] });
    children.push(child);
    child.stdout.once("data", () => resolve(child));
    child.once("error", reject);
  });
}

setTimeout(() => fail("timed out"), 20000).unref();

await startInstance("0000000a", "1a2b3c4d");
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
await startInstance("0000000b", "9f8e7d6c");
for (let i = 0; i < 40 && changed === 0; i++) await new Promise((r) => setTimeout(r, 100));
check(changed === 1, "one list_changed after a new instance, got " + changed);

// One instance stopped (SIGSTOP) with a call of ours under way: the other instance and the
// listings are still served while it is held, and the held call is answered once it goes on.
const [first] = children;
await client.listTools();
first.kill("SIGSTOP");
// The signal takes effect when the process is next scheduled: the held call goes out only once
// the process is seen stopped, or a loaded machine lets it answer first.
const stateOf = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /s, "")[0];
for (let i = 0; i < 3000 && stateOf(first.pid) !== "T"; i++) await new Promise((r) => setTimeout(r, 10));
check(stateOf(first.pid) === "T", "the first instance did not stop");
let heldDone = false;
const held = client.callTool({ name: "echo", arguments: { instance: "1a2b3c4d", tag: "held" } }, undefined, { timeout: 60000 });
held.then(() => { heldDone = true; }, () => { heldDone = true; });
const other = await client.callTool({ name: "echo", arguments: { instance: "9f8e7d6c", tag: "other" } });
check(!other.isError && JSON.parse(other.content[0].text).tag === "other", "other instance: " + JSON.stringify(other));
const during = await client.listTools();
check(during.tools.some((t) => t.name === "echo"), "tools while one is held " + JSON.stringify(during.tools.map((t) => t.name)));
const both = await client.callTool({ name: "list_instances", arguments: {} });
check(JSON.parse(both.content[0].text).some((i) => i.id === "9f8e7d6c"), "list_instances while one is held: " + both.content[0].text);
check(!heldDone, "the held call was answered while its instance was stopped");
first.kill("SIGCONT");
const answered = await held;
check(!answered.isError && JSON.parse(answered.content[0].text).tag === "held", "held call: " + JSON.stringify(answered));

await client.close();
cleanup();
console.log("ok");
process.exit(0);
