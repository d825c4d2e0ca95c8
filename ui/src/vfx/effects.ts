// VTube Studio's post-processing effects as the VFX tab reads them. The list
// comes from the peer, so each entry is checked before the tab uses it: an
// effect without a text enumID, or a config entry without one, is left out.

export const CONFIG_TYPES = ['Float', 'Int', 'Bool', 'Color', 'String', 'SceneItem'] as const;
export type ConfigType = (typeof CONFIG_TYPES)[number];

export interface ConfigEntry {
  enumID: string;
  internalID: string | null;
  explanation: string;
  type: string;
  activationConfig: boolean;
  floatValue?: number;
  floatDefault?: number;
  floatMin?: number;
  floatMax?: number;
  intValue?: number;
  intDefault?: number;
  intMin?: number;
  intMax?: number;
  boolValue?: boolean;
  boolDefault?: boolean;
  colorValue?: string;
  colorDefault?: string;
  colorHasAlpha: boolean;
  stringValue?: string;
  stringDefault?: string;
}

export interface Effect {
  enumID: string;
  internalID: string | null;
  explanation: string;
  effectIsActive: boolean;
  effectIsRestricted: boolean;
  configEntries: ConfigEntry[];
}

type Raw = Record<string, unknown>;

const isRecord = (v: unknown): v is Raw => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const bool = (v: unknown): boolean | undefined => (typeof v === 'boolean' ? v : undefined);

// VTube Studio's own lists write some types in lower case ("color").
function configType(value: unknown): string {
  if (typeof value !== 'string') return '';
  return CONFIG_TYPES.find((t) => t.toLowerCase() === value.toLowerCase()) ?? value;
}

function readConfigEntry(raw: unknown): ConfigEntry | null {
  if (!isRecord(raw) || typeof raw.enumID !== 'string' || raw.enumID === '') return null;
  return {
    enumID: raw.enumID,
    internalID: text(raw.internalID) || null,
    explanation: text(raw.explanation) ?? raw.enumID,
    type: configType(raw.type),
    activationConfig: raw.activationConfig === true,
    floatValue: num(raw.floatValue),
    floatDefault: num(raw.floatDefault),
    floatMin: num(raw.floatMin),
    floatMax: num(raw.floatMax),
    intValue: num(raw.intValue),
    intDefault: num(raw.intDefault),
    intMin: num(raw.intMin),
    intMax: num(raw.intMax),
    boolValue: bool(raw.boolValue),
    boolDefault: bool(raw.boolDefault),
    colorValue: text(raw.colorValue),
    colorDefault: text(raw.colorDefault),
    colorHasAlpha: raw.colorHasAlpha === true,
    stringValue: text(raw.stringValue),
    stringDefault: text(raw.stringDefault),
  };
}

export function readEffect(raw: unknown): Effect | null {
  if (!isRecord(raw) || typeof raw.enumID !== 'string' || raw.enumID === '') return null;
  const entries = Array.isArray(raw.configEntries) ? raw.configEntries : [];
  return {
    enumID: raw.enumID,
    internalID: text(raw.internalID) || null,
    explanation: text(raw.explanation) ?? raw.enumID,
    effectIsActive: raw.effectIsActive === true,
    effectIsRestricted: raw.effectIsRestricted === true,
    configEntries: entries.flatMap((e) => readConfigEntry(e) ?? []),
  };
}

/** The effects of a list reply that read, each enumID once (the first wins). */
export function readEffects(list: readonly unknown[] | null | undefined): Effect[] {
  if (!list) return [];
  const seen = new Set<string>();
  const out: Effect[] = [];
  for (const raw of list) {
    const effect = readEffect(raw);
    if (!effect || seen.has(effect.enumID)) continue;
    seen.add(effect.enumID);
    out.push(effect);
  }
  return out;
}

/** The value that switches an effect on: floatMax (1 when absent) when the default is 0, else the default. */
export function activationOnValue(entry: ConfigEntry): number {
  const def = entry.floatDefault;
  if (def === undefined || def === 0) return entry.floatMax ?? 1;
  return def;
}

/** A number as its shortest decimal text ("0.5", "1", "-0.25"). */
export function numberText(value: number): string {
  return Object.is(value, -0) ? '0' : String(value);
}
