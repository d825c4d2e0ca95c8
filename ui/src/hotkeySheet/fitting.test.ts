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
