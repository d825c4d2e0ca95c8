// The print dialog as the model-information dialog gets it: loaded when its
// button is first shown, the button disabled until then.
import { act, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { Button } from '../../components/ui';
import { useServiceRegistry } from '../../services/registry';
import { renderWithTexts } from '../../test/render';
import { useModelInfoStore } from '../../vtsFolder';
import { modelWith } from './testSheets';

const MODEL = modelWith([{ name: 'Smile', folder: 'Face', keys: ['LeftControl', '', 'A'] }]);

beforeAll(async () => {
  await import('./register');
});

afterEach(() => {
  act(() => useModelInfoStore.setState({ currentModel: null }));
});

function showButton() {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  act(() => useModelInfoStore.setState({ currentModel: MODEL }));
  const Sheet = useServiceRegistry.getState().hotkeySheet!;
  expect(Sheet).not.toBeNull();
  renderWithTexts(<Sheet trigger={<Button>Print</Button>} />);
}

describe('the print dialog loaded on demand', { timeout: 30_000 }, () => {
  it('holds its button disabled until the dialog is there, then opens when pressed', async () => {
    showButton();
    expect(screen.getByRole('button', { name: 'Print' })).toBeDisabled();
    // Once loaded, the button is the dialog's own trigger.
    await vi.waitFor(() =>
      expect(screen.getByRole('button', { name: 'Print' })).toHaveAttribute('aria-haspopup', 'dialog'),
    );
    expect(screen.getByRole('button', { name: 'Print' })).toBeEnabled();
    expect(screen.queryByText('Layout Settings')).toBeNull();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Print' }));
    expect(await screen.findByText('Layout Settings')).toBeInTheDocument();
  });
});
