// The live camera view of the set-up screens: each image of "live_camera" shown as it arrives and
// acknowledged once shown, so that the native side sends the next.

import { call, Channel } from '../channel';
import { el } from '../dom';
import { openImageStream, pngDataUrl } from './imageStream';

export interface LiveView {
  element: HTMLElement;
  /** Stops the live mode, acknowledges once more (none stays pending) and stops the stream. */
  close(): Promise<void>;
}

/** stopLiveMode ends the white-light or fluorescence live mode that feeds the view; onStreaming
 * runs once the stream is open (where the screen starts the live mode). */
export function liveView(
  channel: Channel,
  stopLiveMode: () => Promise<void> = async () => {},
  onStreaming: () => void = () => {},
): LiveView {
  const camera = channel.objects.live_camera;
  const picture = el('img', { id: 'live-image', alt: 'Live camera image' });
  const element = el('div', { id: 'live-view', 'data-received': '0', 'data-streaming': 'false' }, picture);
  let received = 0;
  let socket: WebSocket | null = null;
  let closed = false;

  const show = (bytes: ArrayBuffer) => {
    picture.addEventListener(
      'load',
      () => {
        received += 1;
        element.setAttribute('data-received', String(received));
        void call(camera, 'imageReceived');
      },
      { once: true },
    );
    picture.src = pngDataUrl(new Uint8Array(bytes));
  };

  void openImageStream(camera, show).then((stream) => {
    if (!stream) {
      return;
    }
    if (closed) {
      stream.socket.close();
      void call(camera, 'stopStreaming');
      return;
    }
    socket = stream.socket;
    element.setAttribute('data-streaming', 'true');
    onStreaming();
  });

  return {
    element,
    async close() {
      closed = true;
      await stopLiveMode();
      await call(camera, 'imageReceived');
      await call(camera, 'stopStreaming');
      socket?.close();
      element.setAttribute('data-streaming', 'false');
    },
  };
}
