// Keeps the back end's monitoring of VTube Studio parameters in step with the
// parameter-trigger nodes: which names are handed over, which nodes use each
// one, and the last value the back end reported. Not persisted: every launch
// starts with nothing monitored. No operation rejects; failures end in
// `error` and a log line.
import { create } from 'zustand';
import { errorText } from '../lib/errorText';
import { invoke, listen } from '../platform/bridge';

const TAG = '[VTS Parameter Monitor]';

export interface ParameterValue {
  name: string;
  value: unknown;
  min: unknown;
  max: unknown;
  defaultValue: unknown;
}

export interface ParameterMonitorState {
  isMonitoring: boolean;
  monitoredParameters: Set<string>;
  parameterValues: Map<string, ParameterValue>;
  parameterUsers: Map<string, Set<string>>;
  error: string | null;
  eventUnlisten: (() => void) | null;

  startGlobalMonitoring(): Promise<void>;
  stopGlobalMonitoring(): Promise<void>;
  addParameter(name: string): Promise<void>;
  removeParameter(name: string): Promise<void>;
  registerParameterUser(name: string, nodeId: string): Promise<void>;
  unregisterParameterUser(name: string, nodeId: string): Promise<void>;
  unregisterNodeFromAllParameters(nodeId: string): Promise<void>;
  initializeEventListener(): Promise<void>;
  fetchCurrentParameterValue(name: string): Promise<ParameterValue | null>;
  getParameterUserCount(name: string): number;
  getParameterValue(name: string): ParameterValue | undefined;
  hasParameter(name: string): boolean;
  updateParameterValue(name: string, value: ParameterValue): void;
  clearParameters(): void;
  setError(error: string | null): void;
}

const blank = (name: unknown): boolean => typeof name !== 'string' || name.trim() === '';

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

function toValue(payload: unknown): ParameterValue {
  const p = record(payload);
  return {
    name: String(p.parameter_name ?? ''),
    value: p.new_value,
    min: p.min,
    max: p.max,
    defaultValue: p.default_value,
  };
}

/** The state at launch, and what a stop leaves behind (the page's or the back end's). */
export function idleMonitorState(): Pick<
  ParameterMonitorState,
  'isMonitoring' | 'monitoredParameters' | 'parameterValues' | 'parameterUsers' | 'error' | 'eventUnlisten'
> {
  return {
    isMonitoring: false,
    monitoredParameters: new Set(),
    parameterValues: new Map(),
    parameterUsers: new Map(),
    error: null,
    eventUnlisten: null,
  };
}

export const useVtsParameterMonitorStore = create<ParameterMonitorState>()((set, get) => {
  const reset = () => {
    get().eventUnlisten?.();
    set(idleMonitorState());
  };

  return {
    ...idleMonitorState(),

    async startGlobalMonitoring() {
      console.log(`${TAG} Starting global parameter monitoring`);
      try {
        await invoke('start_parameter_monitoring', {});
        set({ isMonitoring: true, error: null });
        console.log(`${TAG} Global monitoring started successfully`);
      } catch (error) {
        console.error(`${TAG} Failed to start global monitoring:`, error);
        set({ error: `Failed to start parameter monitoring: ${errorText(error)}` });
      }
    },

    async stopGlobalMonitoring() {
      console.log(`${TAG} Stopping global parameter monitoring`);
      try {
        await invoke('stop_parameter_monitoring', {});
        reset();
        console.log(`${TAG} Global monitoring stopped successfully`);
      } catch (error) {
        console.error(`${TAG} Failed to stop global monitoring:`, error);
        set({ error: `Failed to stop parameter monitoring: ${errorText(error)}` });
      }
    },

    async addParameter(name) {
      if (blank(name)) {
        console.warn(`${TAG} Cannot add empty parameter name`);
        return;
      }
      if (get().monitoredParameters.has(name)) {
        console.log(`${TAG} Parameter ${name} already being monitored`);
        return;
      }
      console.log(`${TAG} Adding parameter to global monitoring: ${name}`);
      try {
        await invoke('add_parameter_to_monitor', { parameterName: name });
        set((s) => ({ monitoredParameters: new Set(s.monitoredParameters).add(name) }));
        console.log(`${TAG} Successfully added parameter: ${name}`);
      } catch (error) {
        console.error(`${TAG} Failed to add parameter ${name}:`, error);
        set({ error: `Failed to add parameter ${name}: ${errorText(error)}` });
      }
    },

    async removeParameter(name) {
      if (!get().monitoredParameters.has(name)) {
        console.log(`${TAG} Parameter ${name} not being monitored`);
        return;
      }
      console.log(`${TAG} Removing parameter from global monitoring: ${name}`);
      try {
        await invoke('remove_parameter_from_monitor', { parameterName: name });
        set((s) => {
          const monitoredParameters = new Set(s.monitoredParameters);
          monitoredParameters.delete(name);
          const parameterValues = new Map(s.parameterValues);
          parameterValues.delete(name);
          return { monitoredParameters, parameterValues };
        });
        console.log(`${TAG} Successfully removed parameter: ${name}`);
      } catch (error) {
        console.error(`${TAG} Failed to remove parameter ${name}:`, error);
        set({ error: `Failed to remove parameter ${name}: ${errorText(error)}` });
      }
    },

    async registerParameterUser(name, nodeId) {
      if (blank(name) || blank(nodeId)) {
        console.warn(`${TAG} Cannot register parameter user with empty parameter name or node ID`);
        return;
      }
      const users = new Set(get().parameterUsers.get(name));
      const first = users.size === 0;
      users.add(nodeId);
      set((s) => ({ parameterUsers: new Map(s.parameterUsers).set(name, users) }));
      console.log(`${TAG} Registered node ${nodeId} as user of parameter ${name}`);
      if (!first) return;
      if (!get().isMonitoring) await get().startGlobalMonitoring();
      await get().addParameter(name);
      await get().fetchCurrentParameterValue(name);
    },

    async unregisterParameterUser(name, nodeId) {
      if (blank(name) || blank(nodeId)) {
        console.warn(`${TAG} Cannot unregister parameter user with empty parameter name or node ID`);
        return;
      }
      const current = get().parameterUsers.get(name);
      if (!current?.has(nodeId)) {
        console.log(`${TAG} Node ${nodeId} was not registered as user of parameter ${name}`);
        return;
      }
      const users = new Set(current);
      users.delete(nodeId);
      const parameterUsers = new Map(get().parameterUsers);
      if (users.size === 0) parameterUsers.delete(name);
      else parameterUsers.set(name, users);
      set({ parameterUsers });
      if (users.size === 0) {
        await get().removeParameter(name);
        console.log(`${TAG} Removed parameter ${name} from monitoring (no more users)`);
      }
      console.log(`${TAG} Unregistered node ${nodeId} from parameter ${name}`);
    },

    async unregisterNodeFromAllParameters(nodeId) {
      if (blank(nodeId)) {
        console.warn(`${TAG} Cannot unregister node with empty ID`);
        return;
      }
      const used = [...get().parameterUsers].filter(([, users]) => users.has(nodeId)).map(([name]) => name);
      if (used.length === 0) {
        console.log(`${TAG} Node ${nodeId} was not using any parameters`);
        return;
      }
      for (const name of used) await get().unregisterParameterUser(name, nodeId);
      console.log(`${TAG} Unregistered node ${nodeId} from ${used.length} parameters: ${used.join(', ')}`);
    },

    async initializeEventListener() {
      if (get().eventUnlisten) {
        console.log(`${TAG} Event listener already initialized`);
        return;
      }
      console.log(`${TAG} Initializing parameter value change event listener`);
      try {
        const removers = await Promise.all([
          listen('parameter_value_changed', (payload) => {
            const value = toValue(payload);
            if (value.name === '') return;
            get().updateParameterValue(value.name, value);
          }),
          listen('parameter_monitoring_started', () => {
            console.log(`${TAG} Backend parameter monitoring started`);
            set({ isMonitoring: true, error: null });
          }),
          listen('parameter_monitoring_stopped', () => {
            console.log(`${TAG} Backend parameter monitoring stopped`);
            reset();
          }),
        ]);
        set({ eventUnlisten: () => removers.forEach((remove) => remove()) });
        console.log(`${TAG} Event listeners initialized successfully`);
      } catch (error) {
        console.error(`${TAG} Failed to initialize event listener:`, error);
        set({ error: `Failed to initialize event listener: ${errorText(error)}` });
      }
    },

    async fetchCurrentParameterValue(name) {
      if (blank(name)) {
        console.warn(`${TAG} Cannot fetch value for empty parameter name`);
        return null;
      }
      console.log(`${TAG} Fetching current value for parameter: ${name}`);
      try {
        const result = await invoke<ParameterValue | null>('get_current_parameter_value', { parameterName: name });
        if (result !== null && result !== undefined) get().updateParameterValue(name, result);
        console.log(`${TAG} Successfully fetched current value for ${name}:`, result);
        return result ?? null;
      } catch (error) {
        console.warn(`${TAG} Could not fetch current value for ${name}:`, error);
        return null;
      }
    },

    getParameterUserCount: (name) => get().parameterUsers.get(name)?.size ?? 0,
    getParameterValue: (name) => get().parameterValues.get(name),
    hasParameter: (name) => get().monitoredParameters.has(name),
    updateParameterValue(name, value) {
      set((s) => ({ parameterValues: new Map(s.parameterValues).set(name, value) }));
    },
    clearParameters() {
      set({ monitoredParameters: new Set(), parameterValues: new Map(), parameterUsers: new Map() });
    },
    setError: (error) => set({ error }),
  };
});
