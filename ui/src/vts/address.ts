// Addresses of VTube Studio's API socket. The loopback host is written as a
// name, the same one the OBS defaults use.

export const LOOPBACK_HOST = 'localhost';
export const DEFAULT_VTS_PORT = '8001';
export const DEFAULT_VTS_URL = `ws://${LOOPBACK_HOST}:${DEFAULT_VTS_PORT}`;

const IPV4_WITH_PORT = /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}(:\d+)?$/;
const HOST_WITH_PORT = /^[A-Za-z0-9.-]+(:\d+)?$/;

export function isValidVtsHost(text: string): boolean {
  const trimmed = text.trim();
  if (trimmed === '') return false;
  return IPV4_WITH_PORT.test(trimmed) || HOST_WITH_PORT.test(trimmed);
}

// The address is trimmed before it is used: a host the check accepted with
// blanks around it must still reach that host.
export function formatWebSocketUrl(text: string): string {
  const trimmed = text.trim();
  const scheme = /^wss?:\/\//.exec(trimmed);
  if (scheme) return scheme[0] + trimmed.slice(scheme[0].length).trim();
  if (IPV4_WITH_PORT.test(trimmed)) {
    return trimmed.includes(':') ? `ws://${trimmed}` : `ws://${trimmed}:${DEFAULT_VTS_PORT}`;
  }
  return `ws://${trimmed}`;
}

// The port the record stores beside the address: the address's own, else the default.
export function portOfUrl(url: string): string {
  const withoutScheme = url.replace(/^wss?:\/\//, '');
  const hostPart = withoutScheme.split('/')[0] ?? '';
  const match = /:(\d+)$/.exec(hostPart);
  return match ? match[1]! : DEFAULT_VTS_PORT;
}
