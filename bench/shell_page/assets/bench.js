// The start-up benchmark's page: stamps the first answered call, measures the
// round trip of a trivial call, and reports both through the desktop opener
// (the benchmark's stand-in opener records the URL).
const ipc = window.__LUMISK_IPC__;
await ipc.invoke('get_platform', {});
const firstAnswered = performance.timeOrigin + performance.now();
// The page's clock is coarse: each sample is the mean of a batch of calls.
const batch = 25;
const samples = [];
for (let i = 0; i < 100; i++) {
  const start = performance.now();
  for (let j = 0; j < batch; j++) await ipc.invoke('get_platform', {});
  samples.push((performance.now() - start) / batch);
}
samples.sort((a, b) => a - b);
const median = samples[Math.floor(samples.length / 2)];
const p90 = samples[Math.floor(samples.length * 0.9)];
await ipc.invoke('plugin:opener|open_url', {
  url: `https://bench.invalid/?first=${firstAnswered.toFixed(3)}&median=${median.toFixed(4)}&p90=${p90.toFixed(4)}`,
});
