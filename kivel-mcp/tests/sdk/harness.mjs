// What every end-to-end script of the broker shares: a fresh HOME with its instances folder, the
// child processes to end, and failing with a message.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function harness(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const folder = join(home, ".kivel", "instances");
  mkdirSync(folder, { recursive: true });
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
