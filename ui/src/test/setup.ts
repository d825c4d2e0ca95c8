import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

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
