// The Parameters tab's pages by id, in the navigator's order; the tab itself
// (ParametersTab.tsx) loads when it is first opened.
import type { ControllerId } from './controllerSettingsStore';

export type SourcePageId = 'custom-parameter' | ControllerId;

export const SOURCE_PAGE_IDS: readonly SourcePageId[] = [
  'custom-parameter',
  'gamepad',
  'hardware',
  'time',
  'audio',
  'lol',
];

export function isSourcePageId(value: unknown): value is SourcePageId {
  return SOURCE_PAGE_IDS.some((id) => id === value);
}
