// The favourite effects, by enumID, under the plain key "vfx-favorites" as a
// JSON array of texts. Anything else stored there reads as no favourites.
export const FAVORITES_KEY = 'vfx-favorites';

export function readFavorites(): string[] {
  let text: string | null;
  try {
    text = localStorage.getItem(FAVORITES_KEY);
  } catch {
    return [];
  }
  if (text === null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    if (Array.isArray(parsed) && parsed.every((v) => typeof v === 'string')) return [...new Set(parsed)];
  } catch {
    // Not JSON: no favourites.
  }
  return [];
}

export function writeFavorites(ids: Iterable<string>): void {
  try {
    localStorage.setItem(FAVORITES_KEY, JSON.stringify([...ids]));
  } catch (error) {
    console.error('[VFX] Failed to store the favourites:', error);
  }
}
