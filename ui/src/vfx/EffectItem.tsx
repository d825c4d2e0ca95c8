// One effect as a card: its header opens and closes it and carries the
// favourite star and the effect's switch; its body holds the effect's
// controls, dimmed while the effect is off.
import { useTranslation } from 'react-i18next';
import { Switch, Tooltip } from '../components/ui';
import { ChevronDown, Star } from '../components/ui/icons';
import { cn } from '../lib/cn';
import { EffectControl } from './EffectControl';
import type { Effect } from './effects';

export interface EffectItemProps {
  effect: Effect;
  on: boolean;
  open: boolean;
  favorite: boolean;
  isConnected: boolean;
  onOpenChange(open: boolean): void;
  onFavoriteChange(favorite: boolean): void;
  onToggle(on: boolean): void;
  onConfigChange(configID: string, value: string): void;
}

export function EffectItem(props: EffectItemProps) {
  const { effect, on, open, favorite, isConnected } = props;
  const { t } = useTranslation();
  const bodyId = `effect-body-${effect.enumID}`;
  const starLabel = t(favorite ? 'vfx.removeFromFavorites' : 'vfx.addToFavorites');
  return (
    <section className={cn('card effect-card', open && 'effect-card-open')} data-effect={effect.enumID}>
      <div className="effect-card-header" onClick={() => props.onOpenChange(!open)}>
        <span className={cn('effect-dot', on && 'effect-dot-on')} aria-hidden />
        <button
          type="button"
          className="effect-card-title"
          aria-expanded={open}
          aria-controls={bodyId}
          onClick={(e) => {
            e.stopPropagation();
            props.onOpenChange(!open);
          }}
        >
          {effect.explanation}
        </button>
        <Tooltip content={starLabel}>
          <button
            type="button"
            className={cn('effect-star', favorite && 'effect-star-on')}
            aria-label={starLabel}
            aria-pressed={favorite}
            onClick={(e) => {
              e.stopPropagation();
              props.onFavoriteChange(!favorite);
            }}
          >
            <Star size={15} aria-hidden fill={favorite ? 'currentColor' : 'none'} />
          </button>
        </Tooltip>
        <span className="effect-card-end" onClick={(e) => e.stopPropagation()}>
          {effect.effectIsRestricted && <span className="badge effect-restricted">{t('vfx.restricted')}</span>}
          <Switch
            checked={on}
            disabled={!isConnected}
            aria-label={effect.explanation}
            onCheckedChange={(next) => props.onToggle(next)}
          />
        </span>
        <ChevronDown size={16} aria-hidden className="effect-chevron" />
      </div>
      {open && (
        <div id={bodyId} className={cn('effect-card-body', !on && 'effect-card-body-off')}>
          {effect.configEntries.map((entry) => (
            <EffectControl
              key={entry.enumID}
              entry={entry}
              disabled={!isConnected || !on}
              onChange={props.onConfigChange}
            />
          ))}
        </div>
      )}
    </section>
  );
}
