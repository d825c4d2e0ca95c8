import { describe, expect, it } from 'vitest';
import { loadTexts, SECTIONS, type LocaleTree } from './resources';
import { LANGUAGES, type LanguageCode } from './languages';

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (typeof value === 'string') out.set(path, value);
    else for (const [k, v] of flatten(value, path)) out.set(k, v);
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]!).sort();
}

// Every language as the page loads it when it is chosen.
const resources = Object.fromEntries(
  await Promise.all(LANGUAGES.map(async ({ code }) => [code, { translation: await loadTexts(code) }])),
) as Record<LanguageCode, { translation: LocaleTree }>;

const trees = LANGUAGES.map(({ code }) => ({ code, texts: flatten(resources[code].translation as unknown as Tree) }));
const english = trees.find((t) => t.code === 'en')!.texts;

describe('language trees', () => {
  it('ship exactly the five languages of the menu', () => {
    expect(Object.keys(resources).sort()).toEqual(['en', 'es', 'ja', 'zh-CN', 'zh-TW']);
  });

  it('English holds 283 keys in the fourteen sections, in order', () => {
    expect(english.size).toBe(283);
    expect(Object.keys(resources.en.translation)).toEqual([...SECTIONS]);
  });

  it.each(trees.filter((t) => t.code !== 'en'))(
    '$code has the same keys and placeholders as English',
    ({ code, texts }) => {
      expect(Object.keys(resources[code].translation)).toEqual([...SECTIONS]);
      expect([...texts.keys()].sort()).toEqual([...english.keys()].sort());
      for (const [key, text] of english) {
        const translated = texts.get(key)!;
        expect(placeholders(translated), `${code} ${key}`).toEqual(placeholders(text));
        expect(translated.trim().length, `${code} ${key} is empty`).toBeGreaterThan(0);
      }
    },
  );

  it('uses only its placeholders, where they belong', () => {
    const used = [...english]
      .filter(([, text]) => placeholders(text).length > 0)
      .map(([key, text]) => [key, placeholders(text)]);
    expect(used.sort()).toEqual([
      ['header.portHelp', ['port']],
      ['hotkeys.hotkeysCount', ['count']],
      ['preview.saveFailed', ['file', 'reason']],
      ['preview.saved', ['path']],
      ['preview.unprintableCharacters', ['characters']],
      ['twitch.eventSubStopped', ['reason']],
      ['twitch.subscriptionRevoked', ['status', 'type']],
      ['vfx.currentActiveEffects', ['count']],
    ]);
  });

  it('names the product in every language', () => {
    for (const { code, texts } of trees) expect(texts.get('settings.about'), code).toContain('Lumisk');
  });

  it('translates the visible texts instead of copying English', () => {
    for (const { code, texts } of trees.filter((t) => t.code !== 'en')) {
      const copied = [...english].filter(([key, text]) => texts.get(key) === text && /[a-z]{4}/.test(text));
      // Brand and format names (VTube Studio, PDF, ...) may legitimately stay.
      expect(copied.length, `${code}: ${copied.map(([k]) => k).join(', ')}`).toBeLessThanOrEqual(3);
    }
  });
});

describe('English texts', () => {
  it.each([
    ['header.connecting', 'Connecting...'],
    ['header.connected', 'Connected'],
    ['header.disconnected', 'Disconnected'],
    ['header.connectionFailed', 'Connection Failed'],
    ['header.ip', 'IP'],
    ['header.port', 'Port'],
    ['header.connectionSettings', 'Connection Settings'],
    ['header.connectionSettingsDescription', 'Configure the WebSocket connection for VTube Studio.'],
    ['header.useCustomUrl', 'Use custom URL'],
    ['header.ipAddressOrHostname', 'IP Address or Hostname'],
    ['header.ipPlaceholder', '192.168.1.100:8001 or localhost:8001'],
    ['header.invalidInput', 'Invalid input. Please enter an IP address or hostname (with optional port)'],
    ['header.ipHelp', 'IP address or hostname with port (e.g., 192.168.1.100:8001, localhost:8001)'],
    ['header.portNumber', 'Port Number'],
    ['header.portHelp', 'Default is 8001. Will connect to ws://localhost:{{port}}'],
    ['header.restartNote', 'Restart connection after changing settings.'],
    ['common.chooseModel', 'Choose a model...'],
    ['common.connectToSelectModel', 'Connect to select model'],
    ['common.noModelsFound', 'No models found'],
    ['common.searchModels', 'Search models...'],
    ['common.connectingToVTS', 'Connecting to VTube Studio...'],
    ['common.columns', 'Cols'],
    ['settings.title', 'Settings'],
    ['settings.alwaysOnTop', 'Always on Top'],
    ['settings.windowOpacity', 'Window Opacity'],
    ['settings.shortTriggerKeys', 'Show Short Trigger Keys'],
    ['settings.language', 'Language'],
    ['settings.theme', 'Theme'],
    ['settings.themeLight', 'Light'],
    ['settings.themeDark', 'Dark'],
    ['settings.themeSystem', 'System'],
    ['settings.themeColor', 'Color'],
    ['settings.about', 'About Lumisk'],
    ['tabs.hotkeys', 'Hotkeys'],
    ['tabs.positions', 'Positions'],
    ['tabs.vfx', 'Effects'],
    ['hotkeys.title', 'Hotkeys'],
    ['hotkeys.groupBy.label', 'Group By:'],
    ['hotkeys.groupBy.type', 'Type'],
    ['hotkeys.groupBy.folder', 'Folder'],
    ['hotkeys.folderGrouping.title', 'Folder Grouping'],
    [
      'hotkeys.folderGrouping.description',
      'Mount your VTube Studio folder to group hotkeys by their folder structure.',
    ],
    ['hotkeys.types.CalibrateCam', 'Calibrate Camera'],
    ['hotkeys.types.ArtMeshColorPreset', 'ArtMesh Color Preset'],
    ['hotkeys.types.ToggleLive2DEditorAPI', 'Toggle Live2D Editor API'],
    ['vtsFolder.changeFolder', 'Unmount Folder'],
    ['vtsFolder.unmountFolder', 'Unmount Folder'],
    ['vtsFolder.folderNotExist', 'Selected folder does not exist'],
    [
      'vtsFolder.noVTSModels',
      'This folder does not contain any VTube Studio models (.vtube.json files). Please select the Live2DModels folder from your VTube Studio installation.',
    ],
    [
      'vtsFolder.cannotReadFolder',
      'Unable to read folder contents. Please ensure you have permission to access this folder.',
    ],
    ['vtsFolder.validationFailed', 'Failed to validate folder access'],
    ['vtsFolder.failedOpenDialog', 'Failed to open folder dialog'],
    ['vtsFolder.agreementHeader', 'By mounting a VTube Studio folder, you agree that:'],
    ['vtsFolder.agreementPoint1', 'This application will only read model files and configuration data.'],
    ['vtsFolder.agreementPoint2', 'No files will be modified, deleted, or created in your VTS folder.'],
    ['vtsFolder.agreementPoint3', 'Access is read-only and used solely for displaying model information.'],
    ['vtsFolder.agreementPoint4', 'You can unmount the folder at any time to revoke access.'],
    ['vtsFolder.agree', 'I Agree & Continue'],
    ['vtsFolder.vtsConnectedTooltip', 'VTube Studio folder connected'],
    ['vtsFolder.vtsNotConnectedTooltip', 'VTube Studio folder not connected'],
    ['vtsFolder.browseFolder', 'Browse for Live2DModels Folder'],
    ['vtsFolder.selectTitle', 'Select VTube Studio Live2DModels Folder'],
    ['modelInfo.errorLoadingModels', 'Error loading VTube Studio models'],
    ['modelInfo.folderAccessRequired', 'VTube Studio folder access required.'],
    ['modelInfo.configureInSettings', 'Configure VTS folder in Settings menu.'],
    ['modelInfo.noModelInVTS', 'No model currently loaded in VTube Studio.'],
    ['modelInfo.loadModelInVTS', 'Load a model in VTS to see its hotkeys here.'],
    ['modelInfo.noHotkeysFound', 'No hotkeys found with the selected filter.'],
    ['modelInfo.title', 'VTube Studio Model Data'],
    ['modelInfo.preview', 'Print Hotkeys'],
    ['vfx.currentActiveEffects', '{{count}} active effect(s)'],
    ['preview.cannotDeleteDefaultTheme', 'Cannot delete default theme'],
    ['preview.connectorLines', 'Connector Lines (-----)'],
    ['preview.downloadMarkdown', 'Generate and download Markdown'],
    ['preview.defaultTheme', 'default'],
    ['modelControl.rotation', 'Rotation'],
    ['modelControl.size', 'Size'],
  ])('%s', (key, text) => {
    expect(english.get(key)).toBe(text);
  });

  it('has one label per VTube Studio hotkey action in both action groups', () => {
    const actions = [...english.keys()].filter((k) => k.startsWith('hotkeys.types.')).map((k) => k.slice(14));
    const described = [...english.keys()]
      .filter((k) => k.startsWith('hotkeys.typeDescriptions.'))
      .map((k) => k.slice(25));
    expect(actions).toHaveLength(23);
    expect(described).toEqual(actions);
  });
});
