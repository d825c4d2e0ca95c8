// Model records and texts shared by the hotkey sheet's tests.
import type { ModelInfo } from '../../lib/modelFile';
import type { SheetTexts } from './sheet';

export const TEXTS: SheetTexts = {
  noModelLoaded: 'No Model Loaded',
  noFolder: 'No Folder',
  noHotkeysFound: 'No hotkeys found with the selected filter.',
  artist: 'Artist',
  rigger: 'Rigger',
  customText: 'Custom Text',
  typeName: (type) =>
    ({ ToggleExpression: 'Toggle Expression', TriggerAnimation: 'Trigger Animation', Unset: 'Unset' })[type] ?? type,
};

export interface HotkeySpec {
  name?: string;
  action?: string;
  folder?: string;
  keys?: [string, string, string];
  active?: boolean;
}

let nextId = 0;
export function modelWith(hotkeys: HotkeySpec[], extra: Record<string, unknown> = {}): ModelInfo {
  return {
    name: 'Hiyori',
    modelID: 'm1',
    folderPath: '/models/Hiyori',
    model: {
      Name: 'Hiyori',
      Hotkeys: hotkeys.map((h) => ({
        HotkeyID: `h${nextId++}`,
        Name: h.name ?? 'Smile',
        Action: h.action ?? 'ToggleExpression',
        File: '',
        Folder: h.folder ?? '',
        IsActive: h.active ?? true,
        Triggers: {
          Trigger1: h.keys?.[0] ?? '',
          Trigger2: h.keys?.[1] ?? '',
          Trigger3: h.keys?.[2] ?? '',
          ScreenButton: -1,
        },
      })),
      ...extra,
    },
  };
}

export const WITH_ICON = { FileReferences: { Icon: 'textures\\icon.png' } };
export const groupsOf = (n: number, size: number): HotkeySpec[] =>
  Array.from({ length: n * size }, (_, i) => ({ name: `Hotkey ${i}`, folder: `Folder ${Math.floor(i / size)}` }));

/** A model as streamers have them: short and long key names, one to three keys, a hotkey without any. */
export const EXAMPLE_HOTKEYS: HotkeySpec[] = [
  { name: 'Smile', folder: 'Face', keys: ['N1', '', ''] },
  { name: 'Tears', folder: 'Face', keys: ['N2', '', ''] },
  { name: 'Angry', folder: 'Face', keys: ['LeftControl', '', 'A'] },
  { name: 'Surprised', folder: 'Face', keys: ['Numpad5', '', ''] },
  { name: 'Heart Eyes', folder: 'Face', keys: ['LeftControl', 'LeftShift', 'H'] },
  { name: 'Wave', folder: 'Body', keys: ['LeftShift', '', 'RightMouseButton'] },
  { name: 'Reset', folder: 'Body', keys: ['Escape', '', ''] },
  { name: 'Spin', folder: 'Body' },
  { name: 'Second Outfit', folder: 'Body', keys: ['RightControl', 'Numpad3', ''] },
  { name: 'Rain', folder: 'Effects', keys: ['PageDown', '', ''] },
];

/** The key names the example's labels print, once for each time they are bound. */
export const keysOf = (hotkeys: readonly HotkeySpec[]) =>
  hotkeys.flatMap((h) => (h.keys ?? []).filter((k) => k !== ''));

export const LONG_HOTKEY_NAME = Array.from({ length: 10 }, (_, i) => `Longname${i}`)
  .join(' ')
  .padEnd(80, 'x')
  .slice(0, 80);
export const LONG_FOLDER_NAME = Array.from({ length: 15 }, (_, i) => `Folder${i}`)
  .join(' ')
  .padEnd(120, 'y')
  .slice(0, 120);
export const LONG_NAME_HOTKEYS: HotkeySpec[] = [
  { name: LONG_HOTKEY_NAME, folder: LONG_FOLDER_NAME, keys: ['LeftShift', '', 'RightMouseButton'] },
  { name: 'Tears', folder: LONG_FOLDER_NAME, keys: ['Escape', '', ''] },
  { name: LONG_HOTKEY_NAME, folder: 'Face', keys: ['N1', '', ''] },
];
