// The processes of one benchmark desktop, read from /proc.
import fs from 'node:fs';

// The processes whose command name is `comm` (the kernel keeps 15 characters:
// WebKit's web process is "WebKitWebProces") and whose DISPLAY is `display`.
export function processesOf(display: string, comm: string): number[] {
  const pids: number[] = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/comm`, 'utf8').trim() !== comm) continue;
      const environ = fs.readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (environ.includes(`DISPLAY=${display}`)) pids.push(Number(name));
    } catch {
      // A process that ended while it was read.
    }
  }
  return pids;
}
