// The page's connection to the native side: Qt's web-channel client over a WebSocket whose
// address and access token the application injects before any page script runs, and the ways
// the page uses a native object: call a slot, follow a signal, wait for its next emission or for a
// state it tells.

import { BridgeObjects, Signal, SignalOf, SlotAnswer, SlotOf } from './bridges';

export interface Channel {
  objects: BridgeObjects;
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
export function call<O, K extends SlotOf<O>>(
  object: O | undefined,
  slot: K,
  ...args: unknown[]
): Promise<SlotAnswer<O[K]>> {
  return new Promise((resolve, reject) => {
    const method = object?.[slot] as unknown;
    if (typeof method !== 'function') {
      reject(new Error(`no slot ${slot}`));
      return;
    }
    method(...args, (answer: SlotAnswer<O[K]>) => resolve(answer));
  });
}

/** Follows a signal of an object while element is in the document; the first emission after it
 * left disconnects the handler. */
export function follow<O, K extends SignalOf<O>>(
  element: HTMLElement,
  object: O,
  signal: K,
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  handler: (...args: any[]) => void,
): void {
  const source = object[signal] as Signal;
  const relay = (...args: unknown[]) => {
    if (!element.isConnected) {
      source.disconnect(relay);
      return;
    }
    handler(...args);
  };
  source.connect(relay);
}

export interface OnceOptions {
  /** Ends the wait (a rejection) when signalled: the request it waited for was refused. */
  abort?: AbortSignal;
}

/**
 * The arguments of the next emission of a signal. Rejects when limitMs pass first (an error that
 * names the signal and the time waited), when the wait is abandoned, or when the object has no
 * such signal; the handler is disconnected in every case. Connected at once: make the request
 * that the signal answers after the call.
 */
export function once<O, K extends SignalOf<O>>(
  object: O | undefined,
  signal: K,
  limitMs: number,
  { abort }: OnceOptions = {},
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
): Promise<any[]> {
  return new Promise((resolve, reject) => {
    const source = object?.[signal] as Signal | undefined;
    if (!source || typeof source.connect !== 'function') {
      reject(new Error(`no signal ${signal}`));
      return;
    }
    if (abort?.aborted) {
      reject(new Error(`the wait for ${signal} was abandoned`));
      return;
    }
    const end = () => {
      source.disconnect(handler);
      clearTimeout(timer);
      abort?.removeEventListener('abort', abandon);
    };
    const handler = (...args: unknown[]) => {
      end();
      resolve(args);
    };
    const abandon = () => {
      end();
      reject(new Error(`the wait for ${signal} was abandoned`));
    };
    const timer = setTimeout(() => {
      end();
      reject(new Error(`${signal} did not come within ${limitMs / 1000} s`));
    }, limitMs);
    abort?.addEventListener('abort', abandon, { once: true });
    source.connect(handler);
  });
}

/**
 * Resolves once holds() answers true: at once when it does, else at the signal that tells it,
 * after meanwhile has run. The signal's wait is armed before holds() is asked again: an emission
 * between the first answer and the wait would not reach the page, whose subscription the native
 * side learns only with the wait. Rejects as once does.
 */
export async function until<O, K extends SignalOf<O>>(
  object: O,
  signal: K,
  holds: () => Promise<boolean>,
  limitMs: number,
  meanwhile: () => Promise<void> = async () => {},
): Promise<void> {
  if (await holds()) {
    return;
  }
  const already = new AbortController();
  const told = once(object, signal, limitMs, { abort: already.signal });
  try {
    await meanwhile();
    if (!(await holds())) {
      await told;
    }
  } finally {
    already.abort();
    told.catch(() => undefined);
  }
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
