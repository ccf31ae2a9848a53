// What the parts of the acquisition set-up screen share: the waits for the instrument's idle state
// and the stage, the white-light live mode's start and end, and their fields.

import { IdleStateBridge } from '../../bridges';
import { call, Channel, until } from '../../channel';
import { el } from '../../dom';

/** The longest the instrument takes to come back to idle. */
const IDLE_LIMIT_MS = 2 * 60 * 1000;
/** The longest the stage takes to allow a movement, or to end one. */
export const MOVEMENT_LIMIT_MS = 60 * 1000;

/** Ends the white-light live mode through the acquisition object, when the page has one. */
export async function stopWhiteLight(channel: Channel): Promise<void> {
  const acquisition = channel.objects.acquisition;
  if (acquisition && typeof acquisition.stopWhitelight === 'function') {
    await call(acquisition, 'stopWhitelight');
  }
}

/** Resolves once the instrument is idle, at once when it is, else after meanwhile has run. */
export function untilIdle(idle: IdleStateBridge | undefined, meanwhile: () => Promise<void> = async () => {}): Promise<void> {
  if (!idle) {
    return Promise.resolve();
  }
  return until(idle, 'entered', () => call(idle, 'isActive'), IDLE_LIMIT_MS, meanwhile);
}

/** Starts the white-light live mode once the instrument is idle, if the view still wants it. */
export async function startWhiteLight(channel: Channel, wanted: () => boolean): Promise<void> {
  const acquisition = channel.objects.acquisition;
  if (!acquisition || typeof acquisition.startWhitelight !== 'function') {
    return;
  }
  await untilIdle(channel.objects.acquisition_idle_state);
  if (wanted()) {
    await call(acquisition, 'startWhitelight');
  }
}

export function input(id: string, value: string, type = 'text'): HTMLInputElement {
  return el('input', { id, type, value });
}

export function labelled(text: string, field: HTMLElement): HTMLElement {
  return el('label', {}, text + ' ', field);
}
