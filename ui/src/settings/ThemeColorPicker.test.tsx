import { act, fireEvent, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { renderWithTexts } from '../test/render';
import { ThemeColorPicker } from './ThemeColorPicker';

describe('theme colour picker', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('applies one colour, the last, for two moves within 50 ms, and follows outside changes afterwards', async () => {
    const setThemeHC = vi.fn();
    const reset = vi.fn();
    const { rerender } = renderWithTexts(
      <ThemeColorPicker themeHC={{ h: 343, c: 0.241 }} setThemeHC={setThemeHC} resetThemeColor={reset} />,
    );
    await userEvent.click(screen.getByTestId('theme-color-swatch'));
    const wheel = screen.getByRole('slider', { name: 'Color' });
    const startHue = Number(wheel.getAttribute('aria-valuenow'));
    vi.useFakeTimers();
    fireEvent.keyDown(wheel, { key: 'ArrowRight' });
    fireEvent.keyDown(wheel, { key: 'ArrowRight' });
    expect(setThemeHC).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(setThemeHC).toHaveBeenCalledTimes(1);
    const applied = setThemeHC.mock.calls[0]![0] as { h: number; c: number };
    expect(applied.c).toBeGreaterThan(0);
    expect(Number(wheel.getAttribute('aria-valuenow'))).toBe((startHue + 4) % 360);

    await act(() => vi.advanceTimersByTimeAsync(100));
    rerender(<ThemeColorPicker themeHC={{ h: 200, c: 0.1 }} setThemeHC={setThemeHC} resetThemeColor={reset} />);
    const moved = Number(screen.getByRole('slider', { name: 'Color' }).getAttribute('aria-valuenow'));
    expect(moved).not.toBe((startHue + 4) % 360);
  });

  it('resets through the store operation', async () => {
    const reset = vi.fn();
    renderWithTexts(<ThemeColorPicker themeHC={{ h: 10, c: 0.1 }} setThemeHC={() => {}} resetThemeColor={reset} />);
    await userEvent.click(screen.getByRole('button', { name: 'Reset to default color' }));
    expect(reset).toHaveBeenCalledOnce();
  });
});
