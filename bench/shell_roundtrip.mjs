// Prints the median round trip, in milliseconds, of a trivial call
// (get_platform) made by the real window's page through the call channel,
// then the time from the page's navigation to its first contentful paint.
// The page's clock has a 1 ms step: each sample is the mean of a batch of 250
// calls, so a sample's step is 0.004 ms (the bare window's page times the same).
//   LUMISK_BIN=build-bench/lumisk node bench/shell_roundtrip.mjs
import { startLumisk, makeHome } from '../e2e/webdriver.mjs';

const session = await startLumisk({ env: makeHome('lumisk-bench-').env });
try {
  const median = await session.executeAsync(`async function (done) {
    const ipc = window.__LUMISK_IPC__;
    const batch = 250;
    const samples = [];
    for (let i = 0; i < 10; i++) {
      const start = performance.now();
      for (let j = 0; j < batch; j++) await ipc.invoke('get_platform', {});
      samples.push((performance.now() - start) / batch);
    }
    samples.sort((a, b) => a - b);
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    done([samples[Math.floor(samples.length / 2)], paint ? paint.startTime : -1]);
  }`);
  console.log(`${median[0].toFixed(4)} ${median[1].toFixed(1)}`);
} finally {
  await session.close();
}
