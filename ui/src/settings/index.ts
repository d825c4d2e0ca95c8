// The public entry of settings: what other features may use.
export * from './settingsKeys';
export * from './useSettings';
