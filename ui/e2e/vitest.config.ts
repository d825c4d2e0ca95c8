import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // A loaded machine can take seconds for what takes milliseconds here.
    expect: { poll: { timeout: 15_000 } },
    fileParallelism: false,
  },
});
