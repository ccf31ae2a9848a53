// The set-up screen's live view: the camera's live images while the user sets up the sample.

import { Channel } from '../../channel';
import { button, el } from '../../dom';
import { LiveView, liveView } from '../../streams/liveView';
import { startWhiteLight, stopWhiteLight } from './common';

export interface LivePart {
  elements: HTMLElement[];
  open(): Promise<void>;
  /** Closes the view (a start needs the camera); resolves once it is closed. */
  close(): Promise<void>;
}

/** The live view: white light once its stream is open and the instrument idle; closed for a
 * start (or by the user) and opened again on demand. Leaving the screen closes it. */
export function livePart(channel: Channel, screen: HTMLElement): LivePart {
  const liveSlot = el('div', { id: 'live-slot' });
  let live: LiveView | null = null;
  let closing: Promise<void> = Promise.resolve();
  const closeButton = button('close-live', 'Close live view', () => void close());
  const openButton = button('open-live', 'Open live view', () => void open());
  openButton.hidden = true;
  const close = async () => {
    const view = live;
    if (view) {
      live = null;
      closeButton.hidden = true;
      openButton.hidden = false;
      closing = view.close();
    }
    await closing;
  };
  const open = async () => {
    await closing;
    if (live || !screen.isConnected) {
      return;
    }
    const view = liveView(
      channel,
      () => stopWhiteLight(channel),
      () => {
        startWhiteLight(channel, () => live === view).catch((error: Error) =>
          console.warn(`white light: ${error.message}`),
        );
      },
    );
    live = view;
    liveSlot.replaceChildren(view.element);
    closeButton.hidden = false;
    openButton.hidden = true;
  };
  window.addEventListener('hashchange', () => void close(), { once: true });
  return { elements: [liveSlot, closeButton, openButton], open, close };
}
