import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, resolve } from 'node:path';

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.json': 'application/json',
};

// The window's policy without its script hashes and nonces: an inline script
// or style element injected by the build would be refused here as it is there.
export const CONTENT_SECURITY_POLICY = [
  "default-src 'self' asset:",
  "script-src 'self' 'wasm-unsafe-eval'",
  "style-src 'unsafe-inline' 'self'",
  'connect-src ipc:',
  "img-src 'self' asset: blob: data:",
  "media-src 'self' blob: data:",
].join('; ');

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

/** Serves the built page on a loopback port, every unknown path answering with the page. */
export async function serveDist(root = resolve(__dirname, '..', 'dist')): Promise<StaticServer> {
  if (!existsSync(join(root, 'index.html'))) {
    throw new Error(`No built page in ${root}: run "npm run build" first`);
  }
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    let file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || statSync(file).isDirectory()) file = join(root, 'index.html');
    res.setHeader('Content-Type', MIME[extname(file)] ?? 'application/octet-stream');
    res.setHeader('Content-Security-Policy', CONTENT_SECURITY_POLICY);
    createReadStream(file).pipe(res);
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}
