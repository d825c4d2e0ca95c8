// The desktop opener: web, mail and telephone links go to the desktop's own
// programs; anything else is refused natively.
import { invoke } from './bridge';

export function openUrl(url: string | URL, openWith?: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url: String(url), with: openWith });
}

export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>('plugin:opener|reveal_item_in_dir', { path });
}
