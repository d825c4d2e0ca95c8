// Loaded into each test file's process (node --test --import, see run.sh):
// the file gets a desktop of its own from desktop.mjs, so files can run side
// by side. Each has its own X display for its windows and key presses, its
// own session bus, on which a program claims its single-instance name, and
// its own keyring. The runner's process, which only collects the results,
// gets none: node marks the processes it starts for test files.
import { after } from 'node:test';
import { startDesktop } from './desktop.mjs';

if (process.env.NODE_TEST_CONTEXT) {
  const desktop = await startDesktop();
  Object.assign(process.env, desktop.env);
  after(() => desktop.stop());
}
