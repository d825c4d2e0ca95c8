// Model records and texts shared by the hotkey sheet's tests.
import type { ModelInfo } from '../lib/modelFile';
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
