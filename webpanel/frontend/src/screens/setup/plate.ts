// The set-up screen's plate: the plates of the catalogue.

import { PlateEntry, WellplateCatalogueBridge } from '../../bridges';
import { call } from '../../channel';
import { childValue, el, PropertyJson } from '../../dom';
import { RECORD_KEYS } from '../setupRecords';

export interface PlatePart {
  select: HTMLSelectElement;
  /** The plate chosen; undefined before the catalogue is known. */
  chosen(): PropertyJson | undefined;
  load(): Promise<void>;
}

/** The plates of the catalogue, by name. */
export function platePart(catalogue: WellplateCatalogueBridge | undefined): PlatePart {
  let plates: PlateEntry[] = [];
  const select = el('select', { id: 'setup-plate' });
  return {
    select,
    chosen: () => plates[Number(select.value)]?.wellplate,
    async load() {
      plates = catalogue ? await call(catalogue, 'list', false) : [];
      select.replaceChildren(
        ...plates.map((entry, index) =>
          el('option', { value: String(index) }, childValue<string>(entry.wellplate, RECORD_KEYS.plate.name, `plate ${index + 1}`)),
        ),
      );
    },
  };
}
