import { describe, expect, it } from 'vitest';
import { getModelHotkeys, type ModelInfo } from '../../lib/modelFile';
import {
  columnWidth,
  connectorDashCount,
  csvField,
  csvText,
  defaultSheetConfig,
  estimateSheetHeight,
  fontPreset,
  groupHotkeys,
  keyLabel,
  markdownText,
  pageHeight,
  parseColor,
  sheetFileName,
  type SheetConfig,
} from './sheet';
import { TEXTS, WITH_ICON, groupsOf, modelWith } from './testSheets';

const config = (changes: Partial<SheetConfig> = {}): SheetConfig => ({ ...defaultSheetConfig(false), ...changes });
const grouped = (model: ModelInfo | null, c: SheetConfig) =>
  groupHotkeys(model, getModelHotkeys(model), c.groupingMode, TEXTS);

describe('page height estimate (preset m, two columns, icon l)', () => {
  it.each([
    {
      name: 'one group of three',
      model: modelWith(groupsOf(1, 3), WITH_ICON),
      changes: {},
      estimate: 160.5,
      page: 297,
    },
    {
      name: 'three groups of twenty',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: {},
      estimate: 474.5,
      page: 474.5,
    },
    {
      name: 'three groups of twenty with artist and rigger',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: { artist: 'A', rigger: 'R' },
      estimate: 506.5,
      page: 506.5,
    },
    {
      name: 'no icon reference: the icon is not counted',
      model: modelWith(groupsOf(3, 20)),
      changes: {},
      estimate: 424.5,
      page: 424.5,
    },
    {
      name: 'icon switched off',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: { showModelIcon: false },
      estimate: 424.5,
      page: 424.5,
    },
    {
      name: 'an unknown preset lays out as m',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: { selectedFontSize: 'xl' },
      estimate: 474.5,
      page: 474.5,
    },
    {
      name: 'an unknown icon size counts as l',
      model: modelWith(groupsOf(1, 3), WITH_ICON),
      changes: { modelIconSize: '?' },
      estimate: 160.5,
      page: 297,
    },
    {
      name: 'icon s',
      model: modelWith(groupsOf(1, 3), WITH_ICON),
      changes: { modelIconSize: 's' },
      estimate: 140.5,
      page: 297,
    },
    { name: 'no active hotkeys', model: modelWith([], WITH_ICON), changes: {}, estimate: 117.5, page: 297 },
    // 3 columns: ceil(20 / 3) = 7 rows per group.
    {
      name: 'three columns',
      model: modelWith(groupsOf(3, 20), WITH_ICON),
      changes: { columnCount: 3 },
      estimate: 389,
      page: 389,
    },
  ])('$name: $estimate mm on a $page mm page', ({ model, changes, estimate, page }) => {
    const c = config(changes);
    const h = estimateSheetHeight(model, grouped(model, c), c);
    expect(h).toBeCloseTo(estimate, 9);
    expect(pageHeight(h)).toBeCloseTo(page, 9);
  });

  it('gives each group of twenty 12 + 10 x 9.5 + 12 mm', () => {
    const c = config();
    const one = modelWith(groupsOf(1, 20), WITH_ICON);
    const two = modelWith(groupsOf(2, 20), WITH_ICON);
    expect(estimateSheetHeight(two, grouped(two, c), c) - estimateSheetHeight(one, grouped(one, c), c)).toBeCloseTo(
      119,
    );
  });

  it('has the column widths of one to four columns', () => {
    expect([1, 2, 3, 4].map((n) => Number(columnWidth(n).toFixed(4)))).toEqual([184.6, 88.3, 56.2, 40.15]);
  });

  it('picks "m" for an id that names no preset', () => {
    expect(fontPreset('xl').id).toBe('m');
    expect(fontPreset('l').titleSize).toBe(30);
  });
});

describe('grouping', () => {
  const model = modelWith([
    { name: 'b1', folder: 'B', action: 'TriggerAnimation' },
    { name: 'none1', folder: '', action: '' },
    { name: 'a1', folder: 'A' },
    { name: 'b2', folder: 'B' },
    { name: 'off', folder: 'C', active: false },
    { name: 'none2' },
  ]);
  const titles = (mode: 'folder' | 'type') =>
    [...groupHotkeys(model, getModelHotkeys(model), mode, TEXTS)].map(([t, list]) => [t, list.map((h) => h.name)]);

  it('by folder keeps the order of each group first hotkey and puts folderless ones under "No Folder"', () => {
    expect(titles('folder')).toEqual([
      ['B', ['b1', 'b2']],
      ['No Folder', ['none1', 'none2']],
      ['A', ['a1']],
    ]);
  });

  it('by type shows the translated names, "Unset" for a hotkey without a type', () => {
    expect(titles('type')).toEqual([
      ['Trigger Animation', ['b1']],
      ['Unset', ['none1']],
      ['Toggle Expression', ['a1', 'b2', 'none2']],
    ]);
  });

  it('has no groups without a model', () => {
    expect(groupHotkeys(null, [], 'folder', TEXTS).size).toBe(0);
  });
});

describe('key labels', () => {
  const hotkey = (keys: [string, string, string]) => [...grouped(modelWith([{ keys }]), config()).values()][0]![0]!;
  it.each([
    {
      name: 'short labels',
      keys: ['LeftControl', '', 'A'] as [string, string, string],
      short: true,
      label: 'L-Ctrl + A',
    },
    {
      name: 'full names',
      keys: ['LeftControl', '', 'A'] as [string, string, string],
      short: false,
      label: 'LeftControl + A',
    },
    { name: 'blank keys dropped', keys: [' ', 'N1', ''] as [string, string, string], short: true, label: '1' },
    { name: 'no keys', keys: ['', '', ''] as [string, string, string], short: true, label: '' },
  ])('$name', ({ keys, short, label }) => {
    expect(keyLabel(hotkey(keys), short)).toBe(label);
  });
});

describe('connector dashes and colours', () => {
  it.each([
    { name: 'gap of exactly 5 mm', gap: 5, dash: 1, count: 0 },
    { name: 'negative gap (long name)', gap: -3, dash: 1, count: 0 },
    { name: 'just over 5 mm: at least three', gap: 5.1, dash: 2, count: 3 },
    { name: 'wide gap', gap: 40, dash: 2, count: 18 },
    { name: 'unmeasurable dash', gap: 40, dash: 0, count: 0 },
  ])('$name gives $count', ({ gap, dash, count }) => {
    expect(connectorDashCount(gap, dash)).toBe(count);
  });

  it.each([
    { text: '#2c3e50', rgb: [0x2c, 0x3e, 0x50] },
    { text: '2C3E50', rgb: [0x2c, 0x3e, 0x50] },
    { text: '#fff', rgb: [0, 0, 0] },
    { text: 'red', rgb: [0, 0, 0] },
    { text: '#12345g', rgb: [0, 0, 0] },
    { text: '', rgb: [0, 0, 0] },
  ])('"$text" draws as $rgb', ({ text, rgb }) => {
    expect(parseColor(text)).toEqual(rgb);
  });
});

describe('CSV', () => {
  it.each([
    { value: 'plain', out: 'plain' },
    { value: 'a,"b"', out: '"a,""b"""' },
    { value: 'two\nlines', out: '"two\nlines"' },
    { value: 'say "hi"', out: '"say ""hi"""' },
  ])('writes $value as $out', ({ value, out }) => {
    expect(csvField(value)).toBe(out);
  });

  // An RFC 4180 reader, as a spreadsheet reads the file: quoted fields may hold
  // commas, quotes (doubled) and line breaks.
  function readCsv(text: string): string[][] {
    const rows: string[][] = [];
    let row: string[] = [];
    let field = '';
    let quoted = false;
    for (let i = 0; i < text.length; i++) {
      const ch = text[i]!;
      if (quoted && ch === '"' && text[i + 1] === '"') {
        field += '"';
        i++;
      } else if (ch === '"') {
        quoted = !quoted;
      } else if (!quoted && (ch === ',' || ch === '\n')) {
        row.push(field);
        field = '';
        if (ch === '\n') {
          rows.push(row);
          row = [];
        }
      } else {
        field += ch;
      }
    }
    return rows;
  }

  // A cell that a spreadsheet would run as a formula reads back as text with a leading apostrophe.
  it.each([
    { name: '=SUM(1,2)', cell: "'=SUM(1,2)" },
    { name: '+1', cell: "'+1" },
    { name: '-2+3', cell: "'-2+3" },
    { name: '@x', cell: "'@x" },
    { name: '\tTab', cell: "'\tTab" },
    { name: '\rReturn', cell: "'\rReturn" },
    { name: 'Smile', cell: 'Smile' },
    { name: 'a=b', cell: 'a=b' },
  ])('reads the hotkey $name back as $cell', ({ name, cell }) => {
    const m = modelWith([{ name, folder: name, keys: ['N1', '', ''] }]);
    const c = config();
    const rows = readCsv(csvText({ ...m, name }, grouped(m, c), c, TEXTS));
    expect(rows[0]).toEqual(['Model Name', cell]);
    expect(rows.at(-1)).toEqual([cell, cell, 'N1']);
  });

  const model = modelWith([
    { name: 'a,"b"', folder: 'F', keys: ['LeftControl', '', 'A'] },
    { name: '', folder: 'F' },
    { name: 'Wave', folder: 'G', keys: ['N1', '', ''] },
  ]);

  it('has the model lines, the header and one line per hotkey with full key names', () => {
    const c = config({ artist: 'Ann', date: '2026', useShortTriggerKeys: true });
    expect(csvText(model, grouped(model, c), c, TEXTS)).toBe(
      [
        'Model Name,Hiyori',
        'Artist,Ann',
        'Custom Text,2026',
        '',
        'Group,Hotkey Name,Triggers',
        'F,"a,""b""",LeftControl + A',
        ',Unnamed,',
        'G,Wave,N1',
        '',
      ].join('\n'),
    );
  });

  it('carries the group count on the first line of a group with the hotkeys count', () => {
    const c = config({ showGroupNumbers: true });
    const lines = csvText(model, grouped(model, c), c, TEXTS).split('\n');
    expect(lines.slice(2, 6)).toEqual([
      'Group,Count,Hotkey Name,Triggers',
      'F,2,"a,""b""",LeftControl + A',
      ',,Unnamed,',
      'G,1,Wave,N1',
    ]);
  });

  it('writes the no-hotkeys line without groups, and "Unknown Model" without a model', () => {
    const c = config();
    expect(csvText(null, new Map(), c, TEXTS)).toBe(
      'Model Name,Unknown Model\n\nGroup,Hotkey Name,Triggers\nNo hotkeys found with the selected filter.,,,\n',
    );
  });
});

describe('Markdown', () => {
  const model = modelWith([
    { name: 'Smile', folder: 'Face', keys: ['LeftControl', '', 'A'] },
    { name: '', folder: 'Face' },
  ]);

  it('has the title, the credits with line breaks, the separator and the items', () => {
    const c = config({ artist: 'Ann', rigger: 'Rob', useShortTriggerKeys: true, showGroupNumbers: true });
    expect(markdownText(model, grouped(model, c), c, TEXTS)).toBe(
      [
        '# Hiyori',
        '',
        '**Artist:** Ann  ',
        '**Rigger:** Rob',
        '',
        '---',
        '',
        '## Face (2)',
        '',
        '- **Smile** - `LeftControl + A`',
        '- **Unnamed**',
        '',
        '',
      ].join('\n'),
    );
  });

  it('writes the no-hotkeys text in italics, and "Unknown Model" without a model', () => {
    expect(markdownText(null, new Map(), config(), TEXTS)).toBe(
      '# Unknown Model\n\n---\n\n*No hotkeys found with the selected filter.*\n',
    );
  });
});

describe('file names', () => {
  it.each([
    { ext: 'pdf' as const, named: 'Hiyori_hotkeys.pdf', unnamed: 'model_hotkeys.pdf' },
    { ext: 'csv' as const, named: 'Hiyori_hotkeys.csv', unnamed: 'model_hotkeys.csv' },
    { ext: 'md' as const, named: 'Hiyori_hotkeys.md', unnamed: 'model_hotkeys.md' },
  ])('$ext', ({ ext, named, unnamed }) => {
    expect(sheetFileName(modelWith([]), ext)).toBe(named);
    expect(sheetFileName(null, ext)).toBe(unnamed);
  });

  it('turns a "/" of the model name into "_"', () => {
    expect(sheetFileName({ ...modelWith([]), name: 'AC/DC v2/final' }, 'pdf')).toBe('AC_DC v2_final_hotkeys.pdf');
  });
});
