import { afterEach, describe, expect, it, vi } from 'vitest';
import { EventEmitter } from './EventEmitter';

afterEach(() => vi.restoreAllMocks());

describe('EventEmitter', () => {
  it.each([
    { name: 'plain emitter warns at the eleventh', limit: undefined, warnAt: 11 },
    { name: 'raised limit of 20 warns at the twenty-first', limit: 20, warnAt: 21 },
    { name: 'limit 0 warns at the first', limit: 0, warnAt: 1 },
  ])('$name listener and still adds it', ({ limit, warnAt }) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const emitter = new EventEmitter();
    if (limit !== undefined) emitter.setMaxListeners(limit);
    for (let i = 1; i < warnAt; i++) emitter.on('tick', () => undefined);
    expect(warn).not.toHaveBeenCalled();
    emitter.on('tick', () => undefined);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0]![0]).toBe(
      `Possible EventEmitter memory leak detected. ${warnAt - 1} listeners added for event "tick". ` +
        'Use setMaxListeners() to increase limit if this is intentional.',
    );
    expect(emitter.listenerCount('tick')).toBe(warnAt);
  });

  it.each([
    { name: 'negative', n: -1, ok: false },
    { name: 'fraction', n: 2.5, ok: false },
    { name: 'NaN', n: Number.NaN, ok: false },
    { name: 'zero', n: 0, ok: true },
    { name: 'integer', n: 7, ok: true },
  ])('setMaxListeners with $name', ({ n, ok }) => {
    const emitter = new EventEmitter();
    if (ok) {
      emitter.setMaxListeners(n);
      expect(emitter.getMaxListeners()).toBe(n);
    } else {
      expect(() => emitter.setMaxListeners(n)).toThrow('setMaxListeners expects a non-negative integer');
      expect(emitter.getMaxListeners()).toBe(10);
    }
  });

  it('off removes one occurrence of a listener added twice and forgets empty names', () => {
    const emitter = new EventEmitter();
    const calls: string[] = [];
    const a = () => calls.push('a');
    emitter.on('x', a).on('x', a);
    emitter.off('x', a);
    emitter.emit('x');
    expect(calls).toEqual(['a']);
    emitter.off('x', a);
    expect(emitter.eventNames()).toEqual([]);
    emitter.off('never', a);
    emitter.off('x', () => undefined);
  });

  it('emits in order on a snapshot and keeps going after a throwing listener', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const emitter = new EventEmitter();
    const calls: string[] = [];
    const late = () => calls.push('late');
    emitter.on('e', (v: number) => {
      calls.push(`first ${v}`);
      emitter.on('e', late);
      emitter.off('e', third);
    });
    emitter.on('e', () => {
      throw new Error('boom');
    });
    const third = () => calls.push('third');
    emitter.on('e', third);
    emitter.emit('e', 1);
    expect(calls).toEqual(['first 1', 'third']);
    expect(error.mock.calls[0]![0]).toBe('EventEmitter: Error in listener for event "e":');
    calls.length = 0;
    emitter.emit('e', 2);
    expect(calls).toEqual(['first 2', 'late']);
  });

  it('once runs a listener once with the arguments', () => {
    const emitter = new EventEmitter();
    const seen: unknown[][] = [];
    emitter.once('e', (...args: unknown[]) => seen.push(args));
    emitter.emit('e', 1, 'two');
    emitter.emit('e', 3);
    expect(seen).toEqual([[1, 'two']]);
    expect(emitter.listenerCount('e')).toBe(0);
  });

  it('reports and removes listeners', () => {
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const emitter = new EventEmitter();
    const f = () => undefined;
    emitter.on('a', f).on('a', f).on('b', f);
    expect(emitter.getListenerCounts()).toEqual({ a: 2, b: 1 });
    const copy = emitter.listeners('a');
    copy.pop();
    expect(emitter.listenerCount('a')).toBe(2);
    emitter.removeAllListeners('a');
    expect(emitter.eventNames()).toEqual(['b']);
    emitter.on('c', f);
    emitter.cleanup();
    expect(log).toHaveBeenCalledWith('EventEmitter cleanup: Removed 2 listeners across 2 events');
    expect(emitter.eventNames()).toEqual([]);
  });
});
