// Plugs the printable hotkey sheet into the model-information dialog's print button.
import { registerHotkeySheet } from '../services/registry';
import { HotkeyPrintDialog } from './HotkeyPrintDialog';

registerHotkeySheet(HotkeyPrintDialog);
