// When the page itself sent its VTube Studio frames and closed its socket.
// A loaded machine can hold one frame back on its way and deliver the next
// right behind it, so the times the fake server sees do not show the page's
// own pauses; these are read from the page's clock.
import type { Page } from 'playwright-core';

/** From now on, records in the page each request sent (by message type) and each close. */
export async function recordSentFrames(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as any;
    w.__sent = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      const type = typeof data === 'string' ? /"messageType":"(\w+)"/.exec(data)?.[1] : undefined;
      if (type) w.__sent.push([type, performance.now()]);
      return send.call(this, data);
    };
    const close = WebSocket.prototype.close;
    WebSocket.prototype.close = function (code?: number, reason?: string) {
      w.__sent.push(['close', performance.now()]);
      return close.call(this, code, reason);
    };
  });
}

/** The page's times of the recorded frames of `type` ("close" for its closes), in order. */
export async function sentAt(page: Page, type: string): Promise<number[]> {
  const sent: Array<[string, number]> = await page.evaluate(() => (window as any).__sent);
  return sent.filter(([t]) => t === type).map(([, at]) => at);
}
