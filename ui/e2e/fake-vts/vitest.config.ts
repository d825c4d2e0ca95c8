// Browser flows against the fake VTube Studio server: one Chromium, one Vite
// server, tests run one file at a time.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

export default defineConfig({
  root: ui,
  test: {
    include: ['e2e/vts*.spec.ts'],
    environment: 'node',
    testTimeout: 60000,
    // Starting Vite and Chromium, and the page's first load, take long on a loaded machine.
    hookTimeout: 180000,
    // A loaded machine can take seconds for what takes milliseconds here.
    expect: { poll: { timeout: 15000 } },
    fileParallelism: false,
  },
});
