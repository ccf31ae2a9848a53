// The property records the set-up screen edits: a set-up taken as a template, its areas, plate and
// channels set from the screen's choices, and the small records it sends (well addresses, lists).

import { childOf, PropertyJson } from '../dom';

/** A deep copy of a record. */
export function copy<T>(record: T): T {
  return JSON.parse(JSON.stringify(record)) as T;
}

/** The child at the path of names, or undefined. */
export function at(record: PropertyJson | undefined, ...path: string[]): PropertyJson | undefined {
  let current = record;
  for (const name of path) {
    current = childOf(current, name);
  }
  return current;
}

/** Replaces the child named as record's name (or appends it) in group. */
export function replaceChild(group: PropertyJson | undefined, record: PropertyJson): void {
  if (!group || !Array.isArray(group.value)) {
    return;
  }
  const children = group.value as PropertyJson[];
  const index = children.findIndex((child) => child.name === record.name);
  if (index >= 0) {
    children[index] = record;
  } else {
    children.push(record);
  }
}

export function setValue(record: PropertyJson | undefined, value: unknown): void {
  if (record) {
    record.value = value;
  }
}

/** "A1" -> {x: 0, y: 0}: the letter is the column, the number the row. */
export function parseWell(name: string): { x: number; y: number } | null {
  const match = /^([A-Za-z])(\d{1,2})$/.exec(name.trim());
  if (!match) {
    return null;
  }
  return { x: match[1].toUpperCase().charCodeAt(0) - 65, y: Number(match[2]) - 1 };
}

export function wellLabel(x: number, y: number): string {
  return String.fromCharCode(65 + x) + String(y + 1);
}

export function wellAddress(x: number, y: number, name = 'well_address'): PropertyJson {
  return {
    displayname: '',
    name,
    type: 'group',
    value: [
      { displayname: 'X', min: 0, name: 'x', type: 'int', value: x },
      { displayname: 'Y', min: 0, name: 'y', type: 'int', value: y },
    ],
  } as PropertyJson;
}

/** A list of the wells' locations in the location-list form, each a copy of template (a location
 * record the native side gave) in that well. */
export function locationList(template: PropertyJson, wells: { x: number; y: number }[]): PropertyJson {
  return {
    displayname: '',
    name: 'locations',
    type: 'group',
    value: wells.map((well) => {
      const location = copy(template);
      replaceChild(location, wellAddress(well.x, well.y, 'well'));
      return location;
    }),
  } as PropertyJson;
}

export interface SetupChoices {
  plate: PropertyJson;
  from: { x: number; y: number };
  to: { x: number; y: number };
  gridscan: PropertyJson | undefined;
  cycles: number;
  periodSeconds: number;
  dapi: boolean;
  refractiveIndex: boolean;
}

/** The first area of a set-up, which the screen edits. */
export function firstArea(setup: PropertyJson | undefined): PropertyJson | undefined {
  const areas = at(setup, 'acquisition_settings', 'parametrized_areas');
  return Array.isArray(areas?.value) ? (areas?.value as PropertyJson[])[0] : undefined;
}

/** The template set-up with the screen's choices: one area over the wells, its grid scan, the
 * plate, refractive-index volumes or none, DAPI at every visit or none, the cycles and period,
 * autofocus when several wells. */
export function applyChoices(template: PropertyJson, choices: SetupChoices): PropertyJson {
  const setup = copy(template);
  const settings = at(setup, 'acquisition_settings');
  setValue(at(settings, 'measurement_number'), choices.cycles);
  setValue(at(settings, 'measurement_period'), choices.periodSeconds);
  const several = choices.from.x !== choices.to.x || choices.from.y !== choices.to.y;
  setValue(at(settings, 'do_autofocus'), several);
  replaceChild(settings, copy(choices.plate));
  const areas = at(settings, 'parametrized_areas');
  const first = Array.isArray(areas?.value) ? (areas?.value as PropertyJson[])[0] : undefined;
  if (areas && first) {
    const area = copy(first);
    replaceChild(area, wellAddress(Math.min(choices.from.x, choices.to.x), Math.min(choices.from.y, choices.to.y), 'corner_min'));
    replaceChild(area, wellAddress(Math.max(choices.from.x, choices.to.x), Math.max(choices.from.y, choices.to.y), 'corner_max'));
    if (choices.gridscan) {
      replaceChild(area, copy(choices.gridscan));
    }
    // A refractive-index volume at every visit unless the template takes them less often.
    const riFireEach = childOf(area, 'ri_fire_each');
    if (riFireEach) {
      riFireEach.value = choices.refractiveIndex ? Math.max(1, Number(riFireEach.value) || 0) : 0;
    }
    const fluo = childOf(area, 'fluo_parameter_list');
    if (fluo && Array.isArray(fluo.value) && !choices.dapi) {
      fluo.value = [];
    }
    areas.value = [area];
  }
  return setup;
}

/** The areas of a set-up, as the define-focus workflow takes them. */
export function areasOf(setup: PropertyJson): PropertyJson | undefined {
  return at(setup, 'acquisition_settings', 'parametrized_areas');
}
