// The hotkey sheet's Japanese font (regular and bold TrueType faces of BIZ
// UDPGothic, Debian's fonts-morisawa-bizud-gothic) becomes two script
// modules whose default export is the face as Base64 text. Only the PDF
// worker imports them, so they end up as chunks of their own that the page
// never loads. The PDF writer embeds TrueType outlines only; CFF-based fonts
// cannot be used here.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const SHEET_FONT_DIR = process.env.LUMISK_SHEET_FONT_DIR ?? '/usr/share/fonts/truetype/bizud-gothic';
export const SHEET_FONT_FILES = { regular: 'BIZUDPGothic-Regular.ttf', bold: 'BIZUDPGothic-Bold.ttf' } as const;

const PREFIX = 'virtual:sheet-font/';

export function sheetFontPath(face: keyof typeof SHEET_FONT_FILES): string {
  const path = join(SHEET_FONT_DIR, SHEET_FONT_FILES[face]);
  if (!existsSync(path)) {
    throw new Error(`The hotkey sheet's font ${path} is missing: install fonts-morisawa-bizud-gothic (scripts/setup)`);
  }
  return path;
}

export function sheetFontBase64(face: keyof typeof SHEET_FONT_FILES): string {
  return readFileSync(sheetFontPath(face)).toString('base64');
}

// The PDF writer can also render HTML and SVG, for which it loads an
// HTML-to-canvas renderer, a sanitiser and an SVG renderer on demand. The
// sheet draws neither, so inside the worker those imports resolve to a module
// that fails clearly instead of shipping a second copy of each.
const UNUSED_IN_WORKER = new Set(['html2canvas', 'dompurify', 'canvg']);
const UNUSED_ID = '\0sheet-worker-unused';

export function workerWithoutHtmlRendering(): Plugin {
  return {
    name: 'lumisk-sheet-worker-unused',
    enforce: 'pre',
    resolveId(id) {
      return UNUSED_IN_WORKER.has(id) ? UNUSED_ID : null;
    },
    load(id) {
      if (id !== UNUSED_ID) return null;
      return `const unavailable = () => { throw new Error('HTML and SVG rendering is not available in the PDF worker'); };
export default unavailable;
export const Canvg = { from: unavailable, fromString: unavailable };`;
    },
  };
}

export function sheetFonts(): Plugin {
  return {
    name: 'lumisk-sheet-fonts',
    resolveId(id) {
      return id.startsWith(PREFIX) ? `\0${id}` : null;
    },
    load(id) {
      if (!id.startsWith(`\0${PREFIX}`)) return null;
      const face = id.slice(PREFIX.length + 1);
      if (face !== 'regular' && face !== 'bold') throw new Error(`unknown sheet font face ${face}`);
      this.addWatchFile(sheetFontPath(face));
      return `export default ${JSON.stringify(sheetFontBase64(face))};`;
    },
  };
}
