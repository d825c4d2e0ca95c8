// The built page's chunks in Chromium: what the first screen does not show
// loads when it is first shown (or, for the connection's dependents, after
// the first paint), under the window's content security policy. Each area
// that loads on demand is opened once, so a chunk that is missing, refused or
// broken fails here. The back end is a fake native side whose WebSocket
// facility reaches the fake VTube Studio on loopback.
import type { Page, Response } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import WebSocket from 'ws';
import { FakeVtsServer } from './fake-vts/server';
import { launchChromium, type LaunchedBrowser } from './browser';
import { installFakeNative, sendChannelMessage, type FakeReply } from './fakeNative';
import { serveDist, type StaticServer } from './staticServer';

const MODELS_DIR = '/home/streamer/Live2DModels';
const MODEL_FILE = JSON.stringify({
  Name: 'Aurora',
  ModelID: 'model-aurora-0001',
  Hotkeys: [
    {
      HotkeyID: 'hk-wave',
      Name: 'Wave',
      Action: 'TriggerAnimation',
      File: 'wave.motion3.json',
      Folder: 'Moves',
      IsActive: true,
      Triggers: { Trigger1: 'LeftControl', Trigger2: '', Trigger3: 'A', ScreenButton: -1 },
    },
  ],
});

let server: StaticServer;
let browser: LaunchedBrowser;
let vts: FakeVtsServer;
let vtsPort: number;

beforeAll(async () => {
  server = await serveDist();
  browser = await launchChromium();
  vts = new FakeVtsServer();
  vtsPort = await vts.start();
});

afterAll(async () => {
  await vts?.stop();
  await browser?.close();
  await server?.close();
});

/**
 * The native side as far as these areas reach it: the WebSocket facility
 * over a real socket, the secret store in memory, and one granted folder
 * holding the model's file.
 */
function fakeBackend(page: () => Page) {
  const sockets = new Map<number, WebSocket>();
  const secrets = new Map<string, string>();
  const files = new Map([[`${MODELS_DIR}/Aurora/Aurora.vtube.json`, MODEL_FILE]]);
  let nextSocket = 1;
  let ended = false;
  // Frames to a page that has gone are dropped, as the window drops them.
  const toPage = (channel: number, payload: unknown) => {
    if (!ended) sendChannelMessage(page(), channel, payload).catch(() => undefined);
  };
  const isDir = (path: string) => [...files.keys()].some((f) => f.startsWith(`${path}/`));
  const ok = (value: unknown): FakeReply => ({ ok: value });

  const connect = (url: string, channel: number) =>
    new Promise<FakeReply>((resolve) => {
      const ws = new WebSocket(url);
      const id = nextSocket++;
      let opened = false;
      ws.on('open', () => {
        opened = true;
        sockets.set(id, ws);
        resolve(ok(id));
      });
      ws.on('message', (data) => toPage(channel, { type: 'Text', data: String(data) }));
      ws.on('close', (code, reason) => {
        sockets.delete(id);
        if (opened) toPage(channel, { type: 'Close', data: { code, reason: String(reason) } });
      });
      ws.on('error', (error) => {
        if (!opened) resolve({ err: `IO error: ${error.message}` });
      });
    });

  const answer = async (cmd: string, raw: unknown): Promise<FakeReply | undefined> => {
    const args = (raw ?? {}) as Record<string, any>;
    switch (cmd) {
      case 'plugin:websocket|connect':
        return connect(args.url, args.onMessage);
      case 'plugin:websocket|send': {
        const ws = sockets.get(args.id);
        if (!ws) return { err: 'WebSocket connection is not open' };
        if (args.message.type === 'Text') ws.send(args.message.data);
        else if (args.message.type === 'Close') ws.close(args.message.data?.code ?? 1000, args.message.data?.reason);
        return ok(null);
      }
      case 'plugin:secrets|get':
        return ok(secrets.get(args.name) ?? null);
      case 'plugin:secrets|set':
        secrets.set(args.name, args.value);
        return ok(null);
      case 'plugin:secrets|delete':
        secrets.delete(args.name);
        return ok(null);
      case 'plugin:window|set_always_on_top':
      case 'allow_directory_in_fs_scope':
        return ok(null);
      case 'plugin:fs|exists':
        return ok(files.has(args.path) || isDir(args.path));
      case 'plugin:fs|read_dir': {
        const names = new Set<string>();
        for (const file of files.keys()) {
          if (file.startsWith(`${args.path}/`)) names.add(file.slice(args.path.length + 1).split('/')[0]!);
        }
        return ok(
          [...names].map((name) => {
            const dir = isDir(`${args.path}/${name}`);
            return { name, isDirectory: dir, isFile: !dir, isSymlink: false };
          }),
        );
      }
      case 'plugin:fs|read_text_file':
        return files.has(args.path) ? ok(files.get(args.path)) : { err: `No such file: ${args.path}` };
      default:
        return undefined;
    }
  };
  const close = () => {
    ended = true;
    sockets.forEach((ws) => ws.terminate());
  };
  return { answer, close };
}

interface Loaded {
  page: Page;
  lines: string[];
  scripts: Response[];
  violations: () => Promise<string[]>;
  close(): Promise<void>;
}

// The chunk a file of dist/assets belongs to, by its name before the hash.
const chunkName = (url: string) => new URL(url).pathname.replace(/^\/assets\//, '').replace(/-[\w-]{8}\.js$/, '');
const chunksSeen = (loaded: Loaded) => loaded.scripts.map((r) => chunkName(r.url()));

async function openPage(storage: Record<string, string>): Promise<Loaded> {
  const page: Page = await browser.context.newPage();
  const backend = fakeBackend(() => page);
  const lines: string[] = [];
  const scripts: Response[] = [];
  page.on('console', (m) => lines.push(m.text()));
  page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
  page.on('response', (r) => {
    if (new URL(r.url()).pathname.endsWith('.js')) scripts.push(r);
  });
  await installFakeNative(page, { answer: backend.answer });
  await page.addInitScript((entries: Record<string, string>) => {
    if (sessionStorage.getItem('__seeded')) return;
    localStorage.clear();
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    sessionStorage.setItem('__seeded', '1');
    const violations: string[] = [];
    (window as unknown as { __violations: string[] }).__violations = violations;
    document.addEventListener('securitypolicyviolation', (e) =>
      violations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  }, storage);
  await page.goto(server.url);
  await page.getByRole('tab').first().waitFor();
  return {
    page,
    lines,
    scripts,
    violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
    close: async () => {
      backend.close();
      await page.close();
    },
  };
}

describe('the chunks of the built page', () => {
  it('loads each area on its first showing, every chunk a script the policy allows', async () => {
    const loaded = await openPage({
      // The header connects to the client's stored address as a custom one.
      'plugin_config.json': JSON.stringify({ vts_url: `ws://127.0.0.1:${vtsPort}`, port: String(vtsPort) }),
      vts_use_custom_url: 'true',
      'vts-settings-storage': JSON.stringify({
        state: { folderPath: MODELS_DIR, hasPermission: true, lastChecked: 1 },
        version: 0,
      }),
    });
    const { page, lines } = loaded;

    // The first screen, then after its first paint the header's drop-downs;
    // nothing else that only a later click or the connection needs.
    for (const afterPaint of ['SettingsPanel', 'SearchableList']) {
      await expect.poll(() => chunksSeen(loaded)).toContain(afterPaint);
    }
    await expect.poll(() => lines).toContain('[Lifecycle] App initialization complete');
    const later = ['laterAreas', 'ModelTab', 'VFXTab', 'ParametersTab', 'HotkeyPrintDialog', 'pluginIcon', 'ja', 'es'];
    for (const chunk of later) {
      expect(chunksSeen(loaded)).not.toContain(chunk);
    }
    expect(lines).toContain('[Lifecycle] External services (Twitch, OBS) initialized');

    // Connecting for the first time asks VTube Studio for a token, with the icon.
    await page.getByRole('switch', { name: 'Disconnected' }).click();
    await expect.poll(() => page.locator('.vts-model-selector').getByRole('combobox').textContent()).toBe('Aurora');
    expect(vts.requests('AuthenticationTokenRequest')[0]?.data.pluginIcon).toMatch(/^iVBORw0KGgo/);
    // The connection's dependents came with it.
    await expect.poll(() => lines).toContain('[VTS] Dependent services initialization complete');
    expect(chunksSeen(loaded)).toContain('laterAreas');

    // The tabs behind the tab bar.
    await page.getByRole('tab', { name: 'Positions' }).click();
    await expect.poll(() => page.getByRole('spinbutton', { name: 'X' }).count()).toBe(1);
    await page.getByRole('tab', { name: 'Effects' }).click();
    await expect.poll(() => page.locator('[data-effect]').count()).toBe(29);
    await page.getByRole('tab', { name: 'Hotkeys' }).click();
    await page.locator('[data-hotkey-id="hk-wave"]').first().waitFor();

    // The model selector's searchable list.
    await page.locator('.vts-model-selector').getByRole('combobox').click();
    await page.getByPlaceholder('Search models...').waitFor();
    await page.keyboard.press('Escape');

    // The settings drop-down's rows, and a language of its own chunk.
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('combobox', { name: 'Language' }).click();
    await page.getByRole('option', { name: '日本語' }).click();
    await expect.poll(() => page.getByRole('tab').allTextContents()).toEqual(['ホットキー', '位置', 'エフェクト']);
    await page.getByRole('combobox', { name: '言語' }).click();
    await page.getByRole('option', { name: 'English' }).click();
    await expect.poll(() => page.getByRole('tab').first().textContent()).toBe('Hotkeys');
    await page.keyboard.press('Escape');

    // The print dialog of the model information.
    await page.getByRole('button', { name: 'VTube Studio Model Data' }).click();
    await page.getByRole('button', { name: 'Print Hotkeys' }).click();
    await page.getByText('Layout Settings').waitFor();
    // Escape closes the print dialog, the button's tooltip, then the model's dialog.
    await expect
      .poll(async () => {
        await page.keyboard.press('Escape');
        return page.locator('[role="dialog"]').count();
      })
      .toBe(0);

    // The Parameters tab, through the automation door.
    await page.evaluate(() => (window as any).__lumiskAutomation.openParameters('gamepad'));
    await page.getByRole('heading', { name: 'VTS Parameters' }).waitFor();
    await expect.poll(() => page.getByRole('button', { name: 'Gamepad' }).getAttribute('aria-pressed')).toBe('true');

    for (const chunk of [
      'ModelTab',
      'VFXTab',
      'SearchableList',
      'SettingsPanel',
      'ja',
      'HotkeyPrintDialog',
      'ParametersTab',
    ]) {
      expect(chunksSeen(loaded)).toContain(chunk);
    }
    for (const script of loaded.scripts) {
      expect(script.status(), script.url()).toBe(200);
      expect(script.headers()['content-type'], script.url()).toMatch(/^text\/javascript/);
    }
    expect(lines.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    expect(lines.filter((l) => /is not available|failed to load|could not be loaded/.test(l))).toEqual([]);
    expect(await loaded.violations()).toEqual([]);
    await loaded.close();
  });

  it('starts in a stored language other than English without showing English first', async () => {
    const loaded = await openPage({ vts_language: 'es' });
    // The first render already waits for the Spanish chunk.
    expect(await loaded.page.getByRole('tab').allTextContents()).toEqual(['Atajos', 'Posiciones', 'Efectos']);
    expect(chunksSeen(loaded)).toContain('es');
    expect(chunksSeen(loaded)).not.toContain('ja');
    await loaded.close();
  });
});
