// The public entry of hotkeys: what other features may use.
export * from './HotkeyButton';
export * from './buttonStateStore';
export * from './stateTracker';
export * from './useHotkeyStateInit';
