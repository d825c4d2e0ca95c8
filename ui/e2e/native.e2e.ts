import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { projectVersion } from '../projectVersion';
import { BINARY, haveBinary, startNativeWindow, type NativeWindow } from './webdriver';

const readTabs = `return [...document.querySelectorAll('[role="tab"]')].map((e) => e.textContent);`;
const readFooter = `const f = document.querySelector('footer'); return f ? [...f.querySelectorAll('p')].map((p) => p.textContent) : [];`;
// Asks the window facility directly, through the same channel the page uses.
const askOnTop = `const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:window|is_always_on_top', args: {} }).then(done, (e) => done(String(e)));`;

// Asks the app facility for one of its version answers (the command is the script's argument).
const askApp = `const done = arguments[arguments.length - 1];
  window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:app|' + arguments[0], args: {} }).then(done, (e) => done(String(e)));`;

describe.skipIf(!haveBinary)('the real window through WebKitWebDriver', () => {
  let native: NativeWindow | undefined;

  beforeAll(async () => {
    native = await startNativeWindow();
  });

  afterAll(async () => {
    await native?.stop();
  });

  it('shows the tab labels and the footer', async () => {
    const wd = native!.driver;
    expect(
      await wd.poll(
        () => wd.execute<string[]>(readTabs),
        (t) => t.length === 3,
      ),
    ).toEqual(['Hotkeys', 'Positions', 'Effects']);
    expect(await wd.execute<string[]>(readFooter)).toEqual(['@2026 Orvadel', `Version: ${projectVersion()}`]);
    expect(await wd.execute<string | null>(`return localStorage.getItem('vts_language');`)).toBe('en');
  });

  it('reports the project version to the driver and through the app facility', async () => {
    const wd = native!.driver;
    const version = projectVersion();
    expect(wd.capabilities.browserVersion).toBe(version);
    for (const command of ['version', 'framework_version']) {
      expect(JSON.parse(await wd.executeAsync<string>(askApp, [command])), command).toEqual({ ok: version });
    }
  });

  it('sends the always-on-top switch to the window', async () => {
    const wd = native!.driver;
    await wd.click('button[aria-label="Settings"]');
    await wd.poll(() => wd.execute<boolean>(`return !!document.querySelector('#settings-always-on-top');`), Boolean);
    await wd.click('#settings-always-on-top');
    const reply = await wd.poll(
      () => wd.executeAsync<string>(askOnTop),
      (r) => typeof r === 'string' && r.includes('true'),
    );
    expect(JSON.parse(reply)).toEqual({ ok: true });
    expect(await wd.execute<string | null>(`return localStorage.getItem('vts_always_on_top');`)).toBe('true');
  });

  it('reads a stored opacity of 0.1 as 100%', async () => {
    const wd = native!.driver;
    await wd.execute(`localStorage.setItem('vts_window_opacity', '0.1');`);
    await wd.refresh();
    await wd.poll(
      () => wd.execute<string[]>(readTabs),
      (t) => t.length === 3,
    );
    await wd.click('button[aria-label="Settings"]');
    const shown = await wd.poll(
      () =>
        wd.execute<string | null>(
          `const v = document.querySelector('[data-testid="opacity-value"]'); return v && v.textContent;`,
        ),
      (v) => v !== null,
    );
    expect(shown).toBe('100%');
  });
});

describe.skipIf(haveBinary)('the real window through WebKitWebDriver', () => {
  it.skip(`needs the desktop binary at ${BINARY} (build it with the C++ build first)`, () => {});
});
