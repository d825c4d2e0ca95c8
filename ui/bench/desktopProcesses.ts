// The processes of one benchmark desktop, read from /proc.
import fs from 'node:fs';

// The text of a /proc file, or null when its process has ended meanwhile.
function readProc(path: string): string | null {
  try {
    return fs.readFileSync(path, 'utf8');
  } catch {
    return null;
  }
}

// Every process's children, from the parent field of /proc/<pid>/stat (read
// after the command name's last ")": the name may hold spaces).
function childrenByParent(): Map<number, number[]> {
  const children = new Map<number, number[]>();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = readProc(`/proc/${name}/stat`);
    if (stat === null) continue;
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    const list = children.get(parent) ?? [];
    list.push(Number(name));
    children.set(parent, list);
  }
  return children;
}

// The descendants of `root`, the process the benchmark started (for the
// window, the WebKitWebDriver that starts it), whose command name is `comm`
// (the kernel keeps 15 characters: WebKit's web process is
// "WebKitWebProces"). Only these: other windows may share the display, and
// their processes are not the benchmark's.
export function processesOf(root: number, comm: string): number[] {
  const children = childrenByParent();
  const pids: number[] = [];
  const waiting = [...(children.get(root) ?? [])];
  for (let pid = waiting.pop(); pid !== undefined; pid = waiting.pop()) {
    waiting.push(...(children.get(pid) ?? []));
    if (readProc(`/proc/${pid}/comm`)?.trim() === comm) pids.push(pid);
  }
  return pids.sort((a, b) => a - b);
}
