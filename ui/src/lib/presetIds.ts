// Preset ids are the creation time in milliseconds as decimal digits. Two
// presets made in the same millisecond (a double press, a multi-file import)
// must still differ, so the number is never below the largest one in use + 1.

/** The leading decimal number of an id ("1700000000000_imported" gives 1700000000000), or null. */
function numericPart(id: string): number | null {
  const match = /^(\d+)/.exec(id);
  if (!match) return null;
  const n = Number(match[1]);
  return Number.isSafeInteger(n) ? n : null;
}

/** The id for a new preset: now in milliseconds, or one more than the largest id in the list. */
export function nextPresetId(existing: Iterable<string>, now: number = Date.now(), suffix = ''): string {
  let next = Math.floor(now);
  for (const id of existing) {
    const n = numericPart(id);
    if (n !== null && n + 1 > next) next = n + 1;
  }
  return `${next}${suffix}`;
}
