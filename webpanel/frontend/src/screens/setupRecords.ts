// The property records the set-up screen edits: a set-up taken as a template, its areas, plate and
// channels set from the screen's choices, and the small records it sends (well addresses, lists).

import { childOf, PropertyJson } from '../dom';

/** The names of the children the page reads and edits, by the record that holds them: a set-up of
 * the set-up store, its acquisition settings, an area of their list, a fluorescence channel of an
 * area's list, a plate of the catalogue and its features, a location, a well address (a location's
 * well, an area's corners), the stage's position, the microscope's description, its capabilities
 * and a fluorescence filter configuration of their list; of the analyses: an analysis set-up, a
 * result of the list, a cluster, one of its representative images, a clustering's parameter values
 * and a voxel size. Every page file names the children it looks up through this table alone; the
 * window's and the analysis bridge's tests hold each name against a record of the native side. */
export const RECORD_KEYS = {
  setup: {
    settings: 'acquisition_settings',
    userNotes: 'user_notes',
  },
  settings: {
    areas: 'parametrized_areas',
    measurementNumber: 'measurement_number',
    measurementPeriod: 'measurement_period',
    doAutofocus: 'do_autofocus',
    savePath: 'save_path',
    locations: 'locations',
    mediumName: 'mounting_medium_name',
    mediumIndex: 'mounting_medium_ri',
  },
  area: {
    cornerMin: 'corner_min',
    cornerMax: 'corner_max',
    gridscan: 'gridscan',
    riFireEach: 'ri_fire_each',
    fluoParameters: 'fluo_parameter_list',
  },
  fluo: {
    exposure: 'exposure',
  },
  plate: {
    name: 'name',
    rows: 'rows',
    columns: 'columns',
    uuid: 'uuid',
    userSelectable: 'user_selectable',
  },
  plateFeatures: {
    maxGridscan: 'max_gridscan',
  },
  location: {
    well: 'well',
    number: 'numberWithinWell',
  },
  well: {
    x: 'x',
    y: 'y',
  },
  position: {
    depth: 'depth',
  },
  description: {
    model: 'model',
    serial: 'serial',
    firmware: 'firmware_version',
    electronics: 'electronics_revision',
  },
  capabilities: {
    model: 'model',
    compatible: 'is_device_compatible',
    microscope: 'has_morvane_connected',
    fluo: 'has_fluo_module_connected',
    stage: 'has_motorised_stage_connected',
    fluoConfigurations: 'available_fluo_filter',
    selectedFluoConfiguration: 'selected_fluo_filter_configuration',
  },
  fluoConfiguration: {
    name: 'config_name',
  },
  segmentationSetup: {
    locations: 'locations',
  },
  result: {
    id: 'result_id',
    name: 'name',
    protocol: 'protocol_name',
    timestamp: 'timestamp',
  },
  cluster: {
    id: 'id',
    representatives: 'representativeImages',
    images: 'nbOfImages',
  },
  representative: {
    image: 'image',
  },
  parameterValues: {
    values: 'values',
  },
  voxelSize: {
    width: 'width',
    height: 'height',
  },
} as const;

const { setup: SETUP, settings: SETTINGS, area: AREA, location: LOCATION, well: WELL } = RECORD_KEYS;

/** A deep copy of a record. */
export function copy<T>(record: T): T {
  return JSON.parse(JSON.stringify(record)) as T;
}

/** The child at the path of names; throws when one is missing, naming it and the record that
 * lacks it. */
export function at(record: PropertyJson | undefined, ...path: string[]): PropertyJson {
  if (!record) {
    throw new Error(`no record to take ${path.join('/')} from`);
  }
  let current = record;
  for (const name of path) {
    const child = childOf(current, name);
    if (!child) {
      throw new Error(`${current.name ?? 'the record'} has no ${name}`);
    }
    current = child;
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

/** Sets the value of a record that at() found; throws without one. */
export function setValue(record: PropertyJson | undefined, value: unknown): void {
  if (!record) {
    throw new Error('no record to set');
  }
  record.value = value;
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
      { displayname: 'X', min: 0, name: WELL.x, type: 'int', value: x },
      { displayname: 'Y', min: 0, name: WELL.y, type: 'int', value: y },
    ],
  } as PropertyJson;
}

/** A list of the wells' locations in the location-list form, each a copy of template (a location
 * record the native side gave) in that well. */
export function locationList(template: PropertyJson, wells: { x: number; y: number }[]): PropertyJson {
  return {
    displayname: '',
    name: SETTINGS.locations,
    type: 'group',
    value: wells.map((well) => {
      const location = copy(template);
      replaceChild(location, wellAddress(well.x, well.y, LOCATION.well));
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

/** The first area of a set-up, which the screen edits; undefined when its list is empty. */
export function firstArea(setup: PropertyJson | undefined): PropertyJson | undefined {
  const areas = at(setup, SETUP.settings, SETTINGS.areas);
  return Array.isArray(areas.value) ? (areas.value as PropertyJson[])[0] : undefined;
}

/** The template set-up with the screen's choices: one area over the wells, its grid scan, the
 * plate, refractive-index volumes or none, DAPI at every visit or none, the cycles and period,
 * autofocus when several wells. */
export function applyChoices(template: PropertyJson, choices: SetupChoices): PropertyJson {
  const setup = copy(template);
  const settings = at(setup, SETUP.settings);
  setValue(at(settings, SETTINGS.measurementNumber), choices.cycles);
  setValue(at(settings, SETTINGS.measurementPeriod), choices.periodSeconds);
  const several = choices.from.x !== choices.to.x || choices.from.y !== choices.to.y;
  setValue(at(settings, SETTINGS.doAutofocus), several);
  replaceChild(settings, copy(choices.plate));
  const areas = at(settings, SETTINGS.areas);
  const first = Array.isArray(areas.value) ? (areas.value as PropertyJson[])[0] : undefined;
  if (first) {
    const area = copy(first);
    // In place of the area's own corners, which an area of another form would lack.
    at(area, AREA.cornerMin);
    at(area, AREA.cornerMax);
    replaceChild(area, wellAddress(Math.min(choices.from.x, choices.to.x), Math.min(choices.from.y, choices.to.y), AREA.cornerMin));
    replaceChild(area, wellAddress(Math.max(choices.from.x, choices.to.x), Math.max(choices.from.y, choices.to.y), AREA.cornerMax));
    if (choices.gridscan) {
      replaceChild(area, copy(choices.gridscan));
    }
    // A refractive-index volume at every visit unless the template takes them less often.
    const riFireEach = at(area, AREA.riFireEach);
    riFireEach.value = choices.refractiveIndex ? Math.max(1, Number(riFireEach.value) || 0) : 0;
    const fluo = at(area, AREA.fluoParameters);
    if (Array.isArray(fluo.value) && !choices.dapi) {
      fluo.value = [];
    }
    areas.value = [area];
  }
  return setup;
}

/** The areas of a set-up, as the define-focus workflow takes them. */
export function areasOf(setup: PropertyJson): PropertyJson {
  return at(setup, SETUP.settings, SETTINGS.areas);
}
