// VTube Studio's post-processing as the fake server keeps it: 29 effects in
// the reply's form, ten with "Color" and eleven with "Blur" in their names, one
// restricted with an activation range of 0 to 100, one without an activation
// entry. An update sets values by config enumID; an effect is on while its
// activation value is above 0.

const COLOR = ['Grading', 'Shift', 'Bleed', 'Banding', 'Tint', 'Pulse', 'Invert', 'Overlay', 'Noise', 'Split'];
const BLUR = ['', 'Motion', 'Radial', 'Zoom', 'TiltShift', 'Gaussian', 'Bokeh', 'Directional', 'Spin', 'Lens', 'Smear'];
const OTHER = ['Bloom', 'Vignette', 'FilmGrain', 'Glitch', 'Pixelate', 'Scanlines', 'Fisheye', 'Backdrop'];

const words = (id: string) => id.replace(/([a-z])([A-Z])/g, '$1 $2');
const lower = (s: string) => s.charAt(0) + s.slice(1).toLowerCase();

function entry(effect: string, internal: string, key: string, type: string, fields: Record<string, unknown>) {
  return {
    internalID: `${internal}-${key.toLowerCase()}`,
    enumID: `${effect}_${key}`,
    explanation: words(key),
    type,
    activationConfig: false,
    floatValue: 0,
    floatMin: 0,
    floatMax: 0,
    floatDefault: 0,
    intValue: 0,
    intMin: 0,
    intMax: 0,
    intDefault: 0,
    colorValue: '',
    colorDefault: '',
    colorHasAlpha: false,
    boolValue: false,
    boolDefault: false,
    stringValue: '',
    stringDefault: '',
    sceneItemValue: '',
    sceneItemDefault: '',
    ...fields,
  };
}

export type FakeEffect = ReturnType<typeof makeEffect>;

function makeEffect(enumID: string, explanation: string, index: number) {
  const internal = enumID.replace(/([a-z])([A-Z])/g, '$1_$2').toLowerCase();
  const restricted = enumID === 'Glitch';
  const entries = [];
  if (enumID !== 'Backdrop') {
    entries.push(
      entry(enumID, internal, 'Strength', 'Float', {
        explanation: 'Effect on/off',
        activationConfig: true,
        floatMax: restricted ? 100 : 1,
      }),
    );
  }
  entries.push(entry(enumID, internal, 'Amount', 'Float', { floatValue: 50, floatDefault: 50, floatMax: 100 }));
  if (index % 3 === 0)
    entries.push(entry(enumID, internal, 'Animate', 'Bool', { boolValue: false, boolDefault: false }));
  if (index % 3 === 1)
    entries.push(
      entry(enumID, internal, 'Tint', 'Color', {
        colorValue: 'FFFFFFFF',
        colorDefault: 'FFFFFFFF',
        colorHasAlpha: index % 2 === 0,
      }),
    );
  if (index % 3 === 2)
    entries.push(entry(enumID, internal, 'Steps', 'Int', { intValue: 4, intDefault: 4, intMin: 1, intMax: 16 }));
  if (enumID === 'Backdrop')
    entries.push(entry(enumID, internal, 'Caption', 'String', { stringValue: '', stringDefault: '' }));
  return {
    internalID: internal,
    enumID,
    explanation,
    effectIsActive: false,
    effectIsRestricted: restricted,
    configEntries: entries,
  };
}

export function defaultEffects(): FakeEffect[] {
  const names: Array<[string, string]> = [
    ...COLOR.map((s): [string, string] => [`Color${s}`, `Color ${lower(words(s))}`]),
    ...BLUR.map((s): [string, string] => [`${s}Blur`, s ? `${words(s)} blur` : 'Blur']),
    ...OTHER.map((s): [string, string] => [s, words(s)]),
  ];
  return names.map(([id, name], i) => makeEffect(id, name, i));
}

function setValue(e: ReturnType<typeof entry>, text: string): void {
  switch (e.type) {
    case 'Float':
      e.floatValue = Number(text);
      break;
    case 'Int':
      e.intValue = Math.trunc(Number(text));
      break;
    case 'Bool':
      e.boolValue = text.toLowerCase() === 'true';
      break;
    case 'Color':
      e.colorValue = text;
      break;
    default:
      e.stringValue = text;
  }
}

function resetEntry(e: ReturnType<typeof entry>): void {
  e.floatValue = e.floatDefault;
  e.intValue = e.intDefault;
  e.boolValue = e.boolDefault;
  e.colorValue = e.colorDefault;
  e.stringValue = e.stringDefault;
}

export function refreshActive(effects: FakeEffect[]): void {
  for (const effect of effects) {
    const activation = effect.configEntries.find((c) => c.activationConfig);
    effect.effectIsActive = activation ? activation.floatValue > 0 : false;
  }
}

/** Applies an update's values; returns the config ids it did not know. */
export function applyUpdate(effects: FakeEffect[], data: any): string[] {
  if (data.setAllOtherValuesToDefault) for (const effect of effects) effect.configEntries.forEach(resetEntry);
  const unknown: string[] = [];
  if (data.setPostProcessingValues !== false && Array.isArray(data.postProcessingValues)) {
    for (const v of data.postProcessingValues) {
      const target = effects.flatMap((e) => e.configEntries).find((c) => c.enumID === v.configID);
      if (target) setValue(target, String(v.configValue));
      else unknown.push(String(v.configID));
    }
  }
  refreshActive(effects);
  return unknown;
}
