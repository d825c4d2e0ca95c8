// Plugs the graphs into the VTube Studio connection: each authentication
// activates the graph processor with every stored instance, and the end of
// the connection deactivates it with the services that feed its triggers.
import { provideVtsDependents } from '../services/registry';
import { useGraphStore } from './graphStore';

provideVtsDependents({
  graph: {
    activateGraph: () => useGraphStore.getState().activateGraph(),
    deactivateGraph: () => useGraphStore.getState().deactivateGraph(),
  },
});
