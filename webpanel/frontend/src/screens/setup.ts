// The acquisition set-up screen: the camera's live images while the user sets up the sample.

import { call, Channel } from '../channel';
import { button, el } from '../dom';
import { liveView } from '../streams/liveView';

/** Ends the white-light live mode through the acquisition object, when the page has one. */
async function stopWhiteLight(channel: Channel): Promise<void> {
  const acquisition = channel.objects.acquisition;
  if (acquisition && typeof acquisition.stopWhitelight === 'function') {
    await call(acquisition, 'stopWhitelight');
  }
}

export function setupScreen(channel: Channel): HTMLElement {
  const live = liveView(channel, () => stopWhiteLight(channel));
  let closing: Promise<void> | null = null;
  const close = () => {
    closing ??= live.close();
    return closing;
  };
  // Leaving the screen closes the view.
  window.addEventListener('hashchange', () => void close(), { once: true });
  return el(
    'main',
    { id: 'setup', 'data-route': '/zv/acquisition/new_setup' },
    el('h1', {}, 'New set-up'),
    live.element,
    button('close-live', 'Close live view', () => void close()),
  );
}
