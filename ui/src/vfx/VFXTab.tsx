// The VFX tab: VTube Studio's post-processing effects as cards, with search,
// filter, favourites, a column choice, post-processing as a whole, disable-all
// and the effect presets in their sheet.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, PageHeaderCard, Select, Switch, Tooltip } from '../components/ui';
import { PresetSheet } from '../components/ui/PresetSheet';
import { Palette, Search, Sparkles } from '../components/ui/icons';
import { COLUMN_CHOICES } from '../settings';
import { useColumnCount } from '../settings';
import { EffectItem } from './EffectItem';
import { readEffects, type Effect } from './effects';
import {
  autoOpened,
  EFFECT_FILTERS,
  intoColumns,
  listView,
  seedRecord,
  shownOn,
  type EffectFilter,
} from './effectList';
import { readFavorites, writeFavorites } from './favorites';
import { usePostProcessing } from './usePostProcessing';
import { VFXPresets } from './VFXPresets';
import './vfx.css';

// How long a disable-all lets the list's own states show.
export const DISABLE_ALL_HOLD_MS = 400;

const capitalised = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export function VFXTab({ isConnected }: { isConnected: boolean }) {
  const { t, i18n } = useTranslation();
  const pp = usePostProcessing(isConnected);
  const effects = useMemo(() => readEffects(pp.data?.effects), [pp.data]);
  const [columns, setColumns] = useColumnCount('vfx');
  const [favorites, setFavorites] = useState<Set<string>>(() => new Set(readFavorites()));
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<EffectFilter>('all');
  const [record, setRecord] = useState<Map<string, boolean>>(new Map());
  const [disablingAll, setDisablingAll] = useState(false);
  const autoKey = useRef<string | null>(null);

  useEffect(() => writeFavorites(favorites), [favorites]);

  // A new connection starts the tab's own state afresh.
  useEffect(() => {
    if (isConnected) return;
    setOpen(new Set());
    setRecord(new Map());
    autoKey.current = null;
  }, [isConnected]);

  // Seeding with nothing (no effect on) would only swap one empty record for
  // another, and each swap renders the tab again.
  useEffect(() => {
    if (record.size > 0 || effects.length === 0) return;
    const seeded = seedRecord(effects);
    if (seeded.size > 0) setRecord(seeded);
  }, [record, effects]);

  const collator = useMemo(() => new Intl.Collator(i18n.language), [i18n.language]);
  const isOn = (effect: Effect) => shownOn(effect, record, disablingAll);
  const view = useMemo(
    () => listView(effects, { search, filter, favorites, isOn, collator }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [effects, search, filter, favorites, record, disablingAll, collator],
  );

  useEffect(() => {
    if (!pp.data || disablingAll) return;
    const key = `${filter}\u0000${search}`;
    if (autoKey.current === key) return;
    autoKey.current = key;
    setOpen(new Set(autoOpened(view.shown, filter)));
  }, [pp.data, filter, search, disablingAll, view.shown]);

  const disableAll = () => {
    if (!isConnected) return;
    setDisablingAll(true);
    setRecord(new Map());
    pp.handleDisableAllEffects();
    setTimeout(() => {
      setRecord(new Map());
      setDisablingAll(false);
    }, DISABLE_ALL_HOLD_MS);
  };

  const toggleEffect = (effect: Effect, on: boolean) => {
    setRecord((r) => new Map(r).set(effect.enumID, on));
    pp.handleEffectToggle(effect, on);
  };

  const setFavorite = (id: string, favorite: boolean) =>
    setFavorites((f) => {
      const next = new Set(f);
      if (favorite) next.add(id);
      else next.delete(id);
      return next;
    });

  const filterOptions = EFFECT_FILTERS.map((f) => ({
    value: f,
    label:
      f === 'all'
        ? t('vfx.allEffects')
        : f === 'active'
          ? `${t('vfx.activeOnly')} (${view.onCount})`
          : f === 'inactive'
            ? `${t('vfx.inactiveOnly')} (${view.offCount})`
            : `${t('vfx.favoritesOnly')} (${favorites.size})`,
  }));

  const supported = pp.data?.supported === true;
  const filtered = search.trim() !== '' || filter !== 'all';

  return (
    <div className="panel-stack vfx-tab">
      <PageHeaderCard
        icon={Sparkles}
        title={t('vfx.title')}
        badge={view.onCount}
        actions={
          <div className="vfx-actions">
            <label className="vfx-columns">
              <span>{t('common.columns')}:</span>
              <Select
                className="vfx-columns-select"
                ariaLabel={t('common.columns')}
                value={String(columns)}
                onValueChange={(v) => setColumns(Number(v))}
                options={COLUMN_CHOICES.map((n) => ({ value: String(n), label: String(n) }))}
              />
            </label>
            <Tooltip content={t('vfx.disableAllTooltip')}>
              <Button variant="outline" size="sm" disabled={!isConnected || view.onCount === 0} onClick={disableAll}>
                {t('vfx.disableAll')}
              </Button>
            </Tooltip>
            <Switch
              aria-label={t('vfx.title')}
              checked={pp.data?.active === true}
              disabled={!supported}
              onCheckedChange={(on) => pp.handlePostProcessingToggle(on)}
            />
          </div>
        }
      />
      <div className="vfx-fade">
        <div className="vfx-filter-bar">
          <span className="vfx-search">
            <Search size={15} aria-hidden />
            <input
              className="preset-input"
              type="search"
              aria-label={t('vfx.searchEffects')}
              placeholder={t('vfx.searchEffects')}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          </span>
          <Select
            ariaLabel={t('vfx.filterEffects')}
            value={filter}
            display={capitalised(filter)}
            onValueChange={(v) => setFilter(v as EffectFilter)}
            options={filterOptions}
          />
        </div>
        {supported &&
          (view.shown.length === 0 ? (
            <div className="card vfx-empty">
              <Palette size={28} aria-hidden className="empty-state-icon" />
              <strong>{t('vfx.noEffectsFound')}</strong>
              <span>{t(filtered ? 'vfx.adjustSearchFilter' : 'vfx.noEffectsAvailable')}</span>
            </div>
          ) : (
            <div className="vfx-columns-grid" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
              {intoColumns(view.shown, columns).map((column, i) => (
                <div key={i} className="vfx-column">
                  {column.map((effect) => (
                    <EffectItem
                      key={effect.enumID}
                      effect={effect}
                      on={isOn(effect)}
                      open={open.has(effect.enumID)}
                      favorite={favorites.has(effect.enumID)}
                      isConnected={isConnected}
                      onOpenChange={(o) =>
                        setOpen((s) => {
                          const next = new Set(s);
                          if (o) next.add(effect.enumID);
                          else next.delete(effect.enumID);
                          return next;
                        })
                      }
                      onFavoriteChange={(f) => setFavorite(effect.enumID, f)}
                      onToggle={(on) => toggleEffect(effect, on)}
                      onConfigChange={(id, value) => pp.handleConfigChange(id, value, effect.effectIsRestricted)}
                    />
                  ))}
                </div>
              ))}
            </div>
          ))}
      </div>
      <PresetSheet title={t('vfx.effectPresets')} description={t('vfx.effectPresetsDescription')}>
        <VFXPresets isConnected={isConnected} data={pp.data} />
      </PresetSheet>
    </div>
  );
}
