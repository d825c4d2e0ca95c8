// The parts the preset sheets share: the list's header with its edit-mode
// toggle, the inline rename field and the empty list's text.
import { Button } from './Button';
import { Check, Pencil, X } from './icons';
import { Tooltip } from './Tooltip';

export function PresetListHeader(props: {
  label: string;
  count: number;
  editMode: boolean;
  onEditModeChange(on: boolean): void;
}) {
  const hint = props.editMode ? 'Exit edit mode' : 'Edit presets';
  return (
    <div className="preset-list-header">
      <span>
        {props.label} ({props.count})
      </span>
      <Tooltip content={hint}>
        <Button
          variant={props.editMode ? 'secondary' : 'ghost'}
          size="icon-sm"
          aria-label={hint}
          aria-pressed={props.editMode}
          onClick={() => props.onEditModeChange(!props.editMode)}
        >
          <Pencil size={14} aria-hidden />
        </Button>
      </Tooltip>
    </div>
  );
}

/** A focused name field: Enter or the confirm button commits, Escape or the cancel button leaves it. */
export function PresetRenameField(props: {
  label: string;
  value: string;
  onChange(value: string): void;
  onCommit(): void;
  onCancel(): void;
}) {
  return (
    <>
      <input
        className="preset-input"
        aria-label={props.label}
        autoFocus
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') props.onCommit();
          if (e.key === 'Escape') {
            // Leaves the rename, not the sheet.
            e.stopPropagation();
            props.onCancel();
          }
        }}
      />
      <Button size="icon-sm" aria-label="Confirm" onClick={props.onCommit}>
        <Check size={14} aria-hidden />
      </Button>
      <Button variant="ghost" size="icon-sm" aria-label="Cancel" onClick={props.onCancel}>
        <X size={14} aria-hidden />
      </Button>
    </>
  );
}

export function PresetListEmpty({ title, hint }: { title: string; hint: string }) {
  return (
    <div className="preset-empty">
      <strong>{title}</strong>
      <span>{hint}</span>
    </div>
  );
}
