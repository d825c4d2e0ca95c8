import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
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

  it('keeps a stored opacity off the slider grid exactly as written', async () => {
    localStorage.setItem('vts_window_opacity', '0.333');
    bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    await waitFor(() => expect(document.documentElement.style.getPropertyValue('--window-opacity')).toBe('0.333'));
    expect(localStorage.getItem('vts_window_opacity')).toBe('0.333');
  });

  it('keeps an unknown stored language and shows English', async () => {
    localStorage.setItem('vts_language', 'fr');
    bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    expect(screen.getByRole('button', { name: 'Settings' })).toBeInTheDocument();
    await waitFor(() => expect(localStorage.getItem('vts_language')).toBe('fr'));
  });
});

// Walking the panel with user events takes a while on a loaded machine.
describe('settings menu with the keyboard', { timeout: 30_000 }, () => {
  it('reaches every control with Tab in order and stays open', async () => {
    const user = userEvent.setup();
    bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    await user.tab();
    expect(screen.getByRole('button', { name: 'Settings' })).toHaveFocus();
    await user.keyboard('{Enter}');
    const panel = await screen.findByRole('dialog', { name: 'Settings' });
    const expected = [
      await screen.findByRole('switch', { name: 'Always on Top' }),
      screen.getByRole('slider', { name: 'Window Opacity' }),
      screen.getByRole('combobox', { name: 'Language' }),
      screen.getByRole('combobox', { name: 'Theme' }),
      screen.getByRole('button', { name: 'Color' }),
      screen.getByRole('button', { name: 'Reset to default color' }),
      screen.getByRole('button', { name: 'Manage Folder Permissions' }),
      screen.getByRole('button', { name: 'About Lumisk' }),
    ];
    await waitFor(() => expect(expected[0]).toHaveFocus());
    for (const control of expected.slice(1)) {
      await user.tab();
      expect(control).toHaveFocus();
    }
    expect(panel).toBeInTheDocument();
  });

  it('works the switch and the slider from the keyboard', async () => {
    const user = userEvent.setup();
    const fake = bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    const onTop = await screen.findByRole('switch', { name: 'Always on Top' });
    await waitFor(() => expect(onTop).toHaveFocus());
    await user.keyboard(' ');
    expect(onTop).toBeChecked();
    await waitFor(() => expect(fake.callsOf('plugin:window|set_always_on_top').at(-1)).toEqual({ value: true }));
    expect(localStorage.getItem('vts_always_on_top')).toBe('true');

    await user.tab();
    await user.keyboard('{ArrowLeft}{ArrowLeft}');
    expect(screen.getByTestId('opacity-value')).toHaveTextContent('90%');
    expect(localStorage.getItem('vts_window_opacity')).toBe('0.9');
    await user.keyboard('{Home}');
    expect(localStorage.getItem('vts_window_opacity')).toBe('0.2');
  });

  it('closes on Escape and gives the focus back to the settings button', async () => {
    const user = userEvent.setup();
    bridgeWithWindow(() => null);
    renderWithTexts(<SettingsMenu />);
    await user.click(screen.getByRole('button', { name: 'Settings' }));
    await screen.findByRole('dialog', { name: 'Settings' });
    await user.keyboard('{Escape}');
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull());
    expect(screen.getByRole('button', { name: 'Settings' })).toHaveFocus();
  });
});
