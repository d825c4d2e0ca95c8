// Test support: answers the fs facility's read commands from a real folder
// on disk, the way the native side answers them (entries in listing order,
// "forbidden path" outside the granted folders).
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, existsSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { FakeBridge } from '../platform/fakeBridge';

export interface TestDisk {
  root: string;
  bridge: FakeBridge;
  /** The next read under this prefix waits until released; later reads pass. */
  hold(prefix: string): () => void;
  write(relative: string, content: string): void;
  remove(): void;
}

export function makeTestDisk(files: Record<string, string>, order: 'sorted' | 'reversed' = 'sorted'): TestDisk {
  const root = mkdtempSync(join(tmpdir(), 'lumisk-models-'));
  const write = (relative: string, content: string) => {
    const path = join(root, relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, content);
  };
  for (const [relative, content] of Object.entries(files)) {
    if (relative.endsWith('/')) mkdirSync(join(root, relative), { recursive: true });
    else write(relative, content);
  }
  const holds: Array<{ prefix: string; gate: Promise<void>; taken: boolean }> = [];
  const waitFor = async (path: string) => {
    const hold = holds.find((h) => !h.taken && path.startsWith(h.prefix));
    if (!hold) return;
    hold.taken = true;
    await hold.gate;
  };
  const bridge = new FakeBridge()
    .handle('plugin:fs|exists', async (a) => existsSync((a as { path: string }).path))
    .handle('plugin:fs|read_dir', async (a) => {
      const path = (a as { path: string }).path;
      await waitFor(path);
      const entries = readdirSync(path, { withFileTypes: true }).sort((x, y) =>
        order === 'sorted' ? x.name.localeCompare(y.name) : y.name.localeCompare(x.name),
      );
      return entries.map((e) => ({ name: e.name, isDirectory: e.isDirectory(), isFile: e.isFile(), isSymlink: false }));
    })
    .handle('plugin:fs|read_text_file', async (a) => {
      const path = (a as { path: string }).path;
      await waitFor(path);
      return readFileSync(path, 'utf8');
    });
  return {
    root,
    bridge,
    hold(prefix) {
      let release!: () => void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      holds.push({ prefix, gate, taken: false });
      return release;
    },
    write,
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

export const modelFile = (id: string, extra: Record<string, unknown> = {}) =>
  JSON.stringify({ Version: 1, Name: `Model ${id}`, ModelID: id, ...extra });
