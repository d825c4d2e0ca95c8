// Browser flows against the fake VTube Studio server. Files run side by side,
// each in a worker with its own Chromium, pages and fake servers (and, for
// the window's specs, its own desktop); one Vite server, started before them,
// serves the harness page to all.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..', '..');

export default defineConfig({
  root: ui,
  test: {
    name: 'fake VTube Studio',
    // Also when run as a project of vitest.all.config.ts, whose root is its folder.
    dir: ui,
    include: ['e2e/vts*.spec.ts'],
    environment: 'node',
    globalSetup: [resolve(here, 'globalSetup.ts')],
    // Every step of a test waits generously for its condition; with the
    // files side by side on a loaded machine a test of many steps, each
    // opening or reloading the page, can take minutes.
    testTimeout: 180000,
    // Starting Chromium, and the page's first load, take long on a loaded machine.
    hookTimeout: 180000,
    // A loaded machine can take seconds for what takes milliseconds here.
    expect: { poll: { timeout: 15000 } },
  },
});
