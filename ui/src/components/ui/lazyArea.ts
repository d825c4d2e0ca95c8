import { lazy, type ComponentType } from 'react';

/**
 * A component whose code loads when it is first drawn, or earlier through
 * `preload()`. A chunk that cannot be loaded is logged and draws `failed`
 * (nothing by default) instead of failing the render: the rest of the page
 * stays as it is, while a render error of the loaded component still
 * reaches the page's error boundary.
 */
export function lazyArea<P extends object>(
  what: string,
  load: () => Promise<ComponentType<P>>,
  failed: ComponentType<P> = () => null,
) {
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const start = () =>
    (loading ??= load().then(
      (component) => ({ default: component }),
      (error: unknown) => {
        console.error(`[Page] ${what} could not be loaded:`, error);
        return { default: failed };
      },
    ));
  return Object.assign(lazy(start), {
    preload(): void {
      void start();
    },
  });
}
