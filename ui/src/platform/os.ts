import { invoke } from './bridge';

export interface OsRecord {
  eol: string;
  os_type: string;
  platform: string;
  family: string;
  version: string;
  arch: string;
  exe_extension: string;
}

declare global {
  interface Window {
    __LUMISK_OS__?: Readonly<OsRecord>;
  }
}

// Outside the desktop window (browser tests) nothing is injected; the page
// then behaves as on Linux, the only system this build targets.
const FALLBACK: OsRecord = {
  eol: '\n',
  os_type: 'linux',
  platform: 'linux',
  family: 'unix',
  version: '',
  arch: 'x86_64',
  exe_extension: '',
};

export function osRecord(): OsRecord {
  const injected = typeof window !== 'undefined' ? window.__LUMISK_OS__ : undefined;
  return injected ? { ...FALLBACK, ...injected } : FALLBACK;
}

/** Platform name ("linux", "macos", "windows", ...), read synchronously. */
export function platform(): string {
  return osRecord().platform;
}

export function osType(): string {
  return osRecord().os_type;
}

export async function pathSeparator(): Promise<string> {
  return osType() === 'windows' ? '\\' : '/';
}

/** Joins the segments with the system separator, without normalising them. */
export async function joinPath(...segments: string[]): Promise<string> {
  return segments.join(await pathSeparator());
}

/** The desktop's locale, through the OS facility (null when unknown). */
export function locale(): Promise<string | null> {
  return invoke<string | null>('plugin:os|locale');
}
