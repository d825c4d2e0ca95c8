// Path helpers answered natively, so they follow the platform's own rules.
import { invoke } from './bridge';

export type BaseDirectory =
  | 'Home'
  | 'Temp'
  | 'Data'
  | 'LocalData'
  | 'Config'
  | 'Cache'
  | 'AppData'
  | 'AppLocalData'
  | 'AppConfig'
  | 'AppCache'
  | 'AppLog'
  | 'Desktop'
  | 'Document'
  | 'Download'
  | 'Picture'
  | 'Audio'
  | 'Video'
  | 'Public'
  | 'Template';

export const sep = '/';
export const delimiter = ':';

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

export function resolve(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|resolve', { paths });
}

export function normalize(path: string): Promise<string> {
  return invoke<string>('plugin:path|normalize', { path });
}

export function dirname(path: string): Promise<string> {
  return invoke<string>('plugin:path|dirname', { path });
}

export function basename(path: string, ext?: string): Promise<string> {
  return invoke<string>('plugin:path|basename', { path, ext });
}

export function extname(path: string): Promise<string> {
  return invoke<string>('plugin:path|extname', { path });
}

export function isAbsolute(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:path|is_absolute', { path });
}

export function resolveDirectory(directory: BaseDirectory, path?: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory, path });
}

export const homeDir = () => resolveDirectory('Home');
export const appDataDir = () => resolveDirectory('AppData');
export const downloadDir = () => resolveDirectory('Download');
