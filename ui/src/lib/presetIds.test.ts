import { describe, expect, it } from 'vitest';
import { nextPresetId } from './presetIds';

describe('preset ids', () => {
  it.each([
    { name: 'an empty list takes the time', ids: [], now: 1700000000000, suffix: '', id: '1700000000000' },
    {
      name: 'older ids leave the time',
      ids: ['1600000000000', '1650000000000_imported'],
      now: 1700000000000,
      suffix: '',
      id: '1700000000000',
    },
    {
      name: 'the same millisecond moves one on',
      ids: ['1700000000000'],
      now: 1700000000000,
      suffix: '',
      id: '1700000000001',
    },
    {
      name: 'an imported id counts by its number',
      ids: ['1700000000000_imported'],
      now: 1700000000000,
      suffix: '_imported',
      id: '1700000000001_imported',
    },
    {
      name: 'a clock set back still gives a new id',
      ids: ['1800000000000'],
      now: 1700000000000,
      suffix: '',
      id: '1800000000001',
    },
    { name: 'ids that are not numbers are ignored', ids: ['default', 'x1'], now: 5, suffix: '', id: '5' },
  ])('$name', ({ ids, now, suffix, id }) => {
    expect(nextPresetId(ids, now, suffix)).toBe(id);
  });
});
