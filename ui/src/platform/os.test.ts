import { afterEach, describe, expect, it } from 'vitest';
import { joinPath, pathSeparator, platform } from './os';

function inject(record: Record<string, string>) {
  Object.defineProperty(window, '__LUMISK_OS__', { value: record, configurable: true });
}

describe('operating-system utilities', () => {
  afterEach(() => {
    delete (window as { __LUMISK_OS__?: unknown }).__LUMISK_OS__;
  });

  it('behaves as Linux when nothing is injected', async () => {
    expect(platform()).toBe('linux');
    expect(await pathSeparator()).toBe('/');
  });

  it.each([
    { os: 'linux', segments: ['/home/u', 'Live2DModels', 'a.vtube.json'], joined: '/home/u/Live2DModels/a.vtube.json' },
    { os: 'linux', segments: ['/data/', 'x'], joined: '/data//x' },
    { os: 'linux', segments: ['a', '..', '.', 'b'], joined: 'a/.././b' },
    { os: 'windows', segments: ['C:', 'Models', 'm.json'], joined: 'C:\\Models\\m.json' },
  ])('joins $segments on $os without normalising', async ({ os, segments, joined }) => {
    inject({ os_type: os, platform: os });
    expect(await joinPath(...segments)).toBe(joined);
  });
});
