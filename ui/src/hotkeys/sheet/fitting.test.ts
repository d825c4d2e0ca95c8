// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fitKeyLabel, fitName, fittedDashCount, layoutCell, type CellGeometry } from './fitting';

// Every character one unit wide per unit of size: widths are easy to reckon.
const measure = (text: string, size: number) => [...text].length * size;

describe('fitKeyLabel', () => {
  it.each([
    { name: 'fits as it is', label: 'N1', width: 100, lines: ['N1'], size: 1 },
    {
      name: 'one line a little smaller',
      label: 'LeftControl + A',
      width: 14,
      lines: ['LeftControl + A'],
      size: 14 / 15,
    },
    {
      name: 'breaks after " +" at full size',
      label: 'LeftShift + RightMouseButton',
      width: 16,
      lines: ['LeftShift +', 'RightMouseButton'],
      size: 1,
    },
    {
      name: 'breaks, then shrinks',
      label: 'LeftShift + RightMouseButton',
      width: 8,
      lines: ['LeftShift +', 'RightMouseButton'],
      size: 0.5,
    },
    { name: 'one key never breaks', label: 'RightMouseButton', width: 8, lines: ['RightMouseButton'], size: 0.5 },
    {
      name: 'the most even split of three keys',
      label: 'LeftControl + LeftShift + H',
      width: 15,
      lines: ['LeftControl +', 'LeftShift + H'],
      size: 1,
    },
  ])('$name', ({ label, width, lines, size }) => {
    const fitted = fitKeyLabel(label, 1, width, 10, measure, 1);
    expect(fitted.lines).toEqual(lines);
    expect(fitted.size).toBeCloseTo(size);
    expect(fitted.width).toBeLessThanOrEqual(width + 1e-9);
    // Joined again, the lines give the label back: no key was split.
    expect(fitted.lines.join(' ')).toBe(label);
  });

  // Every split of the keys into lines, tried one by one: the choice the fitting must keep, on labels short enough to try them all.
  function everySplitFit(label: string, width: number, height: number) {
    const keys = label.split(' + ');
    const splits = (from: number, count: number): string[][] => {
      if (count === 1) return [[keys.slice(from).join(' + ')]];
      const out: string[][] = [];
      for (let to = from + 1; to <= keys.length - count + 1; to++)
        for (const rest of splits(to, count - 1)) out.push([`${keys.slice(from, to).join(' + ')} +`, ...rest]);
      return out;
    };
    const fits = [];
    for (let count = 1; count <= keys.length; count++) {
      let [lines, widest] = [[] as string[], Infinity];
      for (const split of splits(0, count)) {
        const w = Math.max(...split.map((line) => measure(line, 1)));
        if (w < widest) [lines, widest] = [split, w];
      }
      const extent = (count - 1) * 1.2 + 1.1;
      const size = Math.min(1, widest > width ? width / widest : 1, extent > height ? height / extent : 1);
      fits.push({ size, lines, width: widest * size });
      if (size >= 1) break;
    }
    const largest = Math.max(...fits.map((f) => f.size));
    return fits.find((f) => f.size >= 0.85 * largest)!;
  }

  it.each([
    'A',
    'A + B + C + D',
    'LeftControl + LeftShift + H',
    'LeftShift + RightMouseButton + N1 + Numpad5',
    'Q + WW + EEE + RRRR + TTTTT + Y + U',
    'A + A + A + A + A + A + A + A',
  ])('chooses the split that trying every split chooses: %s', (label) => {
    for (const width of [2, 5, 9, 14, 20, 33, 100])
      for (const height of [1.15, 2.5, 4, 10])
        expect(fitKeyLabel(label, 1, width, height, measure, 1), `${width} × ${height}`).toEqual(
          everySplitFit(label, width, height),
        );
  });

  const keys = (count: number) => Array.from({ length: count }, (_, i) => `Key${i}`).join(' + ');
  it.each([
    { name: "200 keys in one trigger of the model's file", label: keys(200), measure },
    { name: '20000 keys', label: keys(20000), measure },
    { name: 'one key of 100000 letters among short ones', label: `A + ${'W'.repeat(100000)} + B`, measure },
    {
      // A long line wider than its keys added up: the lines drawn are measured again.
      name: 'a face whose long lines are wider than their keys',
      label: keys(300),
      measure: (text: string, size: number) => text.length * size * (1 + text.length / 500),
    },
  ])('fits a label of $name, whole and inside its row', ({ label, measure }) => {
    const [width, height] = [40, 10];
    const fitted = fitKeyLabel(label, 1, width, height, measure, 1);
    expect(fitted.lines.join(' ')).toBe(label);
    fitted.lines.slice(0, -1).forEach((line) => expect(line.endsWith(' +')).toBe(true));
    for (const line of fitted.lines) expect(measure(line, fitted.size)).toBeLessThanOrEqual(width + 1e-9);
    expect(fitted.width).toBeLessThanOrEqual(width + 1e-9);
    expect(((fitted.lines.length - 1) * 1.2 + 1.1) * fitted.size).toBeLessThanOrEqual(height + 1e-9);
  });

  it('shrinks lines that the row cannot hold', () => {
    // Two lines of size 1 need 1.2 + 1.1 units; the row holds 1.15.
    const fitted = fitKeyLabel('LeftShift + RightMouseButton', 1, 16, 1.15, measure, 1);
    const extent = ((fitted.lines.length - 1) * 1.2 + 1.1) * fitted.size;
    expect(extent).toBeLessThanOrEqual(1.15 + 1e-9);
  });
});

describe('fitName', () => {
  it.each([
    { name: 'fits', text: 'Smile', width: 10, out: 'Smile', cut: false },
    { name: 'shrinks within the floor', text: 'Surprised', width: 8, out: 'Surprised', cut: false },
    {
      name: 'cut at a word when that keeps most',
      text: 'Second Outfit Blue',
      width: 12,
      out: 'Second Outfit\u2026',
      cut: true,
    },
    { name: 'cut inside one long word', text: 'Supercalifragilistic', width: 6, out: 'Superca\u2026', cut: true },
    { name: 'nothing fits but the ellipsis', text: 'Smile', width: 1, out: '\u2026', cut: true },
  ])('$name', ({ text, width, out, cut }) => {
    const fitted = fitName(text, 1, width, measure);
    expect(fitted).toMatchObject({ text: out, cut });
    expect(measure(fitted.text, fitted.size)).toBeLessThanOrEqual(width + 1e-9);
  });
});

describe('connector dashes', () => {
  it.each([
    { name: 'none at a gap of 5 or less', gap: 5, room: 5, dashes: 0 },
    { name: "the sheet's count where it fits", gap: 30, room: 28, dashes: 13 },
    { name: 'no more than the room holds, not the forced three', gap: 6, room: 4, dashes: 2 },
    { name: 'none without room', gap: 6, room: 1, dashes: 0 },
  ])('$name', ({ gap, room, dashes }) => {
    expect(fittedDashCount(gap, room, 2)).toBe(dashes);
  });

  it('keep clear of the name and the label in a cell', () => {
    const g: CellGeometry = {
      width: 40,
      height: 10,
      padLeft: 4,
      padRight: 5,
      gap: 3,
      sizeToLength: 1,
      hotkeySize: 1,
      triggerSize: 1,
      labelShare: 0.5,
    };
    const cell = layoutCell('Reset', 'Escape', g, { name: measure, label: measure }, { connectorLines: true });
    const dashEnd = cell.dashX + cell.dashes * measure('\u2014', cell.label!.size);
    expect(cell.dashX).toBeGreaterThanOrEqual(g.padLeft + cell.name.width);
    expect(dashEnd).toBeLessThanOrEqual(g.width - g.padRight - cell.label!.width);
  });
});
