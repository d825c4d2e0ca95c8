// File reads of the page, limited natively to the granted folders and the
// files and folders picked in the native dialogs.
import { invoke } from './bridge';

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

export function exists(path: string): Promise<boolean> {
  return invoke<boolean>('plugin:fs|exists', { path });
}

export function readDir(path: string): Promise<DirEntry[]> {
  return invoke<DirEntry[]>('plugin:fs|read_dir', { path });
}

export function readTextFile(path: string): Promise<string> {
  return invoke<string>('plugin:fs|read_text_file', { path });
}

// The window hands the bytes over as a Uint8Array; a stand-in bridge may give numbers.
export async function readFile(path: string): Promise<Uint8Array> {
  const bytes = await invoke<Uint8Array | number[]>('plugin:fs|read_file', { path });
  return bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes);
}

// Lines of a text file, one call per line.
export async function* readTextFileLines(path: string): AsyncGenerator<string> {
  const rid = await invoke<number>('plugin:fs|read_text_file_lines', { path });
  for (;;) {
    const line = await invoke<string | null>('plugin:fs|read_text_file_lines_next', { rid });
    if (line === null) return;
    yield line;
  }
}

// The URL under which an image of a granted folder can be shown in the page.
export function convertFileSrc(path: string): string {
  return 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
}
