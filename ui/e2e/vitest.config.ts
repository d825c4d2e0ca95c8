// The built page served as the window serves it, in Chromium, and the real
// window under Xvfb. Files run side by side, each with its own server,
// browser profile and desktop.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');

export default defineConfig({
  root: ui,
  test: {
    name: 'built page',
    // Also when run as a project of vitest.all.config.ts, whose root is its folder.
    dir: ui,
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    // Every step of a test waits generously for its condition; with the
    // files side by side on a loaded machine a test can take minutes.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    // A loaded machine can take seconds for what takes milliseconds here.
    expect: { poll: { timeout: 15_000 } },
  },
});
