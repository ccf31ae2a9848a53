// The fluorescence channels as the native side declares them (stored name, display name, colour,
// record row): asked for once, when the page starts, and read by every screen that names a channel.

import { FluoChannelEntry } from './bridges';
import { call, Channel } from './channel';

let table: Promise<FluoChannelEntry[]> | undefined;

/** The native side's channel table; the first call asks for it, every later one shares that answer. */
export function fluoChannels(channel: Channel): Promise<FluoChannelEntry[]> {
  table ??= call(channel.objects.backend_data_storehouse, 'fluoChannels');
  return table;
}
