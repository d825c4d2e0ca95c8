// Serves the harness page with Vite and drives it in Debian's Chromium.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { versionDefine } from '../../projectVersion';
import { sheetFonts, workerWithoutHtmlRendering } from '../../sheetFonts';
import { FakeVtsServer, type FakeVtsOptions } from './server';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, '..', '..');

export const CHROMIUM = '/usr/bin/chromium';

export interface Harness {
  server: ViteDevServer;
  browser: Browser;
  baseUrl: string;
  close(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  const server = await createServer({
    root: uiRoot,
    configFile: false,
    cacheDir: resolve(uiRoot, 'node_modules/.vite-harness'),
    logLevel: 'error',
    plugins: [react(), sheetFonts()],
    worker: { format: 'es', plugins: () => [sheetFonts(), workerWithoutHtmlRendering()] },
    define: versionDefine(),
    server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false },
    // The sheet's worker loads the PDF writer later; bundled up front, it cannot reload the page mid-test.
    optimizeDeps: { entries: [resolve(here, 'harness.html')], include: ['jspdf', 'html2canvas'] },
  });
  await server.listen();
  const address = server.httpServer!.address() as { port: number };
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const baseUrl = `http://127.0.0.1:${address.port}/e2e/fake-vts/harness.html`;
  // The first load lets Vite find and bundle the page's dependencies, which
  // ends in a reload; no test should run through that.
  const warmup = await browser.newPage();
  for (let attempt = 1; ; attempt++) {
    try {
      await warmup.goto(baseUrl);
      await warmup.waitForFunction(() => (window as any).__ready === true, null, { timeout: 15000 });
      await warmup.waitForTimeout(1500);
      await warmup.waitForFunction(() => (window as any).__ready === true, null, { timeout: 15000 });
      break;
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
  await warmup.close();
  return {
    server,
    browser,
    baseUrl: `http://127.0.0.1:${address.port}/e2e/fake-vts/harness.html`,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// A fresh browser context per test: its own local storage, so its own secret store.
export async function openHarness(h: Harness, storage: Record<string, string> = {}): Promise<Page> {
  const context = await h.browser.newContext();
  await context.addInitScript((entries) => {
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
  }, storage);
  const page = await context.newPage();
  await page.goto(h.baseUrl);
  await page.waitForFunction(() => (window as any).__ready === true, null, { timeout: 30000 });
  return page;
}

export interface BrowserSuite {
  readonly harness: Harness;
  /**
   * This test's fake VTube Studio. A test may put another one in its place;
   * every one the test had is stopped when it ends.
   */
  vts: FakeVtsServer;
  /** A fresh page of its own context, closed when the test ends. */
  open(storage?: Record<string, string>): Promise<Page>;
}

/**
 * The hooks every browser spec needs: one Vite server and Chromium for the
 * file, a fake VTube Studio made with `server` before each test (none when
 * null: the test makes its own), and the test's pages and server ended after it.
 */
export function browserSuite(server: FakeVtsOptions | null = {}): BrowserSuite {
  let harness: Harness | null = null;
  let vts: FakeVtsServer | null = null;
  const servers: FakeVtsServer[] = [];
  const pages: Page[] = [];
  beforeAll(async () => {
    harness = await startHarness();
  });
  afterAll(async () => {
    await harness?.close();
    harness = null;
  });
  beforeEach(() => {
    vts = null;
    if (server) servers.push((vts = new FakeVtsServer(server)));
  });
  afterEach(async () => {
    for (const page of pages.splice(0)) await page.context().close();
    for (const s of servers.splice(0)) await s.stop();
    vts = null;
  });
  const started = (): Harness => {
    if (!harness) throw new Error('the browser harness has not started');
    return harness;
  };
  return {
    get harness() {
      return started();
    },
    get vts() {
      if (!vts) throw new Error('this test has no fake VTube Studio yet');
      return vts;
    },
    set vts(next: FakeVtsServer) {
      servers.push((vts = next));
    },
    async open(storage = {}) {
      const page = await openHarness(started(), storage);
      pages.push(page);
      return page;
    },
  };
}
