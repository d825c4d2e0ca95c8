// The window's memory growth while the page reads a large file with
// plugin:fs|read_file, the page's own copy of the bytes included: the peak
// resident size of the program and of its web process over the read, against
// the resident size before it. Each process's peak is reset (clear_refs 5)
// before each read. Beside it the same for a 16 MiB plugin:fs|read_text_file
// of control bytes and a 16 MiB binary frame from a WebSocket peer
// (READ_BENCH_OTHER_MIB changes the size).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { WebSocketServer } from 'ws';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { nativeSkipReason } from '../e2e/nativeSkip';
import { processesOf } from './desktopProcesses';

const SIZES_MIB = (process.env.READ_BENCH_SIZES_MIB ?? '8,48').split(',').map(Number);
const OTHER_MIB = Number(process.env.READ_BENCH_OTHER_MIB ?? 16);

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
  let frame: Buffer;
  let peer: WebSocketServer;

  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-read-bench-');
    folder = fs.mkdtempSync(path.join(os.tmpdir(), 'lumisk-read-files-'));
    for (const mib of SIZES_MIB) {
      const bytes = Buffer.alloc(mib << 20);
      for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 131) & 0xff;
      fs.writeFileSync(path.join(folder, `${mib}.bin`), bytes);
    }
    // Control bytes (U+0001 to U+001F): as JSON each was six bytes of escape.
    const control = Buffer.alloc(OTHER_MIB << 20);
    for (let i = 0; i < control.length; i++) control[i] = 1 + (i % 31);
    fs.writeFileSync(path.join(folder, 'control.txt'), control);
    frame = Buffer.alloc(OTHER_MIB << 20);
    for (let i = 0; i < frame.length; i++) frame[i] = (i * 131) & 0xff;
    peer = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((resolve) => peer.once('listening', resolve));
    // Sends the frame when asked.
    peer.on('connection', (ws) => ws.on('message', () => ws.send(frame, { binary: true })));
    driver = await startLumisk({ env: { ...desktop.env, ...home.env } });
    const granted = await driver.invoke('allow_directory_in_fs_scope', { directoryPath: folder });
    if (!('ok' in granted)) throw new Error(`could not grant ${folder}: ${JSON.stringify(granted)}`);
  });

  afterAll(async () => {
    await driver?.close().catch(() => undefined);
    await desktop?.stop().catch(() => undefined);
    peer?.close();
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
    // One read in the page, whose result it keeps until the next: the
    // growth against the payload.
    const measure = async (label: string, mib: number, script: string, arg: string) => {
      await measureOnce(`${label} (first)`, mib, script, arg);
      await measureOnce(`${label} (again)`, mib, script, arg);
    };
    const measureOnce = async (label: string, mib: number, script: string, arg: string) => {
      const before = pids.map((pid) => statusKib(pid, 'VmRSS'));
      for (const pid of pids) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
      const read = await driver.executeAsync<{ length?: number; err?: string } | null>(script, arg);
      if (!read || read.length !== mib << 20) throw new Error(`${label} failed: ${JSON.stringify(read)}`);
      const peaks = pids.map((pid) => statusKib(pid, 'VmHWM'));
      const growth = peaks.reduce((sum, peak, i) => sum + Math.max(0, peak - before[i]!), 0) / 1024;
      lines.push(
        `  ${label}, ${mib} MiB: +${growth.toFixed(0)} MiB, ${(growth / mib).toFixed(1)} × the payload ` +
          `(${pids.map((pid, i) => `pid ${pid}: ${before[i]! >> 10} -> ${peaks[i]! >> 10} MiB`).join(', ')})`,
      );
      await driver.execute('function () { window.__readBench = null; }');
    };
    const readFile = `function (path, done) {
      window.__LUMISK_IPC__.invoke('plugin:fs|read_file', { path }).then(
        (bytes) => { window.__readBench = Uint8Array.from(bytes); done({ length: bytes.length }); },
        (err) => done({ err: String(err) }));
    }`;
    for (const mib of SIZES_MIB) await measure('read_file', mib, readFile, path.join(folder, `${mib}.bin`));
    await measure(
      'read_text_file of control bytes',
      OTHER_MIB,
      `function (path, done) {
        window.__LUMISK_IPC__.invoke('plugin:fs|read_text_file', { path }).then(
          (text) => { window.__readBench = text; done({ length: text.length }); },
          (err) => done({ err: String(err) }));
      }`,
      path.join(folder, 'control.txt'),
    );
    await measure(
      'one binary WebSocket frame',
      OTHER_MIB,
      `function (url, done) {
        const ipc = window.__LUMISK_IPC__;
        const channel = ipc.channel((m) => {
          if (m.type !== 'Binary') return;
          window.__readBench = m.data;
          done({ length: m.data.length });
        });
        ipc.invoke('plugin:websocket|connect', { url, onMessage: channel }).then(
          (id) => ipc.invoke('plugin:websocket|send', { id, message: { type: 'Text', data: 'go' } }),
          (err) => done({ err: String(err) }));
      }`,
      `ws://127.0.0.1:${(peer.address() as { port: number }).port}/`,
    );
    console.log(lines.join('\n'));
  });
});
