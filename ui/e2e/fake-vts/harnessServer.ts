// The harness page's Vite server and Debian's Chromium that loads it.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { chromium, type Browser } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { versionDefine } from '../../projectVersion';
import { sheetFonts, workerWithoutHtmlRendering } from '../../sheetFonts';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = resolve(here, '..', '..');

export const CHROMIUM = '/usr/bin/chromium';

export interface HarnessServer {
  server: ViteDevServer;
  baseUrl: string;
}

/**
 * The Vite server of the harness page. One serves every test file of a run:
 * each would otherwise transform the page again, and servers bundling the
 * dependencies into one cache folder at the same time can break each other.
 */
export async function startHarnessServer(): Promise<HarnessServer> {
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
  return { server, baseUrl: `http://127.0.0.1:${address.port}/e2e/fake-vts/harness.html` };
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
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
}

/**
 * The first load lets Vite find and bundle the page's dependencies, which
 * ends in a reload; no test should run through that.
 */
export async function warmUp(browser: Browser, baseUrl: string): Promise<void> {
  const warmup = await browser.newPage();
  try {
    for (let attempt = 1; ; attempt++) {
      try {
        await warmup.goto(baseUrl);
        await warmup.waitForFunction(() => (window as any).__ready === true, null, { timeout: 15000 });
        await warmup.waitForTimeout(1500);
        await warmup.waitForFunction(() => (window as any).__ready === true, null, { timeout: 15000 });
        return;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
  } finally {
    await warmup.close();
  }
}
