import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { versionDefine } from './projectVersion.ts';
import { sheetFonts, workerWithoutHtmlRendering } from './sheetFonts.ts';

const PAGE_SOURCES = `${fileURLToPath(new URL('./src/', import.meta.url))}`;
const WITH_SIDE_EFFECTS = /(\.css|\/register\.tsx?|\/app\/(areas|laterAreas)\.ts|\/main\.tsx)$/;

function pageModuleSideEffects(id: string): boolean {
  return !id.startsWith(PAGE_SOURCES) || WITH_SIDE_EFFECTS.test(id.split('?')[0]!);
}

// The window's content security policy allows only the page's own module
// scripts, so the build must never inline a script (no modulepreload polyfill,
// no inlined dynamic-import helpers) and keeps file names stable under /assets/.
export default defineConfig({
  plugins: [react(), sheetFonts()],
  define: versionDefine(),
  base: '/',
  // The hotkey sheet's worker loads its PDF writer and font chunks on demand,
  // which needs a module worker.
  worker: { format: 'es', plugins: () => [sheetFonts(), workerWithoutHtmlRendering()] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'safari16',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    chunkSizeWarningLimit: 1500,
    rolldownOptions: {
      // The page's own modules act only through what they export, except the
      // style sheets, the entry and the areas' registrations: so a component
      // that the first screen never uses (through the ui barrel, say) stays
      // out of the first chunk.
      treeshake: { moduleSideEffects: pageModuleSideEffects },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A loaded machine can take seconds to mount a whole tab; a passing test
    // never waits these out.
    testTimeout: 30_000,
  },
});
