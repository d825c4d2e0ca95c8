// The window's memory growth while the page reads a large file with
// plugin:fs|read_file, the page's own copy of the bytes included: the peak
// resident size of the program and of its web process over the read, against
// the resident size before it. Each process's peak is reset (clear_refs 5)
// before each read.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { nativeSkipReason } from '../e2e/nativeSkip';
import { processesOf } from './desktopProcesses';

const SIZES_MIB = (process.env.READ_BENCH_SIZES_MIB ?? '8,48').split(',').map(Number);

function statusKib(pid: number, field: 'VmRSS' | 'VmHWM'): number {
  const line = fs
    .readFileSync(`/proc/${pid}/status`, 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${field}:`));
  return Number(line?.split(/\s+/)[1] ?? 0);
}

describe.skipIf(nativeSkipReason('read-file-memory') !== null)('memory of a large file read', () => {
  let desktop: Desktop;
  let home: Home;
  let driver: Session;
  let folder: string;

  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-read-bench-');
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumisk-read-files-'));
    for (const mib of SIZES_MIB) {
      const bytes = Buffer.alloc(mib << 20);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) & 0xff;
      fs.writeFileSync(path.join(folder, `${mib}.bin`), bytes);
    }
    driver = await startLumisk({ env: { ...desktop.env, ...home.env } });
    const granted = await driver.invoke('allow_directory_in_fs_scope', { directoryPath: folder });
    if (!('ok' in granted)) throw new Error(`could not grant ${folder}: ${JSON.stringify(granted)}`);
  });

  afterAll(async () => {
    await driver?.close().catch(() => undefined);
    await desktop?.stop().catch(() => undefined);
    home?.remove();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  it('prints the growth against the file size', async () => {
    const pids = await waitUntil(() => {
      const found = [...processesOf(driver.pid, 'lumisk'), ...processesOf(driver.pid, 'WebKitWebProces')];
      return found.length >= 2 && found;
    });
    const lines = [
      `memory growth of a read_file (program and web process, peak over the read against before; load average ${fs
        .readFileSync('/proc/loadavg', 'utf8')
        .split(' ')
        .slice(0, 3)
        .join(' ')}):`,
    ];
    for (const mib of SIZES_MIB) {
      const before = pids.map((pid) => statusKib(pid, 'VmRSS'));
      for (const pid of pids) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
      const read = await driver.executeAsync<{ length?: number; err?: string } | null>(
        `function (path, done) {
          window.__LUMISK_IPC__.invoke('plugin:fs|read_file', { path }).then(
            (bytes) => { window.__readBench = Uint8Array.from(bytes); done({ length: bytes.length }); },
            (err) => done({ err: String(err) }));
        }`,
        path.join(folder, `${mib}.bin`),
      );
      if (!read || read.length !== mib << 20) throw new Error(`the read failed: ${JSON.stringify(read)}`);
      const peaks = pids.map((pid) => statusKib(pid, 'VmHWM'));
      const growth = peaks.reduce((sum, peak, i) => sum + Math.max(0, peak - before[i]!), 0) / 1024;
      lines.push(
        `  ${mib} MiB: +${growth.toFixed(0)} MiB, ${(growth / mib).toFixed(1)} × the file ` +
          `(${pids.map((pid, i) => `pid ${pid}: ${before[i]! >> 10} -> ${peaks[i]! >> 10} MiB`).join(', ')})`,
      );
      await driver.execute('function () { window.__readBench = null; }');
    }
    console.log(lines.join('\n'));
  });
});
