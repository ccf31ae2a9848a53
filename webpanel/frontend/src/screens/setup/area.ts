// The set-up screen's area and acquisition settings: the set-up it starts from, the wells of the
// area with its grid scan, the cycles and period, the file to save to, the channels taken and the
// mounting medium of the refractive index.

import { MountingMediumsBridge, SetupStoreBridge, StorageBridge } from '../../bridges';
import { call } from '../../channel';
import { button, childValue, el, PropertyJson } from '../../dom';
import { applyChoices, at, firstArea, parseWell, RECORD_KEYS, setValue } from '../setupRecords';
import { input } from './common';
import { PlatePart } from './plate';

export interface AreaPart {
  plate: PlatePart;
  /** The set-up the screen starts from: a new one, or one the user kept. */
  templateSelect: HTMLSelectElement;
  fromWell: HTMLInputElement;
  toWell: HTMLInputElement;
  /** Fields per side: the grid scan that runs is square. */
  gridSide: HTMLInputElement;
  cycles: HTMLInputElement;
  period: HTMLInputElement;
  savePath: HTMLInputElement;
  /** Picks the file to save to in the system's file dialog. */
  browseSavePath: HTMLButtonElement;
  dapi: HTMLInputElement;
  refractiveIndex: HTMLInputElement;
  /** The sample's mounting medium, "1.3370: DMEM": the background of its volumes. */
  medium: HTMLSelectElement;
  gridscan: PropertyJson | undefined;
  /** The wells of the area and the plate. */
  choices(): { from: { x: number; y: number }; to: { x: number; y: number }; plate: PropertyJson | undefined };
  /** The set-up the screen describes; undefined before the template and the plates are known. */
  currentSetup(): PropertyJson | undefined;
  /** Lists the kept set-ups and takes the first (a new one when none is kept). */
  loadTemplates(): Promise<void>;
  /** The chosen set-up as the template: its save path, channels and medium shown. */
  useTemplate(): Promise<void>;
  /** Tells in the screen's message that a set-up could not be used (a child its records lack). */
  failed(error: Error): void;
}

/** How a medium is offered: its index to four places, then its name. */
export function mediumLabel(name: string, index: number): string {
  return `${index.toFixed(4)}: ${name}`;
}

export function areaPart(
  presets: SetupStoreBridge | undefined,
  storage: StorageBridge | undefined,
  plate: PlatePart,
  message: HTMLElement,
  media?: MountingMediumsBridge,
): AreaPart {
  let template: PropertyJson | undefined;
  let indices: Record<string, number> = {};
  const medium = el('select', { id: 'setup-medium' });
  // The choice is the user's for either application's next set-up.
  medium.addEventListener('change', () => void call(media, 'setLastChosenMountingMedium', medium.value).catch(() => false));
  /** Offers the registered media; chooses wanted when it is one of them, else the medium chosen
   * last, else the first. */
  const offerMedia = async (wanted: string) => {
    if (!media) {
      return;
    }
    indices = await call(media, 'registeredMountingMediums');
    const names = Object.keys(indices).sort();
    medium.replaceChildren(...names.map((name) => el('option', { value: name }, mediumLabel(name, indices[name]))));
    const last = await call(media, 'lastChosenMountingMedium');
    medium.value = names.includes(wanted) ? wanted : names.includes(last) ? last : (names[0] ?? '');
  };
  const dapi = el('input', { id: 'channel-dapi', type: 'checkbox' });
  dapi.checked = true;
  const area: AreaPart = {
    plate,
    templateSelect: el('select', { id: 'setup-template' }),
    fromWell: input('setup-from', 'A1'),
    toWell: input('setup-to', 'A1'),
    gridSide: input('setup-grid-side', '1', 'number'),
    cycles: input('setup-cycles', '2', 'number'),
    period: input('setup-period', '2', 'number'),
    savePath: input('setup-save-path', ''),
    browseSavePath: button('setup-browse-save-path', 'Browse…', () => {
      void call(storage, 'getSaveFileName', 'Save the acquisition to', 'acquisitionSavePath', 'Acquisitions (*.xvol)', area.savePath.value)
        .then((chosen) => {
          if (chosen) {
            area.savePath.value = chosen;
            area.savePath.dispatchEvent(new Event('change'));
          }
        })
        .catch((error: Error) => {
          message.textContent = `The file dialog could not be opened: ${error.message}`;
        });
    }),
    dapi,
    refractiveIndex: el('input', { id: 'channel-ri', type: 'checkbox' }),
    medium,
    gridscan: undefined,
    choices() {
      const from = parseWell(area.fromWell.value) ?? { x: 0, y: 0 };
      const to = parseWell(area.toWell.value) ?? from;
      return { from, to, plate: plate.chosen() };
    },
    currentSetup() {
      const { from, to, plate: chosen } = area.choices();
      if (!template || !chosen) {
        return undefined;
      }
      const setup = applyChoices(template, {
        plate: chosen,
        from,
        to,
        gridscan: area.gridscan,
        cycles: Number(area.cycles.value),
        periodSeconds: Number(area.period.value),
        dapi: area.dapi.checked,
        refractiveIndex: area.refractiveIndex.checked,
      });
      if (area.savePath.value) {
        setValue(at(setup, RECORD_KEYS.setup.settings, RECORD_KEYS.settings.savePath), area.savePath.value);
      }
      if (medium.value in indices) {
        setValue(at(setup, RECORD_KEYS.setup.settings, RECORD_KEYS.settings.mediumName), medium.value);
        setValue(at(setup, RECORD_KEYS.setup.settings, RECORD_KEYS.settings.mediumIndex), indices[medium.value]);
      }
      return setup;
    },
    async loadTemplates() {
      const stored = presets ? await call(presets, 'listAcquisitionSetupMetadatas') : [];
      area.templateSelect.replaceChildren(
        el('option', { value: '' }, 'New set-up'),
        ...stored.map((entry) => el('option', { value: entry.setupName }, entry.setupName)),
      );
      // A kept set-up first, as before; a user who has kept none starts from a new one.
      area.templateSelect.value = stored[0]?.setupName ?? '';
      await area.useTemplate();
    },
    async useTemplate() {
      const name = area.templateSelect.value;
      const chosen = !presets
        ? undefined
        : name
          ? await call(presets, 'loadAcquisitionSetupMetadata', name)
          : await call(presets, 'newAcquisitionSetupMetadata');
      template = chosen && Object.keys(chosen).length > 0 ? chosen : undefined;
      if (!template) {
        message.textContent = `The set-up ${name || 'New set-up'} cannot be read.`;
        return;
      }
      message.textContent = '';
      const stored = childValue<string>(at(template, RECORD_KEYS.setup.settings), RECORD_KEYS.settings.savePath, '');
      if (stored && stored !== 'nowhere') {
        area.savePath.value = stored;
      }
      // A kept set-up's own medium; a new one's default ("water") is no choice of the user's.
      const kept = name
        ? childValue<string>(at(template, RECORD_KEYS.setup.settings), RECORD_KEYS.settings.mediumName, '')
        : '';
      await offerMedia(kept);
      const first = firstArea(template);
      area.refractiveIndex.checked = childValue<number>(first, RECORD_KEYS.area.riFireEach, 0) > 0;
      const fluo = first ? at(first, RECORD_KEYS.area.fluoParameters) : undefined;
      area.dapi.checked = Array.isArray(fluo?.value) && (fluo?.value as unknown[]).length > 0;
    },
    failed(error: Error) {
      message.textContent = `The set-up cannot be used: ${error.message}`;
    },
  };
  return area;
}
