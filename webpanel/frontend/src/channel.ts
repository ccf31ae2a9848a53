// The page's connection to the native side: Qt's web-channel client over a WebSocket whose
// address and access token the application injects before any page script runs.

/* eslint-disable @typescript-eslint/no-explicit-any */
export type ChannelObject = Record<string, any>;

export interface Channel {
  objects: Record<string, ChannelObject>;
}

declare global {
  interface Window {
    zv_channel_url?: string;
    zv_channel_token?: string;
    channel?: Channel;
    QWebChannel?: new (transport: WebSocket, ready: (channel: Channel) => void) => Channel;
  }
}

/** Calls a slot and resolves with its answer. */
export function call<T>(object: ChannelObject | undefined, slot: string, ...args: unknown[]): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    if (!object || typeof object[slot] !== 'function') {
      reject(new Error(`no slot ${slot}`));
      return;
    }
    object[slot](...args, (answer: T) => resolve(answer));
  });
}

/** Follows a signal of an object while element is in the document; the first emission after it
 * left disconnects the handler. */
export function follow(
  element: HTMLElement,
  object: ChannelObject,
  signal: string,
  handler: (...args: any[]) => void,
): void {
  const relay = (...args: unknown[]) => {
    if (!element.isConnected) {
      object[signal].disconnect(relay);
      return;
    }
    handler(...args);
  };
  object[signal].connect(relay);
}

/** Opens the channel; null (with the reason logged) when the address is missing. */
export function connectChannel(): Promise<Channel> | null {
  const url = window.zv_channel_url;
  if (!url) {
    console.error('window.zv_channel_url is not set: cannot setup QWebChannel.');
    return null;
  }
  const target = new URL(url);
  if (window.zv_channel_token) {
    target.searchParams.set('token', window.zv_channel_token);
  }
  return new Promise<Channel>((resolve, reject) => {
    const Client = window.QWebChannel;
    if (!Client) {
      reject(new Error('the web-channel client is not loaded'));
      return;
    }
    const socket = new WebSocket(target.toString());
    socket.addEventListener('error', () => reject(new Error('the web channel cannot be reached')));
    socket.addEventListener('open', () => {
      new Client(socket, (channel) => {
        window.channel = channel;
        resolve(channel);
      });
    });
  });
}
