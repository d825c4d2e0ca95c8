export type { Bridge } from './bridge';
export { setBridge, getBridge, invoke, listen, channel } from './bridge';
export type { OsRecord } from './os';
export { osRecord, platform, osType, pathSeparator, joinPath, locale } from './os';
export * as appWindow from './window';
export type { WindowSize } from './window';
