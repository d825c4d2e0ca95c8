// Steps on the real window through WebKitWebDriver that the window's specs
// and benchmarks share.
import { waitUntil, type Session } from '../../e2e/webdriver.mjs';

export interface WindowSteps {
  find(xpath: string): Promise<string>;
  shown(xpath: string): Promise<boolean>;
  clickWhenThere(xpath: string, what: string): Promise<unknown>;
  clickUntil(xpath: string, until: string, what: string): Promise<unknown>;
  fillWhenThere(xpath: string, text: string, what: string): Promise<unknown>;
  connectTo(port: number): Promise<void>;
}

export function windowSteps(driver: () => Session): WindowSteps {
  const find = (xpath: string) => driver().find(xpath, 'xpath');
  const shown = async (xpath: string) => {
    try {
      await find(xpath);
      return true;
    } catch {
      return false;
    }
  };
  // Found and clicked in one try, tried again until it works: on a busy
  // machine the page may draw an element again between the two, and a click
  // on the element it replaced fails at once instead of waiting.
  const clickWhenThere = (xpath: string, what: string) =>
    waitUntil(
      async () => {
        await driver().click(await find(xpath));
        return true;
      },
      20000,
      what,
    );
  // For a click that opens something: clicked again only while `until` has
  // not appeared within a while, since a click the driver reported as failed
  // may still have reached the page, and a second one would close it again.
  const clickUntil = (xpath: string, until: string, what: string) =>
    waitUntil(
      async () => {
        if (!(await shown(until))) {
          await driver().click(await find(xpath));
          await waitUntil(() => shown(until), 5000, what).catch(() => undefined);
        }
        return shown(until);
      },
      60000,
      what,
    );
  const fillWhenThere = (xpath: string, text: string, what: string) =>
    waitUntil(
      async () => {
        await driver().fill(await find(xpath), text);
        return true;
      },
      20000,
      what,
    );
  // Through the header's connection menu, as a user connects to a VTube
  // Studio on another port; the numeric address avoids depending on how the
  // loopback name resolves.
  const connectTo = async (port: number) => {
    await clickUntil(
      "//button[starts-with(normalize-space(.), 'Port:')]",
      "//label[normalize-space(.)='Use custom URL']",
      'the connection menu',
    );
    await clickWhenThere(
      "//button[@role='switch' and @id=//label[normalize-space(.)='Use custom URL']/@for]",
      'the custom address switch',
    );
    await fillWhenThere("//input[@type='text']", `127.0.0.1:${port}`, 'the address field');
    await driver().execute(
      "function () { document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); }",
    );
    await clickWhenThere("//button[@role='switch' and @aria-checked='false']", 'the connection switch');
    await waitUntil(() => find("//*[normalize-space(text())='Connected']"), 60000, 'the Connected state');
  };
  return { find, shown, clickWhenThere, clickUntil, fillWhenThere, connectTo };
}

// Runs every teardown step, also after one fails, and then throws the first
// failure: a desktop left running would load the next tests.
export async function tearDown(steps: Array<() => unknown>): Promise<void> {
  const failures: unknown[] = [];
  for (const step of steps) {
    try {
      await step();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length > 0) throw failures[0];
}
