import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { vtsService } from '../vts';
import {
  MODEL_CONTROL_STORE_KEY,
  initializeModelControlStore,
  useModelControlStore,
  type ModelPosition,
} from './modelControlStore';
import { applyPositionPresetRequest } from './presetAction';

const P = (positionX: number, positionY = 0, rotation = 0, size = 0): ModelPosition => ({
  positionX,
  positionY,
  rotation,
  size,
});
const initial = useModelControlStore.getState();

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  useModelControlStore.setState(initial, true);
});
afterEach(() => {
  useModelControlStore.getState()._cleanupEventHandlers();
  vi.useRealTimers();
});

describe('position reports', () => {
  it('takes the first report as both the model and the shown position', () => {
    initializeModelControlStore();
    vtsService.emit('modelPositionUpdated', P(0.5, -1, 30, 10));
    expect(useModelControlStore.getState()).toMatchObject({
      modelPosition: P(0.5, -1, 30, 10),
      localPosition: P(0.5, -1, 30, 10),
    });
  });

  it.each([
    { name: 'within 500 ms of a local edit only the model position follows', after: 400, local: P(1) },
    { name: 'after 500 ms both follow', after: 501, local: P(2) },
  ])('$name', ({ after, local }) => {
    const s = useModelControlStore.getState();
    s._handleModelPositionUpdated(P(0));
    s.setLocalPosition(P(1));
    vi.advanceTimersByTime(after);
    s._handleModelPositionUpdated(P(2));
    expect(useModelControlStore.getState()).toMatchObject({ modelPosition: P(2), localPosition: local });
  });

  it('lets an equal report change nothing', () => {
    const s = useModelControlStore.getState();
    s._handleModelPositionUpdated(P(0));
    const before = useModelControlStore.getState();
    s._handleModelPositionUpdated(P(0));
    expect(useModelControlStore.getState()).toBe(before);
  });

  it('follows reports again after a disconnection and a new authentication', () => {
    initializeModelControlStore();
    vtsService.emit('modelPositionUpdated', P(1));
    // The disconnection: the client drops its listeners, the store lets go.
    vtsService.removeAllListeners('modelPositionUpdated');
    useModelControlStore.getState()._cleanupEventHandlers();
    vtsService.emit('modelPositionUpdated', P(2));
    expect(useModelControlStore.getState().modelPosition).toEqual(P(1));
    initializeModelControlStore();
    initializeModelControlStore();
    vtsService.emit('modelPositionUpdated', P(3));
    expect(useModelControlStore.getState().modelPosition).toEqual(P(3));
    expect(vtsService.listenerCount('modelPositionUpdated')).toBe(1);
  });

  it('ignores a report without four numbers', () => {
    initializeModelControlStore();
    vtsService.emit('modelPositionUpdated', { positionX: 1, positionY: 'up', rotation: 0, size: 0 });
    vtsService.emit('modelPositionUpdated', null);
    expect(useModelControlStore.getState().modelPosition).toBeNull();
  });
});

describe('local position', () => {
  it('skips an equal edit, so the time of the last edit stays', () => {
    const s = useModelControlStore.getState();
    s.setLocalPosition(P(1));
    const at = useModelControlStore.getState()._lastUserInteraction;
    vi.advanceTimersByTime(1000);
    s.setLocalPosition(P(1));
    expect(useModelControlStore.getState()._lastUserInteraction).toBe(at);
  });
});

describe('presets', () => {
  it('stores exactly the fade time, the offset and the presets, and gives presets of one millisecond different ids', () => {
    const s = useModelControlStore.getState();
    s.setPositionOffset(1.5);
    s._handleModelPositionUpdated(P(9));
    const a = s.savePreset('  Left  ', P(-1));
    const b = s.savePreset('Right', P(1));
    expect(s.savePreset('   ', P(0))).toBeNull();
    expect([a?.id, b?.id]).toEqual(['1700000000000', '1700000000001']);
    expect(a).toMatchObject({ name: 'Left', isDefault: false });
    const stored = JSON.parse(localStorage.getItem(MODEL_CONTROL_STORE_KEY)!);
    expect(stored).toEqual({
      state: { fadeTime: 0.2, positionOffset: 1.5, presetPositions: [a, b] },
      version: 0,
    });
  });

  it('reads a stored record, leaving out what does not read', async () => {
    localStorage.setItem(
      MODEL_CONTROL_STORE_KEY,
      JSON.stringify({
        state: {
          fadeTime: 0.5,
          positionOffset: 9,
          presetPositions: [
            { id: '1', name: 'Good', position: P(1), isDefault: false },
            null,
            { id: '2', name: 'No position', isDefault: false },
            { id: '3', name: ' ', position: P(0), isDefault: false },
            { id: '4', name: 'Text size', position: { ...P(0), size: '1' }, isDefault: false },
            { id: '1', name: 'Same id', position: P(2), isDefault: false },
          ],
        },
        version: 0,
      }),
    );
    await useModelControlStore.persist.rehydrate();
    const s = useModelControlStore.getState();
    expect(s.fadeTime).toBe(0.5);
    expect(s.positionOffset).toBe(0);
    expect(s.presetPositions.map((p) => p.name)).toEqual(['Good']);
  });
});

describe('the back end position-preset action', () => {
  it.each([
    {
      name: 'an unknown id',
      id: 'nope',
      moves: [],
      warn: ['[VtsGraphIntegration] Position preset not found:', 'nope'],
    },
    {
      name: 'a known id',
      id: '42',
      moves: [
        { timeInSeconds: 0.75, valuesAreRelativeToModel: false, positionX: 1, positionY: 2, rotation: 90, size: -5 },
      ],
      warn: null,
    },
    {
      name: 'a known id given as a number',
      id: 42,
      moves: [
        { timeInSeconds: 0.75, valuesAreRelativeToModel: false, positionX: 1, positionY: 2, rotation: 90, size: -5 },
      ],
      warn: null,
    },
  ])('$name', ({ id, moves, warn }) => {
    useModelControlStore.setState({
      fadeTime: 0.75,
      presetPositions: [{ id: '42', name: 'Corner', position: P(1, 2, 90, -5), isDefault: false }],
    });
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const logs = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const sent: unknown[] = [];
    applyPositionPresetRequest({ preset_id: id }, (r) => sent.push(r));
    expect(sent).toEqual(moves);
    if (warn) {
      expect(warnings).toHaveBeenCalledWith(...warn);
      expect(useModelControlStore.getState().localPosition).toBeNull();
    } else {
      expect(logs).toHaveBeenCalledWith('[VtsGraphIntegration] Applying position preset:', 'Corner');
      expect(useModelControlStore.getState().localPosition).toEqual(P(1, 2, 90, -5));
    }
    warnings.mockRestore();
    logs.mockRestore();
  });
});
