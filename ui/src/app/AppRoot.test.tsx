import { describe, expect, it, vi } from 'vitest';
import { setBridge } from '../platform/bridge';
import { FakeBridge } from '../platform/fakeBridge';
import { renderWithTexts } from '../test/render';
import { AppRoot, showsOwnTitleBar } from './AppRoot';
import { Lifecycle } from './Lifecycle';

describe('AppRoot', () => {
  it('starts the lifecycle once when mounted and cleans up only when unmounted', () => {
    setBridge(new FakeBridge());
    const lifecycle = new Lifecycle();
    const init = vi.spyOn(lifecycle, 'init').mockResolvedValue();
    const cleanup = vi.spyOn(lifecycle, 'cleanup').mockResolvedValue();
    const { unmount, container } = renderWithTexts(<AppRoot lifecycle={lifecycle} />);
    expect(init).toHaveBeenCalledOnce();
    expect(cleanup).not.toHaveBeenCalled();
    expect(container.querySelector('.body > .root')).not.toBeNull();
    unmount();
    expect(cleanup).toHaveBeenCalledOnce();
  });

  it.each([
    { platform: 'linux', own: false },
    { platform: 'macos', own: false },
    { platform: 'windows', own: true },
  ])('draws its own title bar on $platform: $own', ({ platform, own }) => {
    expect(showsOwnTitleBar(platform)).toBe(own);
  });
});
