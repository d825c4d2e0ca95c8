// One config entry of an effect, as the control of its type. Each change
// goes to VTube Studio at once; the control shows the list's value, so an
// edit shows once the refreshed list arrives.
import { useId } from 'react';
import { Slider, Switch } from '../components/ui';
import type { ConfigEntry } from './effects';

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
          <input
            id={id}
            className="preset-input"
            type="number"
            min={entry.intMin}
            max={entry.intMax}
            step={1}
            disabled={disabled}
            value={entry.intValue ?? entry.intDefault ?? 0}
            onChange={(e) => send(e.target.value)}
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
            <input
              id={id}
              className="preset-input"
              placeholder="RRGGBBAA"
              disabled={disabled}
              value={entry.colorValue ?? ''}
              onChange={(e) => send(e.target.value)}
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
          <input
            id={id}
            className="preset-input"
            disabled={disabled}
            value={entry.stringValue ?? entry.stringDefault ?? ''}
            onChange={(e) => send(e.target.value)}
          />
        </div>
      );
    default:
      return null;
  }
}
