// Why the tests of the real window cannot run here, or null when they can.
import { missingTool } from '../../e2e/desktop.mjs';
import { haveBinary, lumiskBinary } from '../../e2e/webdriver.mjs';

export function nativeSkipReason(tag: string): string | null {
  const reason = !haveBinary
    ? `the window binary ${lumiskBinary} has not been built`
    : missingTool()
      ? `${missingTool()} is not installed`
      : null;
  if (reason) console.warn(`[${tag}] skipped: ${reason}`);
  return reason;
}
