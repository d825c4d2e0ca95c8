// The clock source: its facade over the back-end commands and its store.
export { timeService, TIME_DATA_EVENT, type TimeData } from './timeService';
export { useTimeStore, type TimeStoreState } from './timeStore';
