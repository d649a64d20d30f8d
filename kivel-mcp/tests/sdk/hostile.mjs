// Drives the built kivel_mcp with the official MCP SDK client through hostile input: every
// unreadable line gets its JSON-RPC error before the next call's reply and the session stays
// connected; a request nested too deep or holding too many values, or with a 1 MiB id, or whose
// arguments hold a number or an escape that does not read, is refused under its id; a numeric id
// past a double's precision comes back with its digits; no reply passes 8 MiB; a slow instance holding 100 calls holds nobody else; a host
// that dies mid-call is reported as ended; and the broker exits soon after its input ends even
// while its client has stopped reading.
import { spawn } from "node:child_process";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { harness, startBridge } from "./harness.mjs";

const [broker, fakeInstance] = process.argv.slice(2);
const { home, folder, children, cleanup, fail, check } = harness("kivel-mcp-hostile-");
const MAX_REPLY = 8 << 20;
setTimeout(() => fail("timed out"), 90000).unref();

// The stdio transport, with raw writes beside the client's messages and a record of every line.
class RecordingTransport {
  constructor(child) {
    this.child = child;
    this.lines = []; // every parsed line, in arrival order
    this.texts = []; // the same lines as they came
    this.pending = Buffer.alloc(0);
  }
  async start() {
    this.child.stdout.on("data", (chunk) => {
      this.pending = Buffer.concat([this.pending, chunk]);
      for (let nl; (nl = this.pending.indexOf(10)) >= 0; ) {
        const line = this.pending.subarray(0, nl);
        this.pending = this.pending.subarray(nl + 1);
        if (line.length > MAX_REPLY) fail(`a reply line of ${line.length} bytes`);
        const message = JSON.parse(line.toString("utf8"));
        this.lines.push(message);
        this.texts.push(line.toString("utf8"));
        // Answers to lines the client never sent are the test's to read.
        const raw = message.id === null || String(message.id).startsWith("raw-") ||
                    (typeof message.id === "number" && !Number.isSafeInteger(message.id));
        if (!raw) this.onmessage?.(message);
      }
    });
    this.child.on("exit", () => this.onclose?.());
  }
  async send(message) {
    this.child.stdin.write(JSON.stringify(message) + "\n");
  }
  raw(bytes) {
    this.child.stdin.write(bytes);
  }
  async close() {
    this.child.stdin.end();
  }
}

// Named by its own process id, so that the broker can tell when it is gone.
function startFakeInstance(id) {
  return new Promise((resolve, reject) => {
    const child = spawn(fakeInstance, [folder, id], { stdio: ["pipe", "pipe", "inherit"] });
    children.push(child);
    child.stdout.once("data", () => resolve(child));
    child.once("error", reject);
  });
}

// An instance that lists itself and its tool at once but never answers a call.
const held = [];
function startSlowInstance(stem, id) {
  return startBridge(folder, stem, (request, socket) => {
    const reply = (result) => socket.end(JSON.stringify({ ok: true, result }) + "\n");
    if (request.op === "list_instances") reply([{ id, name: "Slow", family: "midi", summary: "midi: slow", touched: 1 }]);
    else if (request.op === "tools") reply([{ name: "hold", description: "Hold", inputSchema: { type: "object" } }]);
    else held.push(socket);
  });
}

const fake = await startFakeInstance("1a2b3c4d");
const slow = await startSlowInstance("0000000b", "5105105a");
const child = spawn(broker, [], { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "inherit"] });
children.push(child);
child.stdin.on("error", () => {});
const transport = new RecordingTransport(child);
const client = new Client({ name: "kivel-hostile-test", version: "1.0.0" });
let closed = false;
client.onclose = () => { closed = true; };
await client.connect(transport);

async function echoCall(tag) {
  const answer = await client.callTool({ name: "echo", arguments: { tag } }, undefined, { timeout: 10000 });
  check(!answer.isError && JSON.parse(answer.content[0].text).tag === tag, `echo ${tag}: ${JSON.stringify(answer)}`);
}

// Each unreadable line, then a valid call: the error is there, under the id it carries where the
// line's envelope reads, when the call's reply comes.
const call = (id, args) => `{"jsonrpc":"2.0","id":"${id}","method":"tools/call","params":{"name":"echo","arguments":${args}}}\n`;
const hostile = [
  ["a 10 MB id", `{"jsonrpc":"2.0","id":"${"i".repeat(10_000_000)}","method":"ping"}\n`, null, -32600, "Invalid Request: the id is"],
  ["200-deep JSON", "[".repeat(200) + "]".repeat(200) + "\n", null, -32700, "Parse error: recursion limit exceeded"],
  ["1e400", call("raw-1e400", '{"x":1e400}'), "raw-1e400", -32700, "Parse error: number out of range"],
  ["a lone surrogate", call("raw-surrogate", '{"s":"\\ud800"}'), "raw-surrogate", -32700,
   "Parse error: unexpected end of hex escape"],
  ["truncated JSON", '{"jsonrpc":"2.0","id":6,"method":"pi\n', null, -32700, "Parse error: EOF while parsing"],
  ["a 70 MiB line", Buffer.alloc(70 << 20, 0x61), null, -32700, "Parse error: the line is 73400320 bytes"],
  ["invalid UTF-8", Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]), null, -32700, "Parse error: the line is not valid UTF-8"],
  ["no request", "[1,2]\n", null, -32600, "Invalid Request"],
];
for (const [name, bytes, id, code, start] of hostile) {
  const before = transport.lines.length;
  transport.raw(bytes);
  if (name === "a 70 MiB line") transport.raw("\n");
  await echoCall(name);
  const error = transport.lines.slice(before).findIndex((m) => m.id === id && m.error);
  check(error >= 0, `${name}: no error reply before the next call's reply`);
  const got = transport.lines[before + error].error;
  check(got.code === code && got.message.startsWith(start), `${name}: ${JSON.stringify(got).slice(0, 300)}`);
  check(!closed, `${name}: the session closed`);
}

// A call nested 200 deep is refused under its own id, so the client does not wait out its timeout.
let deep = 0;
for (let i = 0; i < 200; i++) deep = [deep];
const refused = await client.callTool({ name: "echo", arguments: { deep } }, undefined, { timeout: 60000 }).then(() => null, (e) => e);
check(refused !== null && refused.code === -32602 && /nested deeper than 127 levels/.test(refused.message),
      "200-deep call: " + String(refused));
await echoCall("after the deep call");

// Requests that a bound refuses are answered under their ids: a call whose arguments hold more
// values than the reader takes fails at once instead of at the client's timeout, and an id over
// the served length comes back whole.
const counted = await client.callTool({ name: "echo", arguments: { a: new Array(5_000_000).fill(0) } }).then(() => null, (e) => e);
check(counted !== null && counted.code === -32700 && /too many values/.test(counted.message), "5,000,000 values: " + String(counted));
const longId = "raw-" + "i".repeat(1 << 20);
const beforeLong = transport.lines.length;
transport.raw(JSON.stringify({ jsonrpc: "2.0", id: longId, method: "ping" }) + "\n");
await echoCall("after the long id");
const longReply = transport.lines.slice(beforeLong).find((m) => m.id === longId);
check(longReply?.error?.code === -32600 && /over the limit of 4096 bytes/.test(longReply.error.message),
      "1 MiB id: " + JSON.stringify(longReply?.error ?? transport.lines.slice(beforeLong).map((m) => String(m.id).slice(0, 20))));

// A numeric id past a double's precision comes back with the digits it was sent with.
const bigId = "123456789012345678901234567890";
const beforeBig = transport.texts.length;
transport.raw(`{"jsonrpc":"2.0","id":${bigId},"method":"ping"}\n`);
await echoCall("after the big id");
check(transport.texts.slice(beforeBig).includes(`{"id":${bigId},"jsonrpc":"2.0","result":{}}`),
      "big id: " + JSON.stringify(transport.texts.slice(beforeBig)));

// A 10 MB argument that the instance sends back whole: the broker answers with the size instead.
const big = await client.callTool({ name: "echo", arguments: { spec_id: "s".repeat(10_000_000) } }, undefined, { timeout: 10000 });
check(big.isError === true && /^the reply is \d+ bytes \([\d.]+ MiB\), over the limit of 8388608 bytes/.test(big.content[0].text),
      "big reply: " + JSON.stringify(big).slice(0, 300));
await echoCall("after the big reply");

// 100 calls held by the slow instance; ping, tools/list and the other instance are still served.
const holds = [];
for (let i = 0; i < 100; i++) {
  holds.push(client.callTool({ name: "hold", arguments: { i } }, undefined, { timeout: 80000 }).catch(() => {}));
}
for (let i = 0; i < 100 && held.length < 8; i++) await new Promise((r) => setTimeout(r, 50));
check(held.length === 8, `the slow instance holds ${held.length} calls, not 8 (the rest wait in the broker)`);
const t0 = Date.now();
await client.ping({ timeout: 10000 });
const { tools } = await client.listTools(undefined, { timeout: 10000 });
check(tools.some((t) => t.name === "hold") && tools.some((t) => t.name === "echo"), "tools " + JSON.stringify(tools.map((t) => t.name)));
await echoCall("beside the held calls");
check(Date.now() - t0 < 10000, "served behind the held calls");

// A host that dies mid-call, then a call of its tool with nobody left who has it.
const died = await client.callTool({ name: "die", arguments: { instance: "1a2b3c4d" } }, undefined, { timeout: 10000 });
check(died.isError && died.content[0].text === "the instance ended before it answered (its process is gone)",
      "died: " + JSON.stringify(died));
await new Promise((r) => fake.exitCode !== null ? r() : fake.once("exit", r));
const gone = await client.callTool({ name: "echo", arguments: {} }, undefined, { timeout: 10000 });
check(gone.isError && gone.content[0].text === "no live kivel has the tool echo. Live: Slow (midi) [5105105a]",
      "gone: " + JSON.stringify(gone));

// The client stops reading; replies fill the pipe; the end of input still ends the broker at once.
child.stdout.pause();
for (let i = 0; i < 40; i++) transport.raw(JSON.stringify({ jsonrpc: "2.0", id: `fill${i}`, method: "tools/list" }) + "\n");
for (let i = 0; i < 40; i++) {
  transport.raw(JSON.stringify({ jsonrpc: "2.0", id: `big${i}`, method: "initialize", params: { protocolVersion: "v".repeat(200000) } }) + "\n");
}
await new Promise((r) => setTimeout(r, 500));
check(child.exitCode === null, "the broker ended before its input did");
const ending = Date.now();
child.stdin.end();
await new Promise((r) => child.exitCode !== null ? r() : child.once("exit", r));
const took = Date.now() - ending;
// A broker stuck on the full pipe never exits; the bound only leaves room for a loaded machine.
check(took < 20000, `the broker took ${took} ms to exit after its input ended`);
console.log(`exit ${took} ms after the end of input`);

slow.close();
for (const s of held) s.destroy();
cleanup();
console.log("ok");
process.exit(0);
