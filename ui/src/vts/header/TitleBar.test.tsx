import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../../platform/bridge';
import { FakeBridge } from '../../platform/fakeBridge';
import { renderWithTexts } from '../../test/render';
import { TitleBar } from './TitleBar';
import './header.css';

function withPlatform(name: string) {
  window.__LUMISK_OS__ = {
    eol: '\n',
    os_type: name,
    platform: name,
    family: '',
    version: '',
    arch: '',
    exe_extension: '',
  };
}

afterEach(() => {
  delete window.__LUMISK_OS__;
});

describe('TitleBar', () => {
  it.each(['linux', 'macos'])('draws nothing on %s', (name) => {
    withPlatform(name);
    setBridge(new FakeBridge());
    const { container } = renderWithTexts(<TitleBar />);
    expect(container).toBeEmptyDOMElement();
  });

  it('follows the window state after a resize and drives the window', async () => {
    withPlatform('windows');
    let maximized = false;
    const bridge = new FakeBridge()
      .handle('plugin:window|is_maximized', () => maximized)
      .handle('plugin:window|maximize', () => {
        maximized = true;
        return null;
      })
      .handle('plugin:window|minimize', () => null)
      .handle('plugin:window|close', () => {
        throw 'no window';
      });
    setBridge(bridge);
    renderWithTexts(<TitleBar />);
    expect(screen.getByText('Lumisk')).toBeInTheDocument();
    expect(screen.getByAltText('App Icon')).toHaveAttribute('src', '/icon.webp');
    await waitFor(() => expect(bridge.callsOf('plugin:window|is_maximized')).toHaveLength(1));
    expect(screen.getByRole('button', { name: 'Maximize' })).toBeInTheDocument();

    // Maximised by other means: the resize notification updates the button.
    maximized = true;
    await act(async () => bridge.emit('window-resized', { width: 800, height: 600 }));
    await screen.findByRole('button', { name: 'Restore' });

    maximized = false;
    await act(async () => bridge.emit('window-resized', { width: 400, height: 300 }));
    fireEvent.click(await screen.findByRole('button', { name: 'Maximize' }));
    await screen.findByRole('button', { name: 'Restore' });
    expect(bridge.callsOf('plugin:window|maximize')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(bridge.callsOf('plugin:window|close')).toHaveLength(1));
    expect(bridge.callsOf('plugin:window|minimize')).toHaveLength(1);
  });
});
