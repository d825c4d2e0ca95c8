// The version the page shows is the project version set in the top-level
// CMakeLists.txt, the one place it is written. The CMake build hands it over
// in LUMISK_VERSION; a build or test run of this folder alone reads it from
// that file.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const PROJECT_VERSION = /\bproject\s*\(\s*lumisk\s+VERSION\s+([0-9]+(?:\.[0-9]+){0,3})[\s)]/;

export function projectVersion(): string {
  const handedOver = process.env.LUMISK_VERSION;
  if (handedOver) return handedOver;
  // From the module's own path as text: a test environment's URL class
  // (jsdom's) is not the one node's file helpers accept.
  const cmakeLists = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'CMakeLists.txt');
  const version = PROJECT_VERSION.exec(readFileSync(cmakeLists, 'utf8'))?.[1];
  if (!version) throw new Error(`no project(lumisk VERSION …) line in ${cmakeLists}`);
  return version;
}

// Vite's `define` for it: the page reads the constant __LUMISK_VERSION__.
export function versionDefine(): Record<string, string> {
  return { __LUMISK_VERSION__: JSON.stringify(projectVersion()) };
}
