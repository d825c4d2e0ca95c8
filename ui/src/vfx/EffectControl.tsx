// One config entry of an effect, as the control of its type. Each change
// goes to VTube Studio at once; the control shows the list's value, so an
// edit shows once the refreshed list arrives. A text field is the exception:
// it keeps what the user types (see useTypedText).
import { useEffect, useId, useRef, useState, type ComponentPropsWithoutRef } from 'react';
import { Slider, Switch } from '../components/ui';
import type { ConfigEntry } from './effects';

/**
 * The text a field shows: the user's own while they type, the list's
 * otherwise. Every keystroke sends the whole text, but the list that answers
 * it arrives a round trip later and may still hold an older keystroke; bound
 * to the list, the field would jump back under the cursor and the next
 * keystroke would land in the old text. So the typed text stays while the
 * field has focus, and after that until the list holds it, or holds a value
 * that was never sent (VTube Studio corrected it, or someone else set it).
 */
export function useTypedText(listText: string, send: (text: string) => void) {
  const [typed, setTyped] = useState<string | null>(null);
  const focused = useRef(false);
  const sent = useRef(new Set<string>());

  useEffect(() => {
    if (typed === null || focused.current) return;
    if (listText === typed || !sent.current.has(listText)) {
      setTyped(null);
      sent.current.clear();
    }
  }, [listText, typed]);

  return {
    value: typed ?? listText,
    onChange(text: string) {
      setTyped(text);
      sent.current.add(text);
      send(text);
    },
    onFocus() {
      focused.current = true;
    },
    onBlur() {
      focused.current = false;
      // The list may already hold the last text sent: let it take over now.
      if (typed !== null && listText === typed) {
        setTyped(null);
        sent.current.clear();
      }
    },
  };
}

function TypedInput({
  listText,
  send,
  ...props
}: {
  listText: string;
  send(text: string): void;
} & Omit<ComponentPropsWithoutRef<'input'>, 'value' | 'onChange' | 'onFocus' | 'onBlur'>) {
  const text = useTypedText(listText, send);
  return (
    <input
      {...props}
      value={text.value}
      onChange={(e) => text.onChange(e.target.value)}
      onFocus={text.onFocus}
      onBlur={text.onBlur}
    />
  );
}

export interface EffectControlProps {
  entry: ConfigEntry;
  disabled: boolean;
  onChange(configID: string, value: string): void;
}

const hex6 = (text: string) => (/^[0-9a-fA-F]{6}/.test(text) ? text.slice(0, 6) : 'FFFFFF');

export function EffectControl({ entry, disabled, onChange }: EffectControlProps) {
  const id = useId();
  const send = (value: string) => onChange(entry.enumID, value);
  const label = (
    <label className="effect-control-label" htmlFor={id}>
      {entry.explanation}
    </label>
  );
  switch (entry.type) {
    case 'Float': {
      const min = entry.floatMin ?? 0;
      const max = entry.floatMax ?? 1;
      const value = entry.floatValue ?? entry.floatDefault ?? 0;
      return (
        <div className="effect-control">
          <div className="effect-control-head">
            <span className="effect-control-label" id={id}>
              {entry.explanation}
            </span>
            <span className="badge">{value.toFixed(2)}</span>
          </div>
          <Slider
            min={min}
            max={Math.max(min, max)}
            step={max === 1 ? 0.01 : 1}
            value={[value]}
            disabled={disabled}
            thumbLabel={entry.explanation}
            aria-labelledby={id}
            onValueChange={([v]) => v !== undefined && send(String(v))}
          />
        </div>
      );
    }
    case 'Int':
      return (
        <div className="effect-control">
          {label}
          <TypedInput
            id={id}
            className="preset-input"
            type="number"
            min={entry.intMin}
            max={entry.intMax}
            step={1}
            disabled={disabled}
            listText={String(entry.intValue ?? entry.intDefault ?? 0)}
            send={send}
          />
        </div>
      );
    case 'Bool':
      return (
        <div className="effect-control effect-control-inline">
          {label}
          <Switch
            id={id}
            checked={entry.boolValue ?? entry.boolDefault ?? false}
            disabled={disabled}
            onCheckedChange={(on) => send(on ? 'true' : 'false')}
          />
        </div>
      );
    case 'Color': {
      const text = entry.colorValue || entry.colorDefault || 'FFFFFF';
      const alpha = entry.colorHasAlpha ? (entry.colorValue ? entry.colorValue.slice(6, 8) : 'FF') : 'FF';
      return (
        <div className="effect-control">
          {label}
          <div className="preset-row">
            <input
              type="color"
              className="effect-color"
              aria-label={entry.explanation}
              disabled={disabled}
              value={`#${hex6(text)}`.toLowerCase()}
              onChange={(e) => send(`${e.target.value.slice(1).toUpperCase()}${alpha}`)}
            />
            <TypedInput
              id={id}
              className="preset-input"
              placeholder="RRGGBBAA"
              disabled={disabled}
              listText={entry.colorValue ?? ''}
              send={send}
            />
          </div>
        </div>
      );
    }
    case 'String':
    case 'SceneItem':
      return (
        <div className="effect-control">
          {label}
          <TypedInput
            id={id}
            className="preset-input"
            disabled={disabled}
            listText={entry.stringValue ?? entry.stringDefault ?? ''}
            send={send}
          />
        </div>
      );
    default:
      return null;
  }
}
