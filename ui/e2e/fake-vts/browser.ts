// Drives the harness page in Debian's Chromium, one browser per test file.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, inject } from 'vitest';
import { launchChromium, startHarnessServer, warmUp } from './harnessServer';
import { FakeVtsServer, type FakeVtsOptions } from './server';

export { CHROMIUM } from './harnessServer';

export interface Harness {
  browser: Browser;
  baseUrl: string;
  close(): Promise<void>;
}

declare module 'vitest' {
  export interface ProvidedContext {
    /** The harness page on the run's one Vite server (globalSetup.ts). */
    harnessUrl: string;
  }
}

/**
 * This file's Chromium on the run's harness server, or on a server of its own
 * when the run has none (a configuration without the global setup).
 */
export async function startHarness(): Promise<Harness> {
  const shared = inject('harnessUrl');
  const own = shared ? null : await startHarnessServer();
  const browser = await launchChromium().catch(async (error: unknown) => {
    await own?.server.close();
    throw error;
  });
  const close = async () => {
    await browser.close();
    await own?.server.close();
  };
  if (own)
    await warmUp(browser, own.baseUrl).catch(async (error: unknown) => {
      await close();
      throw error;
    });
  return { browser, baseUrl: shared ?? own!.baseUrl, close };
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
 * The hooks every browser spec needs: a Chromium of its own for the file, a
 * fake VTube Studio made with `server` before each test (none when null: the
 * test makes its own), and the test's pages and server ended after it.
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
