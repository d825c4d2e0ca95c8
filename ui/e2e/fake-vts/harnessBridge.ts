// The browser tests' stand-in for the native side: the WebSocket facility on
// the browser's own WebSocket, the secret store in a Map kept in local
// storage (so it survives a reload, as the desktop store survives a restart),
// back-end events that the test fires, and every other command recorded and
// answered as the command table answers a name it does not know.

type Handler = (payload: unknown) => void;

export interface HarnessBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: Handler): Promise<() => void>;
  channel(onMessage: Handler): { id: number; close(): void };
}

const SECRETS_KEY = '__harness_secrets';
const channels = new Map<number, Handler>();
const sockets = new Map<number, globalThis.WebSocket>();
const listeners = new Map<string, Set<Handler>>();
let nextChannel = 1;
let nextSocket = 1;

export const invocations: Array<{ cmd: string; args: unknown }> = [];

// A folder tree in memory with the native side's scope rules: reads outside
// the granted folders fail, a folder picked in the dialog is granted, and a
// revoke takes the grant back. Kept in local storage, as the grants file
// keeps the grants across runs.
const FS_KEY = '__harness_fs';
interface FakeFs {
  files: Record<string, string>;
  dirs: string[];
  granted: string[];
  dialogAnswer: string | null;
}
function loadFs(): FakeFs {
  try {
    return {
      files: {},
      dirs: [],
      granted: [],
      dialogAnswer: null,
      ...JSON.parse(localStorage.getItem(FS_KEY) ?? '{}'),
    };
  } catch {
    return { files: {}, dirs: [], granted: [], dialogAnswer: null };
  }
}
function saveFs(fs: FakeFs): void {
  localStorage.setItem(FS_KEY, JSON.stringify(fs));
}
export const fakeFs = {
  /** Adds files (path to content) and makes every folder on their way exist. */
  add(files: Record<string, string>, dirs: string[] = []): void {
    const fs = loadFs();
    Object.assign(fs.files, files);
    fs.dirs.push(...dirs);
    saveFs(fs);
  },
  answerDialog(path: string | null): void {
    const fs = loadFs();
    fs.dialogAnswer = path;
    saveFs(fs);
  },
  granted: (): string[] => loadFs().granted,
};
const under = (path: string, dir: string) => path === dir || path.startsWith(dir.endsWith('/') ? dir : dir + '/');
function fsCommand(cmd: string, a: any): unknown {
  const fs = loadFs();
  const path: string = a.path;
  const isDir = (p: string) =>
    fs.dirs.some((d) => under(d, p)) || Object.keys(fs.files).some((f) => f !== p && under(f, p));
  if (cmd === 'plugin:dialog|open') {
    if (fs.dialogAnswer) {
      fs.granted.push(fs.dialogAnswer);
      saveFs(fs);
    }
    return fs.dialogAnswer;
  }
  if (cmd === 'allow_directory_in_fs_scope') {
    fs.granted.push(a.directoryPath);
    saveFs(fs);
    return null;
  }
  if (cmd === 'plugin:fs-scope|revoke_directory') {
    fs.granted = fs.granted.filter((g) => g !== path);
    saveFs(fs);
    return null;
  }
  if (!fs.granted.some((g) => under(path, g))) throw `forbidden path: ${path}`;
  if (cmd === 'plugin:fs|exists') return path in fs.files || isDir(path);
  if (cmd === 'plugin:fs|read_text_file') {
    if (!(path in fs.files)) throw `failed to open ${path}: No such file or directory (os error 2)`;
    return fs.files[path];
  }
  // read_dir: the direct children, in the order they were added.
  if (!isDir(path)) throw `failed to read directory ${path}: No such file or directory (os error 2)`;
  const names = new Map<string, boolean>();
  for (const p of [...Object.keys(fs.files), ...fs.dirs]) {
    if (!under(p, path) || p === path) continue;
    const rest = p.slice(path.length + 1);
    const [name, ...deeper] = rest.split('/');
    if (name) names.set(name, names.get(name) === true || deeper.length > 0 || fs.dirs.includes(p));
  }
  return [...names].map(([name, dir]) => ({ name, isDirectory: dir, isFile: !dir, isSymlink: false }));
}
const FS_COMMANDS = new Set([
  'plugin:fs|exists',
  'plugin:fs|read_dir',
  'plugin:fs|read_text_file',
  'plugin:dialog|open',
  'allow_directory_in_fs_scope',
  'plugin:fs-scope|revoke_directory',
]);
// Commands that later areas will answer; a test may install answers here.
export const commandAnswers = new Map<string, (args: any) => unknown>();

function loadSecrets(): Record<string, string> {
  try {
    return JSON.parse(localStorage.getItem(SECRETS_KEY) ?? '{}');
  } catch {
    return {};
  }
}

export function secretsSnapshot(): Record<string, string> {
  return loadSecrets();
}

function connectSocket(url: string, channelId: number): Promise<number> {
  return new Promise((resolve, reject) => {
    let opened = false;
    let ws: globalThis.WebSocket;
    try {
      ws = new globalThis.WebSocket(url);
    } catch (error) {
      reject(`URL error: ${(error as Error).message}`);
      return;
    }
    const id = nextSocket++;
    const deliver = (m: unknown) => channels.get(channelId)?.(m);
    ws.onopen = () => {
      opened = true;
      sockets.set(id, ws);
      resolve(id);
    };
    ws.onmessage = (e) => deliver({ type: 'Text', data: String(e.data) });
    ws.onclose = (e) => {
      sockets.delete(id);
      if (!opened) {
        reject(`IO error: Connection refused (os error 111)`);
        return;
      }
      deliver({ type: 'Close', data: e.wasClean ? { code: e.code, reason: e.reason } : null });
    };
  });
}

export const harnessBridge: HarnessBridge = {
  async invoke(cmd, args) {
    const a = (args ?? {}) as any;
    invocations.push({ cmd, args });
    switch (cmd) {
      case 'plugin:websocket|connect':
        return connectSocket(a.url, a.onMessage);
      case 'plugin:websocket|send': {
        const ws = sockets.get(a.id);
        if (!ws) throw 'WebSocket connection is not open';
        if (a.message.type === 'Text') ws.send(a.message.data);
        else if (a.message.type === 'Close') ws.close(a.message.data?.code ?? 1000, a.message.data?.reason ?? '');
        return null;
      }
      case 'plugin:secrets|get':
        return loadSecrets()[a.name] ?? null;
      case 'plugin:secrets|set': {
        const all = loadSecrets();
        all[a.name] = a.value;
        localStorage.setItem(SECRETS_KEY, JSON.stringify(all));
        return null;
      }
      case 'plugin:secrets|delete': {
        const all = loadSecrets();
        delete all[a.name];
        localStorage.setItem(SECRETS_KEY, JSON.stringify(all));
        return null;
      }
      default: {
        const answer = commandAnswers.get(cmd);
        if (!answer && FS_COMMANDS.has(cmd)) return fsCommand(cmd, a);
        if (answer) return answer(a);
        throw `Command ${cmd} not found`;
      }
    }
  },
  async listen(event, handler) {
    const set = listeners.get(event) ?? new Set();
    set.add(handler);
    listeners.set(event, set);
    return () => set.delete(handler);
  },
  channel(onMessage) {
    const id = nextChannel++;
    channels.set(id, onMessage);
    return { id, close: () => channels.delete(id) };
  },
};

export function emitBackendEvent(event: string, payload: unknown): void {
  for (const handler of listeners.get(event) ?? []) handler(payload);
}

/** How many handlers are registered for the event now. */
export function listenerCount(event: string): number {
  return listeners.get(event)?.size ?? 0;
}
