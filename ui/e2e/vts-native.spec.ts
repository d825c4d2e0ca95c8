// The real window against the fake VTube Studio server: first connection
// through the header, the token in the desktop secret store, a restart, and
// the automatic connection with the stored token. Runs the built binary under
// Xvfb in a private session bus with an unlocked keyring, driven through
// WebKitWebDriver.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startDesktop, type Desktop } from '../../e2e/desktop.mjs';
import { makeHome, startLumisk, waitUntil, type Home, type Session } from '../../e2e/webdriver.mjs';
import { FakeVtsServer } from './fake-vts/server';
import { nativeSkipReason } from './nativeSkip';
import { windowSteps } from './windowDriver';

const skipReason = nativeSkipReason('vts-native');

describe.skipIf(skipReason !== null)('the window with the real secret store', () => {
  let desktop: Desktop;
  let home: Home;
  const vts = new FakeVtsServer();
  const start = () => startLumisk({ env: { ...desktop.env, ...home.env }, waitForPage: false });
  const find = (driver: Session, xpath: string) => driver.find(xpath, 'xpath');

  beforeAll(async () => {
    desktop = await startDesktop();
    home = makeHome('lumisk-native-');
    await vts.start();
  });

  afterAll(async () => {
    await vts.stop();
    await desktop?.stop();
    home?.remove();
  });

  const storedToken = (driver: Session) =>
    driver.executeAsync<string | null>(
      `function (done) {
        window.webkit.messageHandlers.ipc.postMessage({cmd: 'plugin:secrets|get', args: {name: 'vts_plugin_token'}})
          .then((raw) => done(JSON.parse(raw).ok ?? null), () => done(null));
      }`,
    );

  it('connects, keeps the token in the keyring and reconnects with it after a restart', async () => {
    expect(desktop.env.DBUS_SESSION_BUS_ADDRESS ?? '').not.toBe('');
    let driver = await start();
    try {
      await windowSteps(() => driver).connectTo(vts.port);
      expect(
        vts
          .requests()
          .map((m) => m.messageType)
          .slice(0, 2),
      ).toEqual(['AuthenticationTokenRequest', 'AuthenticationRequest']);
      expect(await storedToken(driver)).toBe(vts.opts.issuedToken);
      const storage = await driver.execute<string>('function () { return JSON.stringify({...localStorage}); }');
      expect(storage).not.toContain(vts.opts.issuedToken);
      expect(JSON.parse(storage)['vts_was_connected']).toBe('true');
    } finally {
      // Waits until the program has left the session bus: otherwise the
      // single-instance check would hand the next start to it.
      await driver.close();
    }

    // A restart while connected: the next start connects by itself with the stored token.
    await waitUntil(() => vts.openConnections === 0, 15000, 'the first window to end');
    const before = vts.connectionCount;
    vts.clearFrames();
    driver = await start();
    try {
      await waitUntil(
        () => vts.connectionCount > before && vts.requests().length > 0,
        20000,
        'the automatic connection',
      );
      const first = vts.requests()[0];
      expect(first.messageType).toBe('AuthenticationRequest');
      expect(first.data.authenticationToken).toBe(vts.opts.issuedToken);
      await waitUntil(() => find(driver, "//*[normalize-space(text())='Connected']"), 20000, 'the Connected state');
      expect(vts.requests('AuthenticationTokenRequest')).toHaveLength(0);
    } finally {
      await driver.close();
    }
  });
});
