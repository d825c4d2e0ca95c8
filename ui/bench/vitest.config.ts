// Page benchmarks: run with `npx vitest run --config bench/vitest.config.ts`.
// They print their figures and assert nothing about speed.
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  root: resolve(dirname(fileURLToPath(import.meta.url)), '..'),
  test: {
    include: ['bench/*.bench.ts'],
    environment: 'node',
    testTimeout: 900000,
    hookTimeout: 300000,
    fileParallelism: false,
  },
});
