// Plugs the printable hotkey sheet into the model-information dialog's print
// button. The sheet's dialog loads when the button is first shown; until it
// is there the button stands disabled in its place, so no press goes astray.
import { cloneElement, isValidElement, Suspense, type ReactElement, type ReactNode } from 'react';
import { lazyArea } from '../../components/ui';
import { registerHotkeySheet } from '../../services/registry';

function pending(trigger: ReactNode): ReactNode {
  return isValidElement(trigger)
    ? cloneElement(trigger as ReactElement<{ disabled?: boolean }>, { disabled: true })
    : null;
}

// A dialog that could not be loaded leaves its button disabled.
const HotkeyPrintDialog = lazyArea(
  'The print dialog',
  async () => (await import('./HotkeyPrintDialog')).HotkeyPrintDialog,
  ({ trigger }: { trigger: ReactNode }) => pending(trigger),
);

function LazyHotkeyPrintDialog({ trigger }: { trigger: ReactNode }) {
  return (
    <Suspense fallback={pending(trigger)}>
      <HotkeyPrintDialog trigger={trigger} />
    </Suspense>
  );
}

registerHotkeySheet(LazyHotkeyPrintDialog);
