// A binary image stream of the native side ("live_camera", "previews"): started through the
// channel, opened on the port it answers with the run's access token, retried when the socket
// fails.

import { StreamBridge } from '../bridges';
import { call } from '../channel';

/** Attempts to start and open a stream before the page gives up. */
export const STREAM_ATTEMPTS = 4;

export interface ImageStream {
  socket: WebSocket;
  port: number;
}

function openSocket(port: number): WebSocket {
  const target = new URL(`ws://localhost:${port}/`);
  if (window.zv_channel_token) {
    target.searchParams.set('token', window.zv_channel_token);
  }
  const socket = new WebSocket(target.toString());
  socket.binaryType = 'arraybuffer';
  return socket;
}

/**
 * Starts the stream and opens its socket; onMessage receives each message. Null when the native
 * side already streams or no attempt succeeded.
 */
export async function openImageStream(
  stream: StreamBridge,
  onMessage: (bytes: ArrayBuffer) => void,
): Promise<ImageStream | null> {
  for (let attempt = 0; attempt < STREAM_ATTEMPTS; ++attempt) {
    const port = await call(stream, 'startStreaming');
    if (port === -1) {
      console.error('Server is already streaming');
      return null;
    }
    const socket = openSocket(port);
    const opened = await new Promise<boolean>((resolve) => {
      socket.addEventListener('open', () => resolve(true), { once: true });
      socket.addEventListener('error', () => resolve(false), { once: true });
    });
    if (opened) {
      socket.addEventListener('message', (event) => onMessage(event.data as ArrayBuffer));
      return { socket, port };
    }
    await call(stream, 'stopStreaming');
  }
  return null;
}

/** The bytes as a data URL of a PNG picture. */
export function pngDataUrl(bytes: Uint8Array): string {
  let text = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    text += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return 'data:image/png;base64,' + btoa(text);
}
