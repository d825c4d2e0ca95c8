// Effect presets in the layout of VTube Studio's ".effects.json" files: one
// group per effect, keyed by the effect's internalID, mapping config keys
// (the config entries' internalIDs) to their values as text.
import { numberText, type ConfigEntry, type Effect } from './effects';

export interface EffectPresetGroup {
  ID: string;
  Configs?: Record<string, string>;
  [extra: string]: unknown;
}

export interface EffectPresetData {
  ConfigLists: EffectPresetGroup[];
  [extra: string]: unknown;
}

export const GLOBAL_GROUP_ID = 'post_processing';
const GLOBAL_STRENGTH = { 'post_processing-strength': '1' };

/** The entry's value as text when it differs from its default; undefined when it does not or the type has none. */
function changedValue(entry: ConfigEntry): string | undefined {
  switch (entry.type) {
    case 'Float':
      return entry.floatValue === entry.floatDefault ? undefined : numberText(entry.floatValue ?? 0);
    case 'Int':
      return entry.intValue === entry.intDefault ? undefined : numberText(entry.intValue ?? 0);
    case 'Bool':
      return entry.boolValue === entry.boolDefault ? undefined : entry.boolValue ? 'True' : 'False';
    case 'Color':
      return entry.colorValue === entry.colorDefault
        ? undefined
        : (entry.colorValue ?? entry.colorDefault ?? 'FFFFFFFF');
    case 'String':
    case 'SceneItem':
      return entry.stringValue === entry.stringDefault ? undefined : (entry.stringValue ?? entry.stringDefault ?? '');
    default:
      return undefined;
  }
}

/** The preset content for what the effect list has switched on and changed from its defaults. */
export function presetDataFromEffects(effects: readonly Effect[]): EffectPresetData {
  if (effects.length === 0) return { ConfigLists: [] };
  const groups = new Map<string, Record<string, string>>();
  for (const effect of effects) {
    if (!effect.effectIsActive) continue;
    const groupId = effect.internalID ?? effect.enumID.toLowerCase();
    for (const entry of effect.configEntries) {
      const value = changedValue(entry);
      if (value === undefined) continue;
      const key = entry.internalID ?? entry.enumID.toLowerCase().replace(/_/g, '-');
      let group = groups.get(groupId);
      if (!group) groups.set(groupId, (group = {}));
      group[key] = value;
    }
  }
  return {
    ConfigLists: [
      { ID: GLOBAL_GROUP_ID, Configs: { ...GLOBAL_STRENGTH } },
      ...[...groups].map(([ID, Configs]) => ({ ID, Configs })),
    ],
  };
}

export interface PresetValues {
  values: Array<{ configID: string; configValue: string }>;
  unmapped: string[];
}

/** The update values of a preset: each config key that names an entry of the list, as that entry's enumID. */
export function presetValues(data: EffectPresetData, effects: readonly Effect[]): PresetValues {
  const enumOf = new Map<string, string>();
  for (const effect of effects) {
    for (const entry of effect.configEntries) if (entry.internalID) enumOf.set(entry.internalID, entry.enumID);
  }
  const out: PresetValues = { values: [], unmapped: [] };
  for (const group of data.ConfigLists) {
    const configs = group && typeof group === 'object' ? group.Configs : undefined;
    if (!configs || typeof configs !== 'object' || Array.isArray(configs)) continue;
    for (const [key, raw] of Object.entries(configs)) {
      const configID = enumOf.get(key);
      const scalar = typeof raw === 'string' || typeof raw === 'number' || typeof raw === 'boolean';
      if (configID === undefined || !scalar) {
        out.unmapped.push(key);
        continue;
      }
      out.values.push({ configID, configValue: String(raw) });
    }
  }
  return out;
}

/** Parses a preset file: JSON whose ConfigLists is a list of objects. Throws on text that is not JSON. */
export function parsePresetFile(text: string): EffectPresetData | null {
  const parsed: unknown = JSON.parse(text);
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return null;
  const lists = (parsed as Record<string, unknown>).ConfigLists;
  if (!Array.isArray(lists)) return null;
  return parsed as EffectPresetData;
}
