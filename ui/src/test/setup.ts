import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// findBy… and waitFor give up after 1 s by default, which a busy machine can
// need just to render a tab.
configure({ asyncUtilTimeout: 10_000 });

// jsdom has no layout and so no ResizeObserver; the popovers and sliders ask
// for one to measure themselves. Nothing is ever resized here.
globalThis.ResizeObserver ??= class {
  observe(): void {}
  unobserve(): void {}
  disconnect(): void {}
};

afterEach(() => {
  cleanup();
  // Tests that run under Node (the PDF writer's) have no page to reset.
  if (typeof document === 'undefined') return;
  localStorage.clear();
  document.documentElement.className = '';
  document.documentElement.removeAttribute('style');
  document.documentElement.removeAttribute('lang');
});
