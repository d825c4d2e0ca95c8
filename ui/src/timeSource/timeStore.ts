// The clock source's page state, in memory only. The store always starts
// the clock in VTS mode, after creating its three parameters; a stop deletes
// them again even when the stop itself failed (the sequence all sources share).
import { create } from 'zustand';
import { sourceLifecycle } from '../stores/sourceLifecycle';
import { errorText } from '../lib/errorText';
import { timeService, type TimeData } from './timeService';

export interface TimeStoreState {
  currentTime: TimeData | null;
  isMonitoring: boolean;
  error: string | null;

  getCurrentTime(): Promise<void>;
  startMonitoring(): Promise<void>;
  stopMonitoring(): Promise<void>;
  updateTimeData(data: TimeData): void;
  setError(text: string | null): void;
}

export const useTimeStore = create<TimeStoreState>()((set, get) => ({
  currentTime: null,
  isMonitoring: false,
  error: null,

  async getCurrentTime() {
    try {
      const currentTime = await timeService.getCurrentTime();
      set({ currentTime, error: null });
    } catch (error) {
      set({ error: `Failed to get current time: ${errorText(error)}` });
    }
  },

  ...sourceLifecycle<TimeStoreState>(
    {
      tag: '[Time]',
      word: 'time',
      Word: 'Time',
      create: timeService.createTimeParameters,
      start: timeService.startMonitoringWithVTS,
      stop: timeService.stopMonitoring,
      remove: timeService.deleteTimeParameters,
      startFailure: 'Failed to start monitoring: ',
      stopFailure: 'Failed to stop monitoring: ',
      resetAtStop: () => ({ currentTime: null }),
    },
    set,
    get,
  ),

  updateTimeData(data) {
    set({ currentTime: data });
  },

  setError(text) {
    set({ error: text });
  },
}));
