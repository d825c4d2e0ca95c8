// The public entry of modelInfo: what other features may use.
export * from './useModelIcon';
