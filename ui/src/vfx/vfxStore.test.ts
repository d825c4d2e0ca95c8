import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PostProcessingData, PostProcessingOptions } from '../vts';
import { readEffects } from './effects';
import { FAVORITES_KEY, readFavorites } from './favorites';
import { sendDisableAll, sendEffectToggle, type PostProcessingClient } from './postProcessing';
import { presetFileName, useVFXStore, VFX_STORE_KEY } from './vfxStore';

// Two effects as VTube Studio lists them: Bloom on with two values off their defaults, Glitch off.
const EFFECTS = [
  {
    enumID: 'Bloom',
    internalID: 'bloom',
    explanation: 'Bloom',
    effectIsActive: true,
    effectIsRestricted: false,
    configEntries: [
      {
        enumID: 'Bloom_Strength',
        internalID: 'bloom-strength',
        type: 'Float',
        activationConfig: true,
        floatValue: 0.5,
        floatDefault: 0,
        floatMax: 1,
      },
      { enumID: 'Bloom_Threshold', internalID: 'bloom-threshold', type: 'Float', floatValue: 0.8, floatDefault: 0.8 },
      { enumID: 'Bloom_Dirt', internalID: 'bloom-dirt', type: 'Bool', boolValue: true, boolDefault: false },
      { enumID: 'Bloom_Tint', type: 'Color', colorValue: 'FF0000FF', colorDefault: 'FFFFFFFF' },
      { enumID: 'Bloom_Odd', internalID: 'bloom-odd', type: 'Vector', floatValue: 3 },
    ],
  },
  {
    enumID: 'Glitch',
    internalID: 'glitch',
    explanation: 'Glitch',
    effectIsActive: false,
    effectIsRestricted: true,
    configEntries: [
      {
        enumID: 'Glitch_Amount',
        internalID: 'glitch-amount',
        type: 'Float',
        activationConfig: true,
        floatValue: 0,
        floatDefault: 0,
        floatMax: 100,
      },
    ],
  },
  null,
  { explanation: 'no id' },
];

const list = (effects: unknown[] = EFFECTS): PostProcessingData => ({
  effects,
  supported: true,
  active: true,
  fullData: {},
});

function client(data: PostProcessingData | null = list(), isConnected = true) {
  const sent: PostProcessingOptions[] = [];
  const c: PostProcessingClient = {
    isConnected,
    postProcessingData: data,
    updatePostProcessing: (o) => void sent.push(o),
    requestPostProcessingList: () => undefined,
  };
  return { c, sent };
}

const initial = useVFXStore.getState();
beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  useVFXStore.setState(initial, true);
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('preset data from the effect list', () => {
  it('holds the global strength first, then each active effect with its values off their defaults', () => {
    expect(useVFXStore.getState().getActiveEffectsFromData(list())).toEqual({
      ConfigLists: [
        { ID: 'post_processing', Configs: { 'post_processing-strength': '1' } },
        { ID: 'bloom', Configs: { 'bloom-strength': '0.5', 'bloom-dirt': 'True', 'bloom-tint': 'FF0000FF' } },
      ],
    });
  });

  it('is empty without effects', () => {
    expect(useVFXStore.getState().getActiveEffectsFromData(list([]))).toEqual({ ConfigLists: [] });
  });

  it('saves nothing for a blank name or without an active effect', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const s = useVFXStore.getState();
    expect(s.savePreset('   ', list())).toBeNull();
    expect(s.savePreset('Calm', list([EFFECTS[1]]))).toBeNull();
    expect(warn).toHaveBeenCalledWith('No active effects to save');
    expect(useVFXStore.getState().presets).toEqual([]);
  });

  it('gives two presets saved in one millisecond different ids', () => {
    const s = useVFXStore.getState();
    const ids = [s.savePreset(' Glow ', list())?.id, s.savePreset('Glow 2', list())?.id];
    expect(ids).toEqual(['1700000000000', '1700000000001']);
    expect(useVFXStore.getState().presets[0]!.name).toBe('Glow');
  });
});

describe('applying a preset', () => {
  const preset = (configLists: unknown[]) =>
    useVFXStore.setState({
      presets: [{ id: 'p1', name: 'Glow', data: { ConfigLists: configLists as never }, isDefault: false }],
    });

  it('sends every mapped value in one update with fade 0.5 and resets the rest', () => {
    preset([
      { ID: 'post_processing', Configs: { 'post_processing-strength': '1' } },
      { ID: 'bloom', Configs: { 'bloom-strength': '0.7', 'bloom-dirt': 'False' } },
      { ID: 'glitch' },
    ]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { c, sent } = client();
    expect(useVFXStore.getState().applyPreset('p1', c)).toBe(true);
    expect(sent).toEqual([
      {
        postProcessingOn: true,
        setPostProcessingValues: true,
        postProcessingValues: [
          { configID: 'Bloom_Strength', configValue: '0.7' },
          { configID: 'Bloom_Dirt', configValue: 'False' },
        ],
        postProcessingFadeTime: 0.5,
        setAllOtherValuesToDefault: true,
        usingRestrictedEffects: false,
      },
    ]);
    // The global strength has no entry in the list: skipped with the two warnings.
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      'No enumID found for config key:',
      'This suggests the effect may not be available or the preset file contains invalid keys',
    ]);
  });

  it.each([
    {
      name: 'an unknown id',
      id: 'nope',
      data: list(),
      connected: true,
      lists: [{ ID: 'bloom', Configs: { 'bloom-dirt': 'True' } }],
      warn: '[VFXStore] Preset not found:',
    },
    {
      name: 'no effect list yet',
      id: 'p1',
      data: null,
      connected: true,
      lists: [{ ID: 'bloom', Configs: { 'bloom-dirt': 'True' } }],
      warn: '[VFXStore] Cannot apply preset - connection, data, or effects not available',
    },
    {
      name: 'no connection',
      id: 'p1',
      data: list(),
      connected: false,
      lists: [{ ID: 'bloom', Configs: { 'bloom-dirt': 'True' } }],
      warn: '[VFXStore] Cannot apply preset - connection, data, or effects not available',
    },
    {
      name: 'empty content',
      id: 'p1',
      data: list(),
      connected: true,
      lists: [],
      warn: '[VFXStore] Cannot apply preset - connection, data, or effects not available',
    },
    {
      name: 'only keys the list does not have',
      id: 'p1',
      data: list(),
      connected: true,
      lists: [{ ID: 'x', Configs: { 'x-y': '1', 'bloom-dirt': { nested: 1 } } }],
      warn: 'No valid configs found in preset - nothing to apply',
    },
  ])('sends nothing for $name', ({ id, data, connected, lists, warn }) => {
    preset(lists);
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { c, sent } = client(data, connected);
    expect(useVFXStore.getState().applyPreset(id, c)).toBe(false);
    expect(sent).toEqual([]);
    expect(warnings.mock.calls.map((c) => c[0])).toContain(warn);
  });
});

describe('import and export', () => {
  const file = (extra: Record<string, unknown> = {}) =>
    JSON.stringify({ ...extra, ConfigLists: [{ ID: 'bloom', Configs: { 'bloom-strength': '0.2' } }] });

  it.each([
    { name: 'an upper-case ending', fileName: 'Glow.EFFECTS.JSON', text: file(), result: true, preset: 'Glow' },
    { name: 'no file name', fileName: undefined, text: file(), result: true, preset: 'Imported Preset' },
    { name: 'another ending', fileName: 'Glow.json', text: file(), result: false, preset: null },
    {
      name: 'no ConfigLists list',
      fileName: 'a.effects.json',
      text: '{"ConfigLists": {}}',
      result: false,
      preset: null,
    },
    { name: 'a JSON array', fileName: 'a.effects.json', text: '[]', result: false, preset: null },
    { name: 'text that is not JSON', fileName: 'a.effects.json', text: '{ConfigLists', result: false, preset: null },
  ])('imports $name: $result', ({ fileName, text, result, preset }) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(useVFXStore.getState().importPreset(text, fileName)).toBe(result);
    expect(useVFXStore.getState().presets.map((p) => p.name)).toEqual(preset === null ? [] : [preset]);
  });

  it('gives imports of one millisecond different ids after the saved ones, keeping the suffix', () => {
    const s = useVFXStore.getState();
    s.savePreset('Saved', list());
    s.importPreset(file(), 'a.effects.json');
    s.importPreset(file(), 'b.effects.json');
    expect(useVFXStore.getState().presets.map((p) => p.id)).toEqual([
      '1700000000000',
      '1700000000001_imported',
      '1700000000002_imported',
    ]);
  });

  it('exports an import with its extra top-level fields, named vfx-preset when the name is empty', () => {
    const s = useVFXStore.getState();
    s.importPreset(file({ Version: 3, Author: { name: 'me' } }), '.effects.json');
    const [preset] = useVFXStore.getState().presets;
    expect(preset!.name).toBe('');
    expect(presetFileName(preset!.name)).toBe('vfx-preset.effects.json');
    const text = s.exportPreset(preset!.id)!;
    expect(text).toBe(JSON.stringify(JSON.parse(file({ Version: 3, Author: { name: 'me' } })), null, 2));
    expect(s.exportPreset('nope')).toBeNull();
  });

  it('keeps a rename in progress over a restart', async () => {
    const s = useVFXStore.getState();
    s.importPreset(file(), 'Glow.effects.json');
    const id = useVFXStore.getState().presets[0]!.id;
    s.setEditingPreset(id);
    s.setEditingName('Glo');
    s.setNewPresetName('Next');
    // The next start: a fresh state, then what was stored.
    const stored = localStorage.getItem(VFX_STORE_KEY)!;
    useVFXStore.setState(initial, true);
    localStorage.setItem(VFX_STORE_KEY, stored);
    await useVFXStore.persist.rehydrate();
    expect(useVFXStore.getState()).toMatchObject({ editingPreset: id, editingName: 'Glo', newPresetName: 'Next' });
    expect(JSON.parse(localStorage.getItem(VFX_STORE_KEY)!).version).toBe(0);
  });
});

describe('tab operations', () => {
  const [bloom, glitch] = readEffects(EFFECTS);

  it.each([
    { name: 'on with default 0 sends the maximum', on: true, value: '100' },
    { name: 'off sends 0', on: false, value: '0' },
  ])('switches an effect $name', ({ on, value }) => {
    const { c, sent } = client();
    sendEffectToggle(c, glitch!, on);
    expect(sent).toEqual([
      {
        postProcessingOn: true,
        setPostProcessingValues: true,
        postProcessingValues: [{ configID: 'Glitch_Amount', configValue: value }],
        postProcessingFadeTime: 0.1,
        setAllOtherValuesToDefault: false,
        usingRestrictedEffects: true,
      },
    ]);
  });

  it('sends nothing for an effect without an activation entry, or while disconnected', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { c, sent } = client();
    sendEffectToggle(c, { ...bloom!, configEntries: bloom!.configEntries.filter((e) => !e.activationConfig) }, true);
    const off = client(list(), false);
    sendEffectToggle(off.c, bloom!, true);
    expect([...sent, ...off.sent]).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Cannot update post-processing: not connected to VTS');
  });

  it('disables all with post-processing on, no values and fade 0.3', () => {
    const { c, sent } = client({ ...list(), active: false });
    sendDisableAll(c);
    expect(sent).toEqual([
      {
        setPostProcessingValues: true,
        setAllOtherValuesToDefault: true,
        postProcessingValues: [],
        postProcessingFadeTime: 0.3,
      },
    ]);
  });
});

describe('favourites', () => {
  it.each([
    { name: 'absent', stored: null, ids: [] },
    { name: 'a list of texts', stored: '["Bloom","Glitch"]', ids: ['Bloom', 'Glitch'] },
    { name: 'a list with a number', stored: '["Bloom",3]', ids: [] },
    { name: 'an object', stored: '{"Bloom":true}', ids: [] },
    { name: 'text that is not JSON', stored: 'Bloom', ids: [] },
  ])('reads $name', ({ stored, ids }) => {
    if (stored !== null) localStorage.setItem(FAVORITES_KEY, stored);
    expect(readFavorites()).toEqual(ids);
  });
});
