import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { projectVersion } from '../projectVersion';
import { missingTool, startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import {
  haveBinary,
  lumiskBinary,
  makeHome,
  startLumisk,
  waitUntil,
  type Home,
  type Session,
} from '../../e2e/webdriver.mjs';

const skipReason = !haveBinary
  ? `needs the desktop binary at ${lumiskBinary} (build it with the C++ build first)`
  : missingTool() && `${missingTool()} is not installed`;

const readTabs = `function () { return [...document.querySelectorAll('[role="tab"]')].map((e) => e.textContent); }`;
const readFooter = `function () {
  const f = document.querySelector('footer');
  return f ? [...f.querySelectorAll('p')].map((p) => p.textContent) : [];
}`;
// Asks the window facility directly, through the same channel the page uses.
const askOnTop = `function (done) {
  window.webkit.messageHandlers.ipc.postMessage({ cmd: 'plugin:window|is_always_on_top', args: {} }).then(done, (e) => done(String(e)));
}`;

describe.skipIf(skipReason)('the real window through WebKitWebDriver', () => {
  let desktop: Desktop | undefined;
  let home: Home | undefined;
  let session: Session | undefined;

  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-native-');
    session = await startLumisk({ env: { ...desktop.env, ...home.env } });
  });

  afterAll(async () => {
    await session?.close();
    await desktop?.stop();
    home?.remove();
  });

  it('shows the tab labels and the footer', async () => {
    const wd = session!;
    expect(
      await waitUntil(async () => {
        const tabs = await wd.execute<string[]>(readTabs);
        return tabs.length === 3 && tabs;
      }),
    ).toEqual(['Hotkeys', 'Positions', 'Effects']);
    expect(await wd.execute<string[]>(readFooter)).toEqual(['@2026 Orvadel', `Version: ${projectVersion()}`]);
    expect(await wd.execute<string | null>(`function () { return localStorage.getItem('vts_language'); }`)).toBe('en');
  });

  it('reports the project version to the driver and through the app facility', async () => {
    const version = projectVersion();
    // WebKit leaves out a micro version of 0 ("2.1" for 2.1.0).
    expect(session!.capabilities.browserVersion).toBe(version.replace(/\.0$/, ''));
    for (const command of ['version', 'framework_version']) {
      expect(await session!.invoke(`plugin:app|${command}`), command).toEqual({ ok: version });
    }
  });

  it('sends the always-on-top switch to the window', async () => {
    const wd = session!;
    await wd.click(await wd.find('button[aria-label="Settings"]'));
    await wd.click(await waitUntil(() => wd.find('#settings-always-on-top')));
    const reply = await waitUntil(async () => {
      const r = await wd.executeAsync<string>(askOnTop);
      return typeof r === 'string' && r.includes('true') && r;
    });
    expect(JSON.parse(reply)).toEqual({ ok: true });
    expect(await wd.execute<string | null>(`function () { return localStorage.getItem('vts_always_on_top'); }`)).toBe(
      'true',
    );
  });

  it('reads a stored opacity of 0.1 as 100%', async () => {
    const wd = session!;
    await wd.execute(`function () { localStorage.setItem('vts_window_opacity', '0.1'); }`);
    await wd.refresh();
    await waitUntil(async () => (await wd.execute<string[]>(readTabs)).length === 3);
    await wd.click(await wd.find('button[aria-label="Settings"]'));
    const shown = await waitUntil(() =>
      wd.execute<string | null>(
        `function () { const v = document.querySelector('[data-testid="opacity-value"]'); return v && v.textContent; }`,
      ),
    );
    expect(shown).toBe('100%');
  });
});

// Where the window cannot run, the reason shows as the name of a skipped test;
// where it can, there is no such test.
if (skipReason) {
  describe('the real window through WebKitWebDriver', () => {
    it.skip(skipReason, () => {});
  });
}
