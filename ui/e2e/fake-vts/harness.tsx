// Mounts the header against the harness bridge and hands the test a handle on
// the client, the store and the bridge's records.
import { setBridge } from '../../src/platform/bridge';
import { commandAnswers, emitBackendEvent, harnessBridge, invocations, secretsSnapshot } from './harnessBridge';

setBridge(harnessBridge as never);

async function main() {
  const logs: Array<{ level: string; text: string }> = [];
  for (const level of ['log', 'warn', 'error', 'debug'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      logs.push({
        level,
        text: args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : JSON.stringify(a))).join(' '),
      });
      original(...args);
    };
  }

  const i18n = (await import('./harnessI18n')).default;
  await i18n;
  const React = await import('react');
  const { createRoot } = await import('react-dom/client');
  const { vtsService } = await import('../../src/vts/VTSWebSocketService');
  const { useVtsConnectionStore } = await import('../../src/vts/connectionStore');
  const { VtsHeaderSection } = await import('../../src/vts/header/VtsHeaderSection');
  const deps = await import('../../src/services/vtsDependents');

  Object.assign(window, {
    __h: { vtsService, useVtsConnectionStore, invocations, commandAnswers, emitBackendEvent, secretsSnapshot, logs, deps },
  });
  createRoot(document.getElementById('root')!).render(React.createElement(VtsHeaderSection));
  (window as any).__ready = true;
}

void main();
