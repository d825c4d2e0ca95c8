type Listener = (event: MediaQueryListEvent) => void;

/** A controllable stand-in for the desktop's colour scheme query. */
export function installMatchMedia(initialDark: boolean) {
  let dark = initialDark;
  const listeners = new Set<Listener>();
  const query = '(prefers-color-scheme: dark)';
  const mql = () =>
    ({
      get matches() {
        return dark;
      },
      media: query,
      onchange: null,
      addEventListener: (_: string, l: Listener) => listeners.add(l),
      removeEventListener: (_: string, l: Listener) => listeners.delete(l),
      addListener: (l: Listener) => listeners.add(l),
      removeListener: (l: Listener) => listeners.delete(l),
      dispatchEvent: () => true,
    }) as unknown as MediaQueryList;
  window.matchMedia = ((q: string) => {
    if (q !== query) throw new Error(`Unexpected media query ${q}`);
    return mql();
  }) as typeof window.matchMedia;
  return {
    setDark(next: boolean) {
      dark = next;
      for (const l of [...listeners]) l({ matches: next, media: query } as MediaQueryListEvent);
    },
  };
}
