// The clock source's page state, in memory only. The store always starts
// the clock in VTS mode, after creating its three parameters; a stop deletes
// them again even when the stop itself failed.
import { create } from 'zustand';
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

  async startMonitoring() {
    if (get().isMonitoring) {
      console.log('[Time] Frontend: Already monitoring, skipping');
      return;
    }
    try {
      console.log('[Time] Frontend: Starting time monitoring with VTS integration');
      console.log('[Time] Frontend: Creating time parameters in VTS');
      await timeService.createTimeParameters();
      console.log('[Time] Frontend: Time parameters created successfully');
      console.log('[Time] Frontend: Starting time monitoring with VTS');
      await timeService.startMonitoringWithVTS();
      set({ isMonitoring: true, error: null });
      console.log('[Time] Frontend: Time monitoring started successfully');
    } catch (error) {
      console.error('[Time] Frontend: Failed to start monitoring:', error);
      set({ isMonitoring: false, error: `Failed to start monitoring: ${errorText(error)}` });
    }
  },

  async stopMonitoring() {
    if (!get().isMonitoring) {
      console.log('[Time] Frontend: Not monitoring, skipping');
      return;
    }
    let stopFailure: string | null = null;
    try {
      console.log('[Time] Frontend: Stopping time monitoring');
      await timeService.stopMonitoring();
      console.log('[Time] Frontend: Time monitoring stopped');
    } catch (error) {
      console.error('[Time] Frontend: Failed to stop monitoring:', error);
      stopFailure = errorText(error);
    }
    try {
      console.log('[Time] Frontend: Deleting time parameters from VTS');
      await timeService.deleteTimeParameters();
      console.log('[Time] Frontend: Time parameters deleted successfully');
    } catch (error) {
      console.error('[Time] Frontend: Failed to delete parameters:', error);
    }
    set({
      isMonitoring: false,
      currentTime: null,
      error: stopFailure === null ? null : `Failed to stop monitoring: ${stopFailure}`,
    });
    console.log('[Time] Frontend: Time monitoring stopped and parameters cleaned up');
  },

  updateTimeData(data) {
    set({ currentTime: data });
  },

  setError(text) {
    set({ error: text });
  },
}));
