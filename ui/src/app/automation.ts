// A door for test drivers into what the page offers no control for (the
// Parameters tab has no tab-bar button). It exists only while the window is
// driven by automation: the desktop window says so when started with
// --automation, and a driven browser does the same, through
// navigator.webdriver.
import { useEffect } from 'react';

export interface AutomationHook {
  /** Opens the Parameters tab on the given source page ("gamepad", "audio" ...). */
  openParameters(page?: string): void;
  /** Back to the tab bar. */
  closeParameters(): void;
}

declare global {
  interface Window {
    __lumiskAutomation?: AutomationHook;
  }
}

export function underAutomation(): boolean {
  return typeof navigator !== 'undefined' && navigator.webdriver === true;
}

export function useAutomationHook(hook: AutomationHook): void {
  const { openParameters, closeParameters } = hook;
  useEffect(() => {
    if (!underAutomation()) return;
    const installed: AutomationHook = { openParameters, closeParameters };
    window.__lumiskAutomation = installed;
    return () => {
      if (window.__lumiskAutomation === installed) delete window.__lumiskAutomation;
    };
  }, [openParameters, closeParameters]);
}
