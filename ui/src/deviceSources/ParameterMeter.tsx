// One parameter's value as a bar between its range ends, with the name above
// and the ends below.

export function formatMeterNumber(value: number): string {
  if (!Number.isFinite(value)) return '0';
  return Number.isInteger(value) ? String(value) : value.toFixed(2);
}

export interface ParameterMeterProps {
  name: string;
  value: number;
  min?: number;
  max?: number;
}

export function ParameterMeter({ name, value, min = 0, max = 1 }: ParameterMeterProps) {
  const shown = Number.isFinite(value) ? value : 0;
  const span = max - min;
  const fraction = span > 0 ? Math.min(1, Math.max(0, (shown - min) / span)) : 0;
  return (
    <div className="parameter-meter" data-parameter={name}>
      <div className="parameter-meter-head">
        <span className="parameter-meter-name">{name}</span>
        <span className="parameter-meter-value" data-testid={`value-${name}`}>
          {formatMeterNumber(shown)}
        </span>
      </div>
      <div
        className="parameter-meter-bar"
        role="meter"
        aria-label={name}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={shown}
      >
        <div className="parameter-meter-fill" style={{ width: `${fraction * 100}%` }} />
      </div>
      <div className="parameter-meter-range">
        <span>{formatMeterNumber(min)}</span>
        <span>{formatMeterNumber(max)}</span>
      </div>
    </div>
  );
}
