// The trigger-key label of a hotkey, shared by the hotkey buttons and the
// printable hotkey sheet (its worker imports this module too, so it stays free
// of the page's stores and components).

const DIGITS = Array.from({ length: 10 }, (_, n) => n);

export const SHORT_KEY_LABELS: Readonly<Record<string, string>> = {
  LeftMouseButton: 'L-Click',
  RightMouseButton: 'R-Click',
  MiddleMouseButton: 'M-Click',
  CapsLock: 'CAPSLK',
  Escape: 'Esc',
  Print: 'PrtSc',
  Delete: 'Del',
  PageUp: 'PgUp',
  PageDown: 'PgDn',
  ...Object.fromEntries(DIGITS.map((n) => [`N${n}`, String(n)])),
  LeftWindows: 'L-Win',
  RightWindows: 'R-Win',
  ...Object.fromEntries(DIGITS.map((n) => [`Numpad${n}`, `Num${n}`])),
  Multiply: '*',
  Add: '+',
  Subtract: '-',
  Decimal: '.',
  Divide: '/',
  NumLock: 'NumLK',
  ScrollLock: 'ScrLk',
  LeftShift: 'L-Shift',
  RightShift: 'R-Shift',
  LeftControl: 'L-Ctrl',
  RightControl: 'R-Ctrl',
};

/** "" when no trigger is set; key names outside the table stay as they are. */
export function formatTriggerKeys(
  trigger1: string | null | undefined,
  trigger2: string | null | undefined,
  trigger3: string | null | undefined,
  useShortKeys = false,
): string {
  return [trigger1, trigger2, trigger3]
    .filter((key): key is string => typeof key === 'string' && key.trim() !== '')
    .map((key) => (useShortKeys && Object.hasOwn(SHORT_KEY_LABELS, key) ? SHORT_KEY_LABELS[key]! : key))
    .join(' + ');
}
