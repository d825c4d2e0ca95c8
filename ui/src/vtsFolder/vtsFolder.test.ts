import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { resetVtsFolderStore, useVtsFolderStore } from './folderStore';
import { getModelHotkeys, iconPathOf, type ModelInfo } from '../lib/modelFile';
import { resetModelInfoStore, useModelInfoStore } from './modelInfoStore';
import { makeTestDisk, modelFile, type TestDisk } from './testDisk';
import { validateVtsFolder } from './validateFolder';

let disk: TestDisk | null = null;

function grant(path: string) {
  useVtsFolderStore.setState({ folderPath: path, hasPermission: true, lastChecked: 1 });
}

function useDisk(files: Record<string, string>, order?: 'sorted' | 'reversed') {
  disk = makeTestDisk(files, order);
  setBridge(disk.bridge);
  return disk;
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  disk?.remove();
  disk = null;
  resetVtsFolderStore();
  resetModelInfoStore();
});

describe('validating a picked folder', () => {
  it.each([
    {
      name: 'a model in a sub-folder',
      files: { 'Aurora/Aurora.vtube.json': '{}' },
      result: { valid: true, models: 1 },
    },
    {
      name: 'two models, one sub-folder without',
      files: { 'A/a.vtube.json': '{}', 'B/b.vtube.json': '{}', 'C/readme.txt': '' },
      result: { valid: true, models: 2 },
    },
    {
      name: 'sub-folders without model files',
      files: { 'A/readme.txt': '', 'B/': '' },
      result: { valid: false, errorKey: 'vtsFolder.noVTSModels' },
    },
    {
      name: 'a model file in the folder itself only',
      files: { 'root.vtube.json': '{}', 'A/x.txt': '' },
      result: { valid: false, errorKey: 'vtsFolder.noVTSModels' },
    },
    {
      name: 'a model file two levels down only',
      files: { 'A/deep/x.vtube.json': '{}' },
      result: { valid: false, errorKey: 'vtsFolder.noVTSModels' },
    },
    {
      name: 'a folder named like a model file',
      files: { 'A/fake.vtube.json/inner.txt': '' },
      result: { valid: false, errorKey: 'vtsFolder.noVTSModels' },
    },
  ] as Array<{ name: string; files: Record<string, string>; result: unknown }>)('$name', async ({ files, result }) => {
    const d = useDisk(files);
    expect(await validateVtsFolder(d.root)).toEqual(result);
  });

  it('refuses a folder that does not exist, and one that cannot be read', async () => {
    const d = useDisk({ 'A/a.vtube.json': '{}' });
    expect(await validateVtsFolder(`${d.root}/missing`)).toEqual({
      valid: false,
      errorKey: 'vtsFolder.folderNotExist',
    });
    d.bridge.handle('plugin:fs|read_dir', () => Promise.reject('forbidden path: x'));
    expect(await validateVtsFolder(d.root)).toEqual({ valid: false, errorKey: 'vtsFolder.cannotReadFolder' });
  });
});

describe('the folder store', () => {
  it('grants a folder, stores it and tells the mounted callbacks once', async () => {
    const d = useDisk({});
    d.bridge.handle('allow_directory_in_fs_scope', () => null);
    const mounted = vi.fn();
    const failing = vi.fn(() => {
      throw new Error('boom');
    });
    useVtsFolderStore.getState().onFolderMounted(failing);
    const off = useVtsFolderStore.getState().onFolderMounted(mounted);
    await useVtsFolderStore.getState().setFolderPath('/models');
    expect(d.bridge.callsOf('allow_directory_in_fs_scope')).toEqual([{ directoryPath: '/models' }]);
    const stored = JSON.parse(localStorage.getItem('vts-settings-storage')!);
    expect(stored.version).toBe(0);
    expect(stored.state).toMatchObject({ folderPath: '/models', hasPermission: true });
    expect(typeof stored.state.lastChecked).toBe('number');
    // The failing callback does not keep the other from running.
    expect(mounted).toHaveBeenCalledWith('/models');
    expect(console.error).toHaveBeenCalledWith('Error in folder mount callback:', expect.any(Error));
    // Granted already: no second "first mount".
    await useVtsFolderStore.getState().setFolderPath('/models');
    expect(mounted).toHaveBeenCalledTimes(1);
    off();
  });

  it('stores the folder even when the grant command fails', async () => {
    const d = useDisk({});
    d.bridge.handle('allow_directory_in_fs_scope', () => Promise.reject('Failed to allow directory: nope'));
    await useVtsFolderStore.getState().setFolderPath('/models');
    expect(useVtsFolderStore.getState()).toMatchObject({ folderPath: '/models', hasPermission: true });
    expect(console.warn).toHaveBeenCalledWith(
      'Failed to add directory to filesystem scope:',
      'Failed to allow directory: nope',
    );
  });

  it('unmounting revokes the grant and clears the folder and the model', async () => {
    const d = useDisk({});
    d.bridge.handle('plugin:fs-scope|revoke_directory', () => null);
    grant('/models');
    useModelInfoStore.setState({ currentModel: { name: 'A', modelID: 'a', folderPath: '/models/A', model: {} } });
    await useVtsFolderStore.getState().setFolderPath('');
    expect(d.bridge.callsOf('plugin:fs-scope|revoke_directory')).toEqual([{ path: '/models' }]);
    expect(useVtsFolderStore.getState()).toMatchObject({ folderPath: null, hasPermission: false });
    expect(useModelInfoStore.getState().currentModel).toBeNull();
  });

  it('a failed revoke leaves everything as it was', async () => {
    const d = useDisk({});
    d.bridge.handle('plugin:fs-scope|revoke_directory', () => Promise.reject('could not save the grants file'));
    grant('/models');
    const model: ModelInfo = { name: 'A', modelID: 'a', folderPath: '/models/A', model: {} };
    useModelInfoStore.setState({ currentModel: model });
    await useVtsFolderStore.getState().setFolderPath('');
    expect(console.error).toHaveBeenCalledWith('Error unmounting folder:', 'could not save the grants file');
    expect(useVtsFolderStore.getState()).toMatchObject({ folderPath: '/models', hasPermission: true, lastChecked: 1 });
    expect(useModelInfoStore.getState().currentModel).toBe(model);
  });

  it.each([
    { name: 'a path without the permission', state: { folderPath: '/m', hasPermission: false }, path: null },
    { name: 'the permission without a path', state: { folderPath: null, hasPermission: true }, path: null },
    { name: 'a path that is no text', state: { folderPath: 5, hasPermission: true }, path: null },
    { name: 'both', state: { folderPath: '/m', hasPermission: true, lastChecked: 7 }, path: '/m' },
  ])('a stored item with $name reads as folder $path', async ({ state, path }) => {
    localStorage.setItem('vts-settings-storage', JSON.stringify({ state, version: 0 }));
    await useVtsFolderStore.persist.rehydrate();
    expect(useVtsFolderStore.getState().folderPath).toBe(path);
    expect(useVtsFolderStore.getState().hasPermission).toBe(path !== null);
  });
});

describe('looking the current model up', () => {
  it('finds the model by the first model file of each sub-folder', async () => {
    const d = useDisk({
      'Aurora/Aurora.vtube.json': modelFile('id-aurora', { FileReferences: { Icon: 'textures\\icon.png' } }),
      'Basil/a.vtube.json': modelFile('id-basil-first'),
      'Basil/b.vtube.json': modelFile('id-basil-second'),
      'Nameless/n.vtube.json': JSON.stringify({ ModelID: 'id-nameless' }),
      'Broken/x.vtube.json': '{ not json',
      'root.vtube.json': modelFile('id-root'),
    });
    grant(d.root);
    const load = async (id: string) => {
      await useModelInfoStore.getState().loadCurrentModel(id);
      return useModelInfoStore.getState().currentModel;
    };
    const aurora = await load('id-aurora');
    expect(aurora).toMatchObject({ name: 'Model id-aurora', modelID: 'id-aurora', folderPath: `${d.root}/Aurora` });
    expect(iconPathOf(aurora)).toBe(`${d.root}/Aurora/textures/icon.png`);
    expect((await load('id-basil-first'))?.folderPath).toBe(`${d.root}/Basil`);
    // Only the first model file of a sub-folder is examined.
    expect(await load('id-basil-second')).toBeNull();
    expect(console.log).toHaveBeenCalledWith('Current model with ID id-basil-second not found in VTS directory');
    // A model file in the models folder itself is no model.
    expect(await load('id-root')).toBeNull();
    // Without a name, the sub-folder's name.
    expect((await load('id-nameless'))?.name).toBe('Nameless');
    // The unreadable file was logged and the scan went on.
    expect(console.error).toHaveBeenCalledWith('Error reading model directory Broken:', expect.any(String));
  });

  it('the most recently started lookup wins, whichever finishes last', async () => {
    const d = useDisk({ 'A/a.vtube.json': modelFile('id-a'), 'B/b.vtube.json': modelFile('id-b') });
    grant(d.root);
    const release = d.hold(`${d.root}/A`);
    const older = useModelInfoStore.getState().loadCurrentModel('id-a');
    const newer = useModelInfoStore.getState().loadCurrentModel('id-b');
    await newer;
    expect(useModelInfoStore.getState().currentModel?.modelID).toBe('id-b');
    release();
    await older;
    expect(useModelInfoStore.getState().currentModel?.modelID).toBe('id-b');
  });

  it.each([
    { name: 'an empty id', granted: true, id: '', log: null },
    {
      name: 'no granted folder',
      granted: false,
      id: 'id-a',
      log: 'VTS folder not accessible, cannot load current model icon',
    },
  ])('with $name the record is cleared', async ({ granted, id, log }) => {
    const d = useDisk({ 'A/a.vtube.json': modelFile('id-a') });
    if (granted) grant(d.root);
    useModelInfoStore.setState({ currentModel: { name: 'x', modelID: 'x', folderPath: '/', model: {} } });
    await useModelInfoStore.getState().loadCurrentModel(id);
    expect(useModelInfoStore.getState().currentModel).toBeNull();
    if (log) expect(console.log).toHaveBeenCalledWith(log);
  });

  it('a folder that is gone clears the record and keeps the grant', async () => {
    const d = useDisk({ 'A/a.vtube.json': modelFile('id-a') });
    grant(d.root);
    d.remove();
    await useModelInfoStore.getState().loadCurrentModel('id-a');
    expect(console.log).toHaveBeenCalledWith('VTS folder no longer exists');
    expect(useModelInfoStore.getState().currentModel).toBeNull();
    expect(useVtsFolderStore.getState().hasPermission).toBe(true);
  });

  it('a model file with a byte order mark still reads', async () => {
    const d = useDisk({ 'A/a.vtube.json': '\ufeff' + modelFile('id-a') });
    grant(d.root);
    await useModelInfoStore.getState().loadCurrentModel('id-a');
    expect(useModelInfoStore.getState().currentModel?.modelID).toBe('id-a');
  });
});

describe('the hotkeys of a model file', () => {
  const record = (Hotkeys: unknown): ModelInfo => ({ name: 'M', modelID: 'm', folderPath: '/m', model: { Hotkeys } });

  it('keeps the active entries with an id, in file order, normalised', () => {
    const hotkeys = getModelHotkeys(
      record([
        {
          HotkeyID: 'h1',
          Name: 'Smile',
          Action: 'ToggleExpression',
          File: 's.exp3.json',
          IsActive: true,
          Folder: 'Face',
          Triggers: { Trigger1: 'LeftControl', Trigger2: '', Trigger3: 'A', ScreenButton: 3 },
        },
        { HotkeyID: 'h2', Name: 'Off', IsActive: false },
        { HotkeyID: 'h3', IsActive: 'true' },
        { Name: 'no id', IsActive: true },
        'junk',
        null,
        { HotkeyID: 'h4', IsActive: true, Name: 7, Triggers: 'x' },
      ]),
    );
    expect(hotkeys.map((h) => h.HotkeyID)).toEqual(['h1', 'h4']);
    expect(hotkeys[0]).toMatchObject({
      Folder: 'Face',
      Triggers: { Trigger1: 'LeftControl', Trigger3: 'A', ScreenButton: 3 },
    });
    expect(hotkeys[1]).toMatchObject({
      Name: '',
      Action: '',
      Folder: '',
      Triggers: { Trigger1: '', ScreenButton: -1 },
    });
  });

  it.each([
    { name: 'no record', value: null },
    { name: 'no Hotkeys', value: record(undefined) },
    { name: 'Hotkeys not a list', value: record({}) },
  ])('gives none with $name', ({ value }) => {
    expect(getModelHotkeys(value)).toEqual([]);
  });
});
