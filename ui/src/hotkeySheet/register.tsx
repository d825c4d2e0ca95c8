// Plugs the printable hotkey sheet into the model-information dialog's print
// button. The sheet's dialog loads when the button is first shown; until it
// is there the button stands disabled in its place, so no press goes astray.
import { cloneElement, isValidElement, lazy, Suspense, type ReactElement, type ReactNode } from 'react';
import { registerHotkeySheet } from '../services/registry';

const HotkeyPrintDialog = lazy(async () => ({ default: (await import('./HotkeyPrintDialog')).HotkeyPrintDialog }));

function pending(trigger: ReactNode): ReactNode {
  return isValidElement(trigger)
    ? cloneElement(trigger as ReactElement<{ disabled?: boolean }>, { disabled: true })
    : null;
}

function LazyHotkeyPrintDialog({ trigger }: { trigger: ReactNode }) {
  return (
    <Suspense fallback={pending(trigger)}>
      <HotkeyPrintDialog trigger={trigger} />
    </Suspense>
  );
}

registerHotkeySheet(LazyHotkeyPrintDialog);
