// The live-acquisition screen's new images: a line for each image the run tells of (its cycle,
// location, tile and kind), each asked of "previews" when the page has that object, and the
// volumes of the run's file that no notification told.

import { FluoChannelEntry, PreviewsBridge, StorageBridge } from '../../bridges';
import { call } from '../../channel';
import { childValue, el, PropertyJson } from '../../dom';
import { RECORD_KEYS } from '../setupRecords';
import { wellName } from './progress';

/** The key of an image of the list: its cycle, location (well and number in it), tile and kind. */
function imageKey(cycle: number, location: PropertyJson, index: number, type: string): string {
  const number = childValue<number>(location, RECORD_KEYS.location.number, 0);
  return `${cycle}/${wellName(location)}/${number}/${index}/${type}`;
}

export interface ImagesPart {
  element: HTMLElement;
  add(cycle: number, location: PropertyJson, index: number, type: string): void;
  /** The volumes the offline reconstruction stored after the run. */
  listStoredVolumes(): Promise<void>;
  /** Before a run: an image of the run before may be listed again. */
  clear(): void;
}

/** channels: the native side's channel table; image notifications carry a channel's display
 * name, "previews" takes its stored name. */
export function imagesPart(
  previews: PreviewsBridge | undefined,
  storage: StorageBridge | undefined,
  channels: Promise<FluoChannelEntry[]>,
): ImagesPart {
  const imageList = el('ul', { id: 'live-images' });
  const listed = new Set<string>();
  const addImage = (cycle: number, location: PropertyJson, index: number, type: string) => {
    const key = imageKey(cycle, location, index, type);
    if (listed.has(key)) {
      return;
    }
    listed.add(key);
    const item = el(
      'li',
      { class: 'new-image', 'data-cycle': String(cycle), 'data-index': String(index), 'data-type': type },
      `${wellName(location)}${index >= 0 ? `, tile ${index + 1}` : ''} (cycle ${cycle + 1}): ${type}`,
    );
    imageList.prepend(item);
    if (previews) {
      const request =
        type === 'RI'
          ? call(previews, 'requestRiImage', cycle, location, index, 512)
          : channels.then(
              (table) => {
                const entry = table.find(({ display }) => display === type);
                return entry ? call(previews, 'requestFluoImage', cycle, location, index, entry.stored, 512) : null;
              },
              (error: Error) => {
                item.append(` (no preview: ${error.message})`);
                return null;
              },
            );
      void request.then((id) => {
        if (id !== null) {
          item.setAttribute('data-request', id);
        }
      });
    }
  };
  /** The volumes of the run's file that no notification told: those the offline reconstruction
   * stored after the run. */
  const listStoredVolumes = async () => {
    if (!storage) {
      return;
    }
    try {
      for (const [cycle, location, index, type] of await call(storage, 'allImages')) {
        if (type === 'RI') {
          addImage(cycle, location, index, type);
        }
      }
    } catch (error) {
      console.error(`live acquisition: ${(error as Error).message}`);
    }
  };
  return {
    element: el('section', { id: 'live-new-images' }, el('h2', {}, 'New images'), imageList),
    add: addImage,
    listStoredVolumes,
    clear: () => listed.clear(),
  };
}
