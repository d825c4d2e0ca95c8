// The printable hotkey sheet's data and arithmetic: presets, configuration,
// grouping, key labels, the page height estimate and the CSV and Markdown
// texts. The PDF worker imports this module too, so it stays free of the
// page's stores, texts and components: texts come in through `SheetTexts`.
import { formatTriggerKeys } from '../../lib/triggerKeys';
import {
  hotkeyItemOf,
  iconPathOf,
  type HotkeyRecord,
  type ModelHotkeyEntry,
  type ModelInfo,
} from '../../lib/modelFile';

export type SizeId = 's' | 'm' | 'l';
export type SheetGrouping = 'folder' | 'type';

export interface FontSizeOption {
  id: SizeId;
  name: string;
  titleSize: number;
  groupTitleSize: number;
  hotkeySize: number;
  triggerSize: number;
}

/** Font sizes: points in the PDF, pixels in the preview. */
export const fontSizeOptions: readonly FontSizeOption[] = [
  { id: 's', name: 'S', titleSize: 20, groupTitleSize: 15, hotkeySize: 9, triggerSize: 7 },
  { id: 'm', name: 'M', titleSize: 24, groupTitleSize: 18, hotkeySize: 11, triggerSize: 8 },
  { id: 'l', name: 'L', titleSize: 30, groupTitleSize: 22, hotkeySize: 14, triggerSize: 11 },
];

/** An id that names no preset selects "m". */
export function fontPreset(id: string, options: readonly FontSizeOption[] = fontSizeOptions): FontSizeOption {
  return options.find((o) => o.id === id) ?? options[1]!;
}

export const creditSizeOf = (preset: FontSizeOption) => Math.max(preset.triggerSize - 2, 12);

export interface SheetConfig {
  groupingMode: SheetGrouping;
  columnCount: number;
  selectedFontSize: string;
  showModelIcon: boolean;
  modelIconSize: string;
  showGroupNumbers: boolean;
  showConnectorLines: boolean;
  useShortTriggerKeys: boolean;
  artist: string;
  rigger: string;
  date: string;
  backgroundColor: string;
  primaryColor: string;
  secondaryColor: string;
  triggerColor: string;
}

export const DEFAULT_COLORS = {
  backgroundColor: '#ffffff',
  primaryColor: '#2c3e50',
  secondaryColor: '#7f8c8d',
  triggerColor: '#6b7280',
} as const;

export function defaultSheetConfig(useShortTriggerKeys: boolean): SheetConfig {
  return {
    groupingMode: 'folder',
    columnCount: 2,
    selectedFontSize: 'm',
    showModelIcon: true,
    modelIconSize: 'l',
    showGroupNumbers: false,
    showConnectorLines: true,
    useShortTriggerKeys,
    artist: '',
    rigger: '',
    date: '',
    ...DEFAULT_COLORS,
  };
}

export const COLUMN_CHOICES = [1, 2, 3, 4] as const;

/** Icon edge in millimetres for the PDF; any other value counts as "l". */
export const iconSizeMm = (size: string) => (size === 's' ? 30 : size === 'm' ? 40 : 50);
/** Icon edge in pixels for the preview. */
export const iconSizePx = (size: string) => (size === 's' ? 120 : size === 'm' ? 150 : 180);

/** The page texts a sheet needs; the worker has no access to the page's texts. */
export interface SheetTexts {
  noModelLoaded: string;
  noFolder: string;
  noHotkeysFound: string;
  artist: string;
  rigger: string;
  customText: string;
  /** The translated name of a hotkey type, the type itself when there is none. */
  typeName(type: string): string;
}

export type GroupedHotkeys = Map<string, HotkeyRecord[]>;

/** Groups in the order of their first hotkey; within a group, file order. */
export function groupHotkeys(
  model: ModelInfo | null,
  entries: readonly ModelHotkeyEntry[],
  mode: SheetGrouping,
  texts: Pick<SheetTexts, 'noFolder' | 'typeName'>,
): GroupedHotkeys {
  const groups: GroupedHotkeys = new Map();
  if (mode === 'folder' && !model) return groups;
  for (const entry of entries) {
    const title =
      mode === 'type'
        ? texts.typeName(entry.Action === '' ? 'Unset' : entry.Action)
        : entry.Folder === ''
          ? texts.noFolder
          : entry.Folder;
    const list = groups.get(title);
    if (list) list.push(hotkeyItemOf(entry));
    else groups.set(title, [hotkeyItemOf(entry)]);
  }
  return groups;
}

/** The label printed beside a hotkey; the CSV and the Markdown always use the full names. */
export function keyLabel(hotkey: HotkeyRecord, useShortKeys: boolean): string {
  const t = hotkey.originalTriggers;
  return t ? formatTriggerKeys(t.Trigger1, t.Trigger2, t.Trigger3, useShortKeys) : '';
}

export const hotkeyName = (hotkey: HotkeyRecord) => (hotkey.name === '' ? 'Unnamed' : hotkey.name);

// ---- the PDF's millimetre layout ------------------------------------------

export const PAGE = {
  width: 210,
  minHeight: 297,
  margin: 12.7,
  top: 8.5,
  contentWidth: 210 - 2 * 12.7,
  columnGap: 8,
} as const;

export function creditLines(config: Pick<SheetConfig, 'artist' | 'rigger' | 'date'>): number {
  return [config.artist, config.rigger, config.date].filter((v) => v !== '').length;
}

export const columnWidth = (columns: number) => (PAGE.contentWidth - (columns - 1) * PAGE.columnGap) / columns;
export const rowHeight = (p: FontSizeOption) => 0.5 * Math.max(p.hotkeySize, p.triggerSize) + 4;
export const groupHeadAdvance = (p: FontSizeOption) => Math.ceil(0.4 * p.groupTitleSize) + 4;
export const groupTailAdvance = (p: FontSizeOption) => Math.ceil(0.3 * p.groupTitleSize) + 6;
export const creditAdvance = (p: FontSizeOption) => Math.ceil(0.35 * creditSizeOf(p)) + 3;

/** The sheet's height before drawing, in millimetres (the page is at least A4 high). */
export function estimateSheetHeight(
  model: ModelInfo | null,
  groups: GroupedHotkeys,
  config: SheetConfig,
  options: readonly FontSizeOption[] = fontSizeOptions,
): number {
  const p = fontPreset(config.selectedFontSize, options);
  let h = PAGE.top;
  if (config.showModelIcon && iconPathOf(model) !== null) h += iconSizeMm(config.modelIconSize);
  h += 16 + Math.ceil(0.35 * p.titleSize) + 4;
  const credits = creditLines(config);
  if (credits > 0) h += credits * creditAdvance(p) + 16;
  h += 20;
  for (const hotkeys of groups.values()) {
    const rows = Math.ceil(hotkeys.length / config.columnCount);
    h += groupHeadAdvance(p) + rows * rowHeight(p) + groupTailAdvance(p);
  }
  return h + 10;
}

export const pageHeight = (estimate: number) => Math.max(estimate, PAGE.minHeight);

/** Dashes between a name and its keys: none for a gap of 5 mm or less, else at least three. */
export function connectorDashCount(gap: number, dashWidth: number): number {
  if (!(gap > 5) || !(dashWidth > 0)) return 0;
  return Math.max(3, Math.floor(gap / dashWidth) - 2);
}

/** Six hexadecimal digits, with or without "#"; any other text is black. */
export function parseColor(text: string): [number, number, number] {
  const match = /^#?([0-9a-f]{6})$/i.exec(text.trim());
  if (!match) return [0, 0, 0];
  const n = Number.parseInt(match[1]!, 16);
  return [(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff];
}

// ---- file names and the text exports ---------------------------------------

/** A "/" in the model's name would name a folder: it becomes "_". */
export const sheetFileName = (model: ModelInfo | null, extension: 'pdf' | 'csv' | 'md') =>
  `${model ? model.name.replace(/\//g, '_') : 'model'}_hotkeys.${extension}`;

const UNKNOWN_MODEL = 'Unknown Model';

// Model and hotkey names come from model files that others made, and a
// spreadsheet runs a cell that begins with one of these as a formula. Such a
// cell is written with a leading apostrophe, which spreadsheets read as
// "text", at the price of the apostrophe showing in other readers: decided
// for the sheet's CSV, which is meant for spreadsheets.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvField(value: string): string {
  const text = FORMULA_START.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const csvLine = (fields: readonly string[]) => `${fields.map(csvField).join(',')}\n`;

/** The CSV text without its byte order mark. */
export function csvText(
  model: ModelInfo | null,
  groups: GroupedHotkeys,
  config: SheetConfig,
  texts: SheetTexts,
): string {
  let out = csvLine(['Model Name', model ? model.name : UNKNOWN_MODEL]);
  if (config.artist) out += csvLine(['Artist', config.artist]);
  if (config.rigger) out += csvLine(['Rigger', config.rigger]);
  if (config.date) out += csvLine([texts.customText, config.date]);
  out += '\n';
  out += config.showGroupNumbers ? 'Group,Count,Hotkey Name,Triggers\n' : 'Group,Hotkey Name,Triggers\n';
  if (groups.size === 0) return `${out}${csvField(texts.noHotkeysFound)},,,\n`;
  for (const [group, hotkeys] of groups) {
    hotkeys.forEach((hotkey, index) => {
      const head = index === 0 ? [group] : [''];
      if (config.showGroupNumbers) head.push(index === 0 ? String(hotkeys.length) : '');
      out += csvLine([...head, hotkeyName(hotkey), keyLabel(hotkey, false)]);
    });
  }
  return out;
}

export function markdownText(
  model: ModelInfo | null,
  groups: GroupedHotkeys,
  config: SheetConfig,
  texts: SheetTexts,
): string {
  let out = `# ${model ? model.name : UNKNOWN_MODEL}\n\n`;
  const credits = [
    [texts.artist, config.artist],
    [texts.rigger, config.rigger],
    [texts.customText, config.date],
  ]
    .filter(([, value]) => value !== '')
    .map(([label, value]) => `**${label}:** ${value}`);
  if (credits.length > 0) out += `${credits.join('  \n')}\n\n`;
  out += '---\n\n';
  if (groups.size === 0) return `${out}*${texts.noHotkeysFound}*\n`;
  for (const [group, hotkeys] of groups) {
    out += config.showGroupNumbers ? `## ${group} (${hotkeys.length})\n\n` : `## ${group}\n\n`;
    for (const hotkey of hotkeys) {
      const label = keyLabel(hotkey, false);
      out += `- **${hotkeyName(hotkey)}**${label ? ` - \`${label}\`` : ''}\n`;
    }
    out += '\n';
  }
  return out;
}
