// Serves the harness page with Vite and drives it in Debian's Chromium.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { chromium, type Browser, type Page } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { versionDefine } from '../../projectVersion';
import { sheetFonts, workerWithoutHtmlRendering } from '../../sheetFonts';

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
