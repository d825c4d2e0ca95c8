// Every browser test of the page in one run (npm run e2e), so that the files
// of both sets share the workers.
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// A file spends most of its time waiting for its page, so even two cores run
// two. Each holds a Chromium (a window's specs a WebKit window too), and a
// loaded machine slows page loads most: half the cores, at most four.
const workers = Math.max(2, Math.min(Math.floor(availableParallelism() / 2), 4));

export default defineConfig({
  root: resolve(dirname(fileURLToPath(import.meta.url)), '..'),
  test: {
    projects: ['e2e/vitest.config.ts', 'e2e/fake-vts/vitest.config.ts'],
    maxWorkers: workers,
  },
});
