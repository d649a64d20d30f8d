// What every end-to-end script of the broker shares: a fresh HOME with its instances folder, the
// child processes to end, and failing with a message.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function harness(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const folder = join(home, ".kivel", "instances");
  // Private, as a bridge server leaves it: the broker reads no folder that others may write.
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const children = [];
  const cleanup = () => {
    for (const c of children) c.kill("SIGKILL");
    rmSync(home, { recursive: true, force: true });
  };
  const fail = (message) => {
    console.error("FAIL: " + message);
    cleanup();
    process.exit(1);
  };
  const check = (cond, message) => {
    if (!cond) fail(message);
  };
  return { home, folder, children, cleanup, fail, check };
}

// A bridge server in this process, named in the instances folder as `<pid>-<stem>.json` with
// token "t": each connection's request line goes to onRequest(request, socket) once its token
// line and request line are in. Resolves with the listening server.
export function startBridge(folder, stem, onRequest) {
  const server = createServer((socket) => {
    let text = "";
    socket.on("data", (chunk) => {
      text += chunk.toString("utf8");
      const lines = text.split("\n");
      if (lines.length < 3) return;
      onRequest(JSON.parse(lines[1]), socket);
    });
    socket.on("error", () => {});
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      writeFileSync(join(folder, `${process.pid}-${stem}.json`),
                    JSON.stringify({ transport: "tcp", port: server.address().port, token: "t" }));
      resolve(server);
    });
  });
}
