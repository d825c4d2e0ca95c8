import { screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { renderWithTexts } from '../test/render';
import { SettingsMenu } from './SettingsMenu';

function bridgeWithWindow(answer: () => unknown) {
  const fake = new FakeBridge().handle('plugin:window|set_always_on_top', answer);
  setBridge(fake);
  return fake;
}

describe('settings menu when it comes into being', () => {
  it('applies and writes the three settings from empty storage', async () => {
    const fake = bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    await waitFor(() => expect(fake.callsOf('plugin:window|set_always_on_top')).toHaveLength(2));
    expect(fake.callsOf('plugin:window|set_always_on_top')).toEqual([{ value: false }, { value: false }]);
    expect(localStorage.getItem('vts_always_on_top')).toBe('false');
    expect(localStorage.getItem('vts_window_opacity')).toBe('1');
    expect(localStorage.getItem('vts_language')).toBe('en');
    expect(document.documentElement.style.getPropertyValue('--window-opacity')).toBe('1');
  });

  it('applies a stored "true" and a stored opacity', async () => {
    localStorage.setItem('vts_always_on_top', 'true');
    localStorage.setItem('vts_window_opacity', '0.45');
    const fake = bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    await waitFor(() =>
      expect(fake.callsOf('plugin:window|set_always_on_top')).toEqual([{ value: true }, { value: true }]),
    );
    expect(document.documentElement.style.getPropertyValue('--window-opacity')).toBe('0.45');
  });

  it('logs window failures and keeps the stored choice', async () => {
    localStorage.setItem('vts_always_on_top', 'true');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    bridgeWithWindow(() => {
      throw 'Command plugin:window|set_always_on_top not allowed by ACL';
    });
    renderWithTexts(<SettingsMenu />);
    await waitFor(() => expect(error).toHaveBeenCalledTimes(2));
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      'Failed to initialize always on top:',
      'Failed to set always on top:',
    ]);
    expect(localStorage.getItem('vts_always_on_top')).toBe('true');
  });

  it('keeps an unknown stored language and shows English', async () => {
    localStorage.setItem('vts_language', 'fr');
    bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    expect(screen.getByRole('button', { name: 'Settings' })).toBeInTheDocument();
    await waitFor(() => expect(localStorage.getItem('vts_language')).toBe('fr'));
  });
});
