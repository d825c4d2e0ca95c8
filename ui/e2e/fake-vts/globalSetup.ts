// One Vite server for the harness page, shared by every test file of the run,
// its dependencies bundled before any test starts. Each file brings its own
// Chromium, pages, contexts and fake servers, so files run side by side.
import type { TestProject } from 'vitest/node';
import { launchChromium, startHarnessServer, warmUp } from './harnessServer';

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const { server, baseUrl } = await startHarnessServer();
  try {
    const browser = await launchChromium();
    try {
      await warmUp(browser, baseUrl);
    } finally {
      await browser.close();
    }
  } catch (error) {
    await server.close();
    throw error;
  }
  project.provide('harnessUrl', baseUrl);
  return () => server.close();
}
