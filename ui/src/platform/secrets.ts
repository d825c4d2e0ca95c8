// The desktop secret store. Values never reach a log line from here.
import { invoke } from './bridge';

export async function getSecret(name: string): Promise<string | null> {
  try {
    const value = await invoke<string | null>('plugin:secrets|get', { name });
    return typeof value === 'string' ? value : null;
  } catch {
    // An unavailable store reads as holding nothing.
    return null;
  }
}

export async function setSecret(name: string, value: string): Promise<void> {
  await invoke('plugin:secrets|set', { name, value });
}

export async function deleteSecret(name: string): Promise<void> {
  await invoke('plugin:secrets|delete', { name });
}
