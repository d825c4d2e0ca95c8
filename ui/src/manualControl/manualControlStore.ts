// The custom controllers kept across runs. The back end holds them in memory
// only: at the first authentication of a run (the back end reports none)
// the saved list is handed back with restore_controllers_from_frontend;
// later loads merge the back end's list into the saved one by id.
import { errorText } from '../lib/errorText';
import { createPersistedStore } from '../stores/persisted';
import {
  defaultConditionalSettings,
  manualControlService,
  type ConditionStatus,
  type ConditionalSettings,
  type CustomParameterController,
  type KeyboardBindings,
  type ParameterControllerConfig,
  type ValueBinding,
} from './manualControlService';

export const MANUAL_CONTROL_STORE_KEY = 'manual-control-store';

// How long after a hotkey change the condition statuses are read again.
export const CONDITION_RELOAD_DELAY_MS = 100;

export interface ManualControlState {
  controllers: CustomParameterController[];
  selectedControllerId: string | null;
  isLoading: boolean;
  error: string | null;
  conditionStatuses: Record<string, ConditionStatus>;
  availableConditionSources: string[];
  isLoadingConditions: boolean;
  eventListeners: Array<() => void>;

  loadControllers(): Promise<void>;
  createController(
    name: string,
    parameterName: string,
    explanation: string,
    minValue: number,
    maxValue: number,
    defaultValue: number,
    stepSize?: number,
  ): Promise<string>;
  updateControllerValue(id: string, value: number): Promise<void>;
  toggleController(id: string, enabled: boolean): Promise<void>;
  deleteController(id: string): Promise<void>;
  updateKeyboardBindings(
    id: string,
    increaseKey: string | null,
    decreaseKey: string | null,
    valueBindings: ValueBinding[],
  ): Promise<void>;
  updateControllerConfig(id: string, config: ParameterControllerConfig): Promise<void>;
  updateParameterConditions(id: string, settings: ConditionalSettings): Promise<void>;
  loadConditionStatuses(): Promise<void>;
  loadAvailableConditionSources(): Promise<void>;
  validateConditionSources(id: string): Promise<string[]>;
  /** One registration per back-end event the controllers follow; each resolves to its remover. */
  listenerRegistrations(): Array<Promise<() => void>>;
  setupEventListeners(): Promise<void>;
  cleanupEventListeners(): void;
  selectController(id: string | null): void;
  setError(text: string | null): void;
  getControllerById(id: string): CustomParameterController | undefined;
  getActiveControllers(): CustomParameterController[];
  getConditionStatus(id: string): ConditionStatus | undefined;
}

type Stored = Pick<ManualControlState, 'controllers' | 'selectedControllerId'>;

function summary(controllers: CustomParameterController[]) {
  return controllers.map(({ id, name, parameter_name }) => ({ id, name, parameter_name }));
}

/** The store's controllers, then the back end's: same id replaces in place, new ids follow. */
function mergeById(
  stored: CustomParameterController[],
  backend: CustomParameterController[],
): CustomParameterController[] {
  const merged = [...stored];
  const position = new Map(merged.map((c, i) => [c.id, i]));
  for (const controller of backend) {
    const at = position.get(controller.id);
    if (at === undefined) {
      position.set(controller.id, merged.length);
      merged.push(controller);
    } else {
      merged[at] = controller;
    }
  }
  return merged.map((c) => (c.conditional_settings ? c : { ...c, conditional_settings: defaultConditionalSettings() }));
}

let conditionReload: ReturnType<typeof setTimeout> | undefined;

export const useManualControlStore = createPersistedStore<ManualControlState, Stored>(
  (set, get) => {
    const updateOne = (id: string, change: (c: CustomParameterController) => Partial<CustomParameterController>) =>
      set((s) => ({ controllers: s.controllers.map((c) => (c.id === id ? { ...c, ...change(c) } : c)) }));
    const removeOne = (id: string) =>
      set((s) => ({
        controllers: s.controllers.filter((c) => c.id !== id),
        selectedControllerId: s.selectedControllerId === id ? null : s.selectedControllerId,
      }));

    return {
      controllers: [],
      selectedControllerId: null,
      isLoading: false,
      error: null,
      conditionStatuses: {},
      availableConditionSources: [],
      isLoadingConditions: false,
      eventListeners: [],

      async loadControllers() {
        set({ isLoading: true, error: null });
        let backend: CustomParameterController[];
        try {
          backend = await manualControlService.getControllers();
        } catch (error) {
          console.warn('Failed to load from backend, using persisted controllers:', error);
          set({ error: `Backend unavailable, using local data: ${errorText(error)}`, isLoading: false });
          return;
        }
        const saved = get().controllers;
        if (backend.length === 0 && saved.length > 0) {
          console.log('[ManualControlStore] Backend empty, restoring persisted controllers to backend');
          console.log('[ManualControlStore] Persisted controllers:', summary(saved));
          try {
            await manualControlService.restoreControllers(saved);
            const restored = await manualControlService.getControllers();
            set({ controllers: restored, isLoading: false });
            console.log(`[ManualControlStore] Successfully restored ${saved.length} controllers to backend`);
            console.log('[ManualControlStore] Restored controllers:', summary(restored));
          } catch (error) {
            console.error('[ManualControlStore] Failed to restore controllers:', error);
            set({ isLoading: false });
          }
        } else {
          set({ controllers: mergeById(saved, backend), isLoading: false });
        }
        try {
          await get().loadConditionStatuses();
          await get().loadAvailableConditionSources();
        } catch (error) {
          console.warn('[ManualControlStore] Failed to load condition data:', error);
        }
      },

      async createController(name, parameterName, explanation, minValue, maxValue, defaultValue, stepSize) {
        set({ isLoading: true, error: null });
        try {
          const id = await manualControlService.createController(
            name,
            parameterName,
            explanation,
            minValue,
            maxValue,
            defaultValue,
            stepSize,
          );
          await get().loadControllers();
          return id;
        } catch (error) {
          set({ error: `Failed to create controller: ${errorText(error)}` });
          throw error;
        } finally {
          set({ isLoading: false });
        }
      },

      async updateControllerValue(id, value) {
        try {
          await manualControlService.updateControllerValue(id, value);
          updateOne(id, () => ({ current_value: value }));
        } catch (error) {
          set({ error: `Failed to update controller value: ${errorText(error)}` });
        }
      },

      async toggleController(id, enabled) {
        try {
          await manualControlService.toggleController(id, enabled);
          updateOne(id, () => ({ is_active: enabled, polling_enabled: enabled }));
        } catch (error) {
          set({ error: `Failed to toggle controller: ${errorText(error)}` });
        }
      },

      async deleteController(id) {
        set({ isLoading: true, error: null });
        try {
          await manualControlService.deleteController(id);
          removeOne(id);
        } catch (error) {
          set({ error: `Failed to delete controller: ${errorText(error)}` });
        } finally {
          set({ isLoading: false });
        }
      },

      async updateKeyboardBindings(id, increaseKey, decreaseKey, valueBindings) {
        try {
          await manualControlService.updateKeyboardBindings(id, increaseKey, decreaseKey, valueBindings);
          const keyboard_bindings: KeyboardBindings = {
            increase_key: increaseKey,
            decrease_key: decreaseKey,
            value_bindings: valueBindings,
          };
          updateOne(id, () => ({ keyboard_bindings }));
        } catch (error) {
          set({ error: `Failed to update keyboard bindings: ${errorText(error)}` });
        }
      },

      async updateControllerConfig(id, config) {
        try {
          await manualControlService.updateControllerConfig(id, config);
          updateOne(id, () => ({ control_mode: config.control_mode, step_size: config.step_size }));
        } catch (error) {
          set({ error: `Failed to update controller config: ${errorText(error)}` });
        }
      },

      async updateParameterConditions(id, settings) {
        set({ isLoadingConditions: true, error: null });
        try {
          await manualControlService.updateParameterConditions(id, settings);
          updateOne(id, () => ({ conditional_settings: settings }));
          await get().loadConditionStatuses();
          await get().loadAvailableConditionSources();
        } catch (error) {
          set({ error: `Failed to update parameter conditions: ${errorText(error)}` });
          throw error;
        } finally {
          set({ isLoadingConditions: false });
        }
      },

      async loadConditionStatuses() {
        try {
          set({ conditionStatuses: await manualControlService.getConditionStatusAll() });
        } catch (error) {
          console.warn('[ManualControlStore] Failed to load condition statuses:', error);
          set({ conditionStatuses: {} });
        }
      },

      async loadAvailableConditionSources() {
        try {
          set({ availableConditionSources: await manualControlService.getAvailableConditionSources() });
        } catch (error) {
          console.warn('[ManualControlStore] Failed to load condition sources:', error);
          set({ availableConditionSources: [] });
        }
      },

      async validateConditionSources(id) {
        try {
          return await manualControlService.validateConditionSources(id);
        } catch (error) {
          console.warn('[ManualControlStore] Failed to validate condition sources:', error);
          return [];
        }
      },

      listenerRegistrations() {
        return [
          manualControlService.onControllerStateChanged(({ controller_id, is_active }) =>
            updateOne(controller_id, () => ({ is_active })),
          ),
          manualControlService.onControllerCreated(() => void get().loadControllers()),
          manualControlService.onControllerDeleted((id) => removeOne(id)),
          manualControlService.onInputParameterValueUpdated(({ controller_id, new_value }) => {
            updateOne(controller_id, () => ({ current_value: new_value }));
            clearTimeout(conditionReload);
            conditionReload = setTimeout(() => void get().loadConditionStatuses(), CONDITION_RELOAD_DELAY_MS);
          }),
        ];
      },

      async setupEventListeners() {
        const listeners = await Promise.all(get().listenerRegistrations());
        set((s) => ({ eventListeners: [...s.eventListeners, ...listeners] }));
      },

      cleanupEventListeners() {
        for (const unlisten of get().eventListeners) unlisten();
        clearTimeout(conditionReload);
        set({ eventListeners: [] });
      },

      selectController(id) {
        set({ selectedControllerId: id });
      },
      setError(text) {
        set({ error: text });
      },
      getControllerById(id) {
        return get().controllers.find((c) => c.id === id);
      },
      getActiveControllers() {
        return get().controllers.filter((c) => c.is_active);
      },
      getConditionStatus(id) {
        return get().conditionStatuses[id];
      },
    };
  },
  {
    name: MANUAL_CONTROL_STORE_KEY,
    partialize: ({ controllers, selectedControllerId }) => ({ controllers, selectedControllerId }),
  },
);
