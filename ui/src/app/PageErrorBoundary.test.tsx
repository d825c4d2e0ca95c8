import { act, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { create } from 'zustand';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { renderWithTexts } from '../test/render';
import { AppRoot } from './AppRoot';
import { Lifecycle } from './Lifecycle';
import { registerHeader, resetServiceRegistry, type HeaderSlotProps } from '../services/registry';

// Models as a peer might send them: an entry can be anything.
const usePeerModels = create<{ models: unknown[] }>(() => ({ models: [{ modelName: 'Hiyori' }] }));

// A header that trusts its data, as a header reading peer data easily does:
// a null entry throws while rendering.
function ModelHeader({ settingsMenu }: HeaderSlotProps) {
  const models = usePeerModels((s) => s.models) as { modelName: string }[];
  return (
    <header>
      <ul aria-label="Models">
        {models.map((m) => (
          <li key={m.modelName}>{m.modelName}</li>
        ))}
      </ul>
      {settingsMenu}
    </header>
  );
}

const idleLifecycle = () =>
  new Lifecycle({
    updateActualTheme: () => {},
    initializeTwitchAuth: () => undefined,
    initializeOBSWebSocket: () => undefined,
    vtsClient: () => null,
    cleanupHotkeyTimers: () => {},
  });

const boundaryLines = (error: { mock: { calls: unknown[][] } }) =>
  error.mock.calls.filter((c) => c[0] === '[PageErrorBoundary] Render error, drawing the page again:');

const tabLabels = () => screen.queryAllByRole('tab').map((t) => t.textContent);

// Each case draws the whole page several times, which takes a while on a loaded machine.
describe('render errors at the page root', { timeout: 30_000 }, () => {
  afterEach(() => {
    vi.useRealTimers();
    resetServiceRegistry();
    usePeerModels.setState({ models: [{ modelName: 'Hiyori' }] });
  });

  it('logs the error, draws the page again at once and keeps trying until it draws', () => {
    vi.useFakeTimers();
    setBridge(new FakeBridge().handle('plugin:window|set_always_on_top', () => null));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    registerHeader(ModelHeader);
    renderWithTexts(<AppRoot lifecycle={idleLifecycle()} />);
    expect(tabLabels()).toEqual(['Hotkeys', 'Positions', 'Effects']);

    act(() => usePeerModels.setState({ models: [null, { modelName: 'Hiyori' }] }));
    // The first failure is logged and the page drawn again at once; that
    // attempt fails too, because the data is still there.
    expect(boundaryLines(error)).toHaveLength(2);
    expect(boundaryLines(error)[0]?.[1]).toBeInstanceOf(TypeError);
    expect(tabLabels()).toEqual([]);

    // A failure that repeats at once is retried after a pause, not in a loop.
    act(() => vi.advanceTimersByTime(1000));
    expect(boundaryLines(error)).toHaveLength(3);

    act(() => usePeerModels.setState({ models: [{ modelName: 'Hiyori' }] }));
    act(() => vi.advanceTimersByTime(2000));
    expect(boundaryLines(error)).toHaveLength(3);
    expect(tabLabels()).toEqual(['Hotkeys', 'Positions', 'Effects']);
    expect(screen.getByRole('list', { name: 'Models' })).toHaveTextContent('Hiyori');
    expect(screen.getByRole('button', { name: 'Settings' })).toBeInTheDocument();
  });

  it('draws the page again at once when the bad state was its own and goes with it', () => {
    setBridge(new FakeBridge().handle('plugin:window|set_always_on_top', () => null));
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    // Steps through the models without a bound check: one step too far
    // renders undefined.
    function SteppingHeader({ settingsMenu }: HeaderSlotProps) {
      const models = usePeerModels((s) => s.models) as { modelName: string }[];
      const [index, setIndex] = useState(0);
      return (
        <header>
          <span role="status">{models[index]!.modelName}</span>
          <button type="button" onClick={() => setIndex(index + 1)}>
            Next model
          </button>
          {settingsMenu}
        </header>
      );
    }
    registerHeader(SteppingHeader);
    renderWithTexts(<AppRoot lifecycle={idleLifecycle()} />);
    act(() => screen.getByRole('button', { name: 'Next model' }).click());
    expect(boundaryLines(error)).toHaveLength(1);
    expect(screen.getByRole('status')).toHaveTextContent('Hiyori');
    expect(tabLabels()).toEqual(['Hotkeys', 'Positions', 'Effects']);
  });
});
