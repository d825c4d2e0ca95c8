// The parts of VTube Studio's model file (".vtube.json") that the page reads,
// and the hotkey record that the hotkey buttons, the Hotkeys tab and the
// model information share. Model files and VTube Studio's hotkey list are
// outside input: an entry of the wrong shape is dropped, never trusted. The
// hotkey sheet's worker reads it too, so it imports nothing of the page.

export interface TriggerRecord {
  Trigger1: string;
  Trigger2: string;
  Trigger3: string;
  ScreenButton: number;
}

/** One active hotkey of a model file, with its fields normalised. */
export interface ModelHotkeyEntry {
  HotkeyID: string;
  Name: string;
  Action: string;
  File: string;
  /** The author's folder; "" when the entry has none. */
  Folder: string;
  IsActive: true;
  Triggers: TriggerRecord;
}

/** The current model's record, found in the granted models folder. */
export interface ModelInfo {
  name: string;
  modelID: string;
  /** The model's sub-folder. */
  folderPath: string;
  /** The whole parsed model file. */
  model: Record<string, unknown>;
}

/** A hotkey as sections, grids and buttons carry it. */
export interface HotkeyRecord {
  name: string;
  type: string;
  description: string;
  file: string;
  hotkeyID: string;
  keyCombination: unknown[];
  onScreenButtonID: number;
  /** Only in records built from the model file. */
  originalTriggers?: TriggerRecord;
}

export const MODEL_FILE_SUFFIX = '.vtube.json';

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const number = (value: unknown, fallback: number): number =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;

export function triggersOf(value: unknown): TriggerRecord {
  const t = isRecord(value) ? value : {};
  return {
    Trigger1: text(t.Trigger1),
    Trigger2: text(t.Trigger2),
    Trigger3: text(t.Trigger3),
    ScreenButton: number(t.ScreenButton, -1),
  };
}

/** The file's hotkeys whose `IsActive` is true, in file order; entries without an id are dropped. */
export function getModelHotkeys(modelInfo: ModelInfo | null | undefined): ModelHotkeyEntry[] {
  const list = modelInfo?.model.Hotkeys;
  if (!Array.isArray(list)) return [];
  const out: ModelHotkeyEntry[] = [];
  for (const entry of list) {
    if (!isRecord(entry) || entry.IsActive !== true) continue;
    if (typeof entry.HotkeyID !== 'string' || entry.HotkeyID === '') continue;
    out.push({
      HotkeyID: entry.HotkeyID,
      Name: text(entry.Name),
      Action: text(entry.Action),
      File: text(entry.File),
      Folder: text(entry.Folder),
      IsActive: true,
      Triggers: triggersOf(entry.Triggers),
    });
  }
  return out;
}

/** A model-file hotkey in the form of VTube Studio's hotkey list. */
export function hotkeyItemOf(entry: ModelHotkeyEntry): HotkeyRecord {
  return {
    name: entry.Name,
    type: entry.Action,
    description: entry.Name,
    file: entry.File,
    hotkeyID: entry.HotkeyID,
    keyCombination: [],
    onScreenButtonID: entry.Triggers.ScreenButton,
    originalTriggers: entry.Triggers,
  };
}

/** VTube Studio's hotkey list as records; entries without a text id are dropped. */
export function hotkeyRecordsOf(list: unknown): HotkeyRecord[] {
  if (!Array.isArray(list)) return [];
  const out: HotkeyRecord[] = [];
  for (const entry of list) {
    if (!isRecord(entry) || typeof entry.hotkeyID !== 'string' || entry.hotkeyID === '') continue;
    out.push({
      name: text(entry.name),
      type: text(entry.type),
      description: text(entry.description),
      file: text(entry.file),
      hotkeyID: entry.hotkeyID,
      keyCombination: Array.isArray(entry.keyCombination) ? entry.keyCombination : [],
      onScreenButtonID: number(entry.onScreenButtonID, -1),
    });
  }
  return out;
}

/** The icon path of a record, "{folderPath}/{Icon}" with "/" separators; null without an icon. */
export function iconPathOf(modelInfo: ModelInfo | null | undefined): string | null {
  if (!modelInfo) return null;
  const refs = modelInfo.model.FileReferences;
  const icon = isRecord(refs) ? refs.Icon : undefined;
  if (typeof icon !== 'string' || icon.trim() === '') return null;
  const slash = (s: string) => s.replace(/\\/g, '/');
  return `${slash(modelInfo.folderPath)}/${slash(icon)}`;
}
