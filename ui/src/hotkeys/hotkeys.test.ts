import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HotkeyRecord } from '../vtsFolder';
import { resetButtonStateStore, useButtonStateStore } from './buttonStateStore';
import { HotkeyStateTracker } from './stateTracker';
import { AnimationTimerManager } from './timers';
import { formatTriggerKeys } from './triggerKeys';

describe('formatTriggerKeys', () => {
  it.each([
    { name: 'control, blank, letter (short)', keys: ['LeftControl', '', 'A'], short: true, label: 'L-Ctrl + A' },
    { name: 'control, blank, letter (long)', keys: ['LeftControl', '', 'A'], short: false, label: 'LeftControl + A' },
    { name: 'three empty triggers', keys: ['', '', ''], short: true, label: '' },
    { name: 'blanks only', keys: ['  ', '\t', ''], short: false, label: '' },
    { name: 'missing triggers', keys: [undefined, null, 'F5'], short: true, label: 'F5' },
    { name: 'digits and numpad', keys: ['N7', 'Numpad0', 'Multiply'], short: true, label: '7 + Num0 + *' },
    {
      name: 'mouse and locks',
      keys: ['LeftMouseButton', 'CapsLock', 'ScrollLock'],
      short: true,
      label: 'L-Click + CAPSLK + ScrLk',
    },
    { name: 'names outside the table', keys: ['Space', 'Alt', 'F24'], short: true, label: 'Space + Alt + F24' },
    { name: 'an inherited name is no table entry', keys: ['toString', '', ''], short: true, label: 'toString' },
  ])('$name gives "$label"', ({ keys, short, label }) => {
    expect(formatTriggerKeys(keys[0], keys[1], keys[2], short)).toBe(label);
  });
});

describe('the countdown ticker', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shares one timer per id, keeps its first duration and stops when the last countdown leaves', () => {
    const timers = new AnimationTimerManager();
    const a = vi.fn();
    const b = vi.fn();
    const offA = timers.addTimer('hk_2.5_active', 2.5, a);
    vi.advanceTimersByTime(1000);
    const offB = timers.addTimer('hk_2.5_active', 9, b);
    vi.advanceTimersByTime(100);
    expect(a).toHaveBeenLastCalledWith(expect.closeTo(1.4, 5));
    expect(b).toHaveBeenLastCalledWith(expect.closeTo(1.4, 5));
    offA();
    expect(timers.isTicking).toBe(true);
    offB();
    expect(timers.isTicking).toBe(false);
    expect(timers.timers.size).toBe(0);
  });

  it('ends a timer at 0 and stops ticking by itself', () => {
    const timers = new AnimationTimerManager();
    const seen: number[] = [];
    timers.addTimer('t', 0.25, (r) => seen.push(r));
    vi.advanceTimersByTime(1000);
    expect(seen.at(-1)).toBe(0);
    expect(seen.filter((r) => r === 0)).toHaveLength(1);
    expect(timers.isTicking).toBe(false);
  });

  it('a throwing callback is logged on every tick and the others keep running', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const timers = new AnimationTimerManager();
    const good = vi.fn();
    timers.addTimer('bad', 5, () => {
      throw new Error('boom');
    });
    timers.addTimer('good', 5, good);
    vi.advanceTimersByTime(300);
    expect(error).toHaveBeenCalledTimes(3);
    expect(error).toHaveBeenCalledWith('Error in timer callback:', expect.any(Error));
    expect(good).toHaveBeenCalledTimes(3);
  });

  it('cleanup ends every timer at once', () => {
    const timers = new AnimationTimerManager();
    const cb = vi.fn();
    timers.addTimer('a', 5, cb);
    timers.addTimer('b', 5, cb);
    timers.cleanup();
    vi.advanceTimersByTime(500);
    expect(cb).not.toHaveBeenCalled();
    expect(timers.isTicking).toBe(false);
  });
});

describe('the button state store', () => {
  afterEach(() => resetButtonStateStore());

  it('writes only the active entries, as active and not animating', () => {
    const store = useButtonStateStore.getState();
    store.updateMultipleButtonStates('m1', {
      a: { isActive: true, isAnimating: true, animationDuration: 2, isBouncing: true },
      b: { isActive: false, isAnimating: true },
    });
    store.updateButtonState('m2', 'c', { isAnimating: true });
    expect(JSON.parse(localStorage.getItem('vts_button_states')!)).toEqual({
      state: { buttonStates: { m1: { a: { isActive: true, isAnimating: false } }, m2: {} } },
      version: 0,
    });
  });

  it('restores active entries and drops stored entries of the wrong shape', async () => {
    // Written as text: an object literal would turn "__proto__" into the prototype.
    localStorage.setItem(
      'vts_button_states',
      '{"state":{"buttonStates":{"m1":{"a":{"isActive":true,"isAnimating":true},"b":{"isActive":"yes"},"c":5},' +
        '"m2":"x","__proto__":{"z":{"isActive":true}}}},"version":0}',
    );
    await useButtonStateStore.persist.rehydrate();
    const states = useButtonStateStore.getState().buttonStates;
    expect(Object.keys(states)).toEqual(['m1', '__proto__']);
    expect(states.m1).toEqual({ a: { isActive: true, isAnimating: false } });
    expect(Object.getPrototypeOf(states)).toBe(Object.prototype);
    expect(Object.getOwnPropertyDescriptor(states, '__proto__')?.value).toEqual({
      z: { isActive: true, isAnimating: false },
    });
  });

  it('clearAnimationStates stops every animating entry of the model and nothing else', () => {
    const store = useButtonStateStore.getState();
    store.updateMultipleButtonStates('m1', {
      a: { isAnimating: true, animationDuration: 3 },
      b: { isActive: true },
    });
    store.updateButtonState('m2', 'c', { isAnimating: true, animationDuration: 1 });
    store.clearAnimationStates('m1');
    const s = useButtonStateStore.getState();
    expect(s.getButtonState('m1', 'a')).toEqual({ isActive: false, isAnimating: false });
    expect(s.getButtonState('m1', 'b')).toEqual({ isActive: true, isAnimating: false });
    expect(s.getButtonState('m2', 'c')).toEqual({ isActive: false, isAnimating: true, animationDuration: 1 });
  });
});

describe('the state tracker', () => {
  const hk = (hotkeyID: string, type: string, file = ''): HotkeyRecord => ({
    name: hotkeyID,
    type,
    description: '',
    file,
    hotkeyID,
    keyCombination: [],
    onScreenButtonID: -1,
  });
  const list = [
    hk('smile', 'ToggleExpression', 'smile.exp3.json'),
    hk('cry', 'ToggleExpression', 'cry.exp3.json'),
    hk('idle-a', 'ChangeIdleAnimation', 'idleA.motion3.json'),
    hk('idle-b', 'ChangeIdleAnimation', 'idleB.motion3.json'),
    hk('wave', 'TriggerAnimation', 'wave.motion3.json'),
    hk('wave-2', 'TriggerAnimation', 'wave.motion3.json'),
    hk('jump', 'TriggerAnimation', 'jump.motion3.json'),
  ];
  let modelId = 'm1';
  const state = (id: string) => useButtonStateStore.getState().getButtonState('m1', id);
  const start = (name: string, animationLength: unknown, isIdleAnimation = false) => ({
    name,
    eventType: 'Start',
    animationLength,
    isIdleAnimation,
  });

  beforeEach(() => {
    vi.useFakeTimers();
    modelId = 'm1';
  });
  afterEach(() => {
    vi.useRealTimers();
    resetButtonStateStore();
  });

  it('follows the active expressions, ignoring entries of the wrong shape', () => {
    const tracker = new HotkeyStateTracker(list, { modelId: () => modelId });
    tracker.updateExpressionButtonStates([
      { file: 'smile.exp3.json', active: true, usedInHotkeys: [{ id: 'smile' }, { id: 42 }] },
      { file: 'cry.exp3.json', active: false, usedInHotkeys: [{ id: 'cry' }] },
      { active: true, usedInHotkeys: 'cry' },
      null,
    ]);
    expect(state('smile')?.isActive).toBe(true);
    expect(state('cry')?.isActive).toBe(false);
    expect(state('wave')).toBeUndefined();
  });

  it('an idle start makes exactly the idle hotkeys with that file active', () => {
    const tracker = new HotkeyStateTracker(list, { modelId: () => modelId });
    tracker.updateAnimationButtonStates(start('idleB.motion3.json', 4, true));
    expect([state('idle-a')?.isActive, state('idle-b')?.isActive]).toEqual([false, true]);
    expect(state('wave')).toBeUndefined();
  });

  it('only the first hotkey with the file counts down, and the end timer stops it', () => {
    const tracker = new HotkeyStateTracker(list, { modelId: () => modelId });
    tracker.updateAnimationButtonStates(start('wave.motion3.json', 2.5));
    expect(state('wave')).toMatchObject({ isAnimating: true, animationDuration: 2.5 });
    expect(state('wave-2')).toBeUndefined();
    tracker.updateAnimationButtonStates({ name: 'wave.motion3.json', eventType: 'End', animationLength: 2.5 });
    vi.advanceTimersByTime(2400);
    expect(state('wave')?.isAnimating).toBe(true);
    vi.advanceTimersByTime(200);
    expect(state('wave')).toEqual({ isActive: false, isAnimating: false });
  });

  it('a start that matches no hotkey stops every countdown of the list, and its end timer', () => {
    const tracker = new HotkeyStateTracker(list, { modelId: () => modelId });
    tracker.updateAnimationButtonStates(start('wave.motion3.json', 5));
    tracker.updateAnimationButtonStates(start('someone-else.motion3.json', 1));
    expect(state('wave')).toEqual({ isActive: false, isAnimating: false });
    // The old end timer is gone: a new start of jump is not ended by it.
    tracker.updateAnimationButtonStates(start('jump.motion3.json', 10));
    vi.advanceTimersByTime(5500);
    expect(state('jump')?.isAnimating).toBe(true);
  });

  it.each([
    { name: 'length 0', length: 0 },
    { name: 'a negative length', length: -3 },
    { name: 'a length that is no number', length: 'long' },
  ])('an animation of $name animates without a countdown and ends at once', ({ length }) => {
    const tracker = new HotkeyStateTracker(list, { modelId: () => modelId });
    tracker.updateAnimationButtonStates(start('jump.motion3.json', length));
    expect(state('jump')).toMatchObject({ isAnimating: true, animationDuration: 0 });
    vi.advanceTimersByTime(0);
    expect(state('jump')?.isAnimating).toBe(false);
  });

  it('changes nothing without a model id, and the folder binding nothing with an empty list', () => {
    modelId = '';
    new HotkeyStateTracker(list, { modelId: () => modelId }).updateAnimationButtonStates(start('jump.motion3.json', 1));
    new HotkeyStateTracker(list, { modelId: () => modelId }).updateExpressionButtonStates([
      { active: true, usedInHotkeys: [{ id: 'smile' }] },
    ]);
    expect(useButtonStateStore.getState().buttonStates).toEqual({});
    modelId = 'm1';
    const folder = new HotkeyStateTracker([], { modelId: () => modelId, skipEmptyList: true });
    folder.updateAnimationButtonStates(start('jump.motion3.json', 1));
    expect(useButtonStateStore.getState().buttonStates).toEqual({});
  });
});
