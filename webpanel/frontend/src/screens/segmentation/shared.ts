// What the analysis screens share: they reach the engine through "kelvo_analytics_api", hand
// their choices on to the next screen, and show a failed request in their status line.
// Each long request connects to its answer signal, makes the call and takes the first answer,
// or gives up, saying so, after the longest that request takes.

import { AnalyticsBridge, SignalOf } from '../../bridges';
import { Channel, once } from '../../channel';
import { el, PropertyJson } from '../../dom';

/* eslint-disable @typescript-eslint/no-explicit-any */

/** What one screen hands the next one. */
export const analysis: {
  protocolNumber: number;
  parentResultId: number;
  clusters?: PropertyJson;
  parameterValues?: PropertyJson;
  totalImages: number;
  segmentationName: string;
} = { protocolNumber: -1, parentResultId: -1, totalImages: 0, segmentationName: '' };

/** The longest each request waits for its answer. */
export const LIMIT_MS = {
  protocolLoading: 5 * 60 * 1000,
  preparation: 60 * 60 * 1000,
  clusters: 60 * 60 * 1000,
  previews: 60 * 60 * 1000,
  segmentation: 12 * 3600 * 1000,
  deletion: 60 * 1000,
  plots: 10 * 60 * 1000,
};

/** The first emission of signal after the request has been made; rejects after limitMs, or
 * with the request's own failure. */
export async function answerOf(
  analytics: AnalyticsBridge,
  signal: SignalOf<AnalyticsBridge>,
  limitMs: number,
  request: () => Promise<unknown>,
): Promise<any[]> {
  const refused = new AbortController();
  const answer = once(analytics, signal, limitMs, { abort: refused.signal });
  try {
    await request();
  } catch (error) {
    refused.abort();
    answer.catch(() => undefined);
    throw error;
  }
  return answer;
}

export function api(channel: Channel): AnalyticsBridge {
  return channel.objects.kelvo_analytics_api;
}

/** Shows a failed request in status. */
export function failureIn(status: HTMLElement): (error: Error) => void {
  return (error) => {
    status.textContent = error.message;
  };
}

export function message(id: string): HTMLElement {
  return el('p', { id, role: 'status' });
}

/** The children of a list node. */
export function elements(node: PropertyJson | undefined): PropertyJson[] {
  return Array.isArray(node?.value) ? (node?.value as PropertyJson[]) : [];
}
