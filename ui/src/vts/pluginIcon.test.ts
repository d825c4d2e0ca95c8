import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { PLUGIN_ICON } from './pluginIcon';

describe('plugin icon', () => {
  it('is a 128 x 128 8-bit RGBA PNG of 9,678 bytes carried as 12,904 Base64 characters', () => {
    expect(PLUGIN_ICON).toHaveLength(12904);
    expect(PLUGIN_ICON.startsWith('data:')).toBe(false);
    const png = Buffer.from(PLUGIN_ICON, 'base64');
    expect(png.length).toBe(9678);
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.subarray(12, 16).toString()).toBe('IHDR');
    expect([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]]).toEqual([128, 128, 8, 6]);

    // The image data decodes to 128 rows of a filter byte and 128 RGBA pixels.
    const idat: Buffer[] = [];
    for (let offset = 8; offset < png.length;) {
      const length = png.readUInt32BE(offset);
      const type = png.subarray(offset + 4, offset + 8).toString();
      if (type === 'IDAT') idat.push(png.subarray(offset + 8, offset + 8 + length));
      offset += 12 + length;
    }
    expect(inflateSync(Buffer.concat(idat)).length).toBe(128 * (1 + 128 * 4));
  });
});
