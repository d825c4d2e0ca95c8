// Mounts the header and the graph bridge against the harness bridge and hands
// the test a handle on the client, the store and the bridge's records.
import { setBridge } from '../../src/platform/bridge';
import { commandAnswers, emitBackendEvent, harnessBridge, invocations, secretsSnapshot } from './harnessBridge';

setBridge(harnessBridge);

async function main() {
  const logs: Array<{ level: string; text: string }> = [];
  for (const level of ['log', 'warn', 'error', 'debug'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      logs.push({
        level,
        text: args
          .map((a) => (typeof a === 'string' ? a : a instanceof Error ? a.message : JSON.stringify(a)))
          .join(' '),
      });
      original(...args);
    };
  }

  const { i18n, initI18n } = await import('../../src/i18n');
  initI18n();
  const React = await import('react');
  const { createRoot } = await import('react-dom/client');
  const { I18nextProvider } = await import('react-i18next');
  const { vtsService } = await import('../../src/vts/VTSWebSocketService');
  await import('../../src/vts/register');
  const { useVtsConnectionStore } = await import('../../src/vts/connectionStore');
  const { VtsHeaderSection } = await import('../../src/vts/header/VtsHeaderSection');
  const { VtsGraphIntegration } = await import('../../src/graph/VtsGraphIntegration');
  const { useVtsConnected } = await import('../../src/app/services');
  const deps = await import('../../src/services/vtsDependents');

  function Harness() {
    const isConnected = useVtsConnected();
    return React.createElement(
      React.Fragment,
      null,
      React.createElement(VtsGraphIntegration, { isConnected }),
      React.createElement(VtsHeaderSection),
    );
  }

  Object.assign(window, {
    __h: { vtsService, useVtsConnectionStore, invocations, commandAnswers, emitBackendEvent, secretsSnapshot, logs, deps },
  });
  createRoot(document.getElementById('root')!).render(
    React.createElement(I18nextProvider, { i18n }, React.createElement(Harness)),
  );
  (window as unknown as { __ready: boolean }).__ready = true;
}

void main();
