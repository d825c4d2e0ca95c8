// The processes of one benchmark desktop, read from /proc.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

export const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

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

// utime + stime of `pids` in milliseconds, the fields read after the command
// name's last ")". A process that ended since it was listed counts nothing.
export function cpuMs(pids: number[]): number {
  let ticks = 0;
  for (const pid of pids) {
    const stat = readProc(`/proc/${pid}/stat`);
    if (stat === null) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return (1000 * ticks) / CLOCK_TICKS;
}
