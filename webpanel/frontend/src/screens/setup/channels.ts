// The set-up screen's channels: refractive index and DAPI, the fluorescence live mode and shot.

import { AcquisitionBridge } from '../../bridges';
import { call, Channel } from '../../channel';
import { button, el, PropertyJson } from '../../dom';
import { areasOf, at, copy, RECORD_KEYS, setValue } from '../setupRecords';
import { input, labelled, stopWhiteLight } from './common';
import { AreaPart } from './area';

/** The refractive-index and DAPI channels of the area, and the fluorescence live mode and shot. */
export function channelSection(channel: Channel, acquisition: AcquisitionBridge, area: AreaPart): HTMLElement {
  const exposure = input('channel-exposure', '20', 'number');
  // The first channel of the area's list at the exposure of the field.
  const fluoParametersOf = (setup: PropertyJson | undefined): PropertyJson | undefined => {
    const areas = setup ? areasOf(setup) : undefined;
    const firstArea = Array.isArray(areas?.value) ? (areas?.value as PropertyJson[])[0] : undefined;
    const list = firstArea ? at(firstArea, RECORD_KEYS.area.fluoParameters) : undefined;
    const first = Array.isArray(list?.value) ? copy((list?.value as PropertyJson[])[0]) : undefined;
    if (first) {
      setValue(at(first, RECORD_KEYS.fluo.exposure), Number(exposure.value) / 1000);
    }
    return first;
  };
  const fluoParameters = (): PropertyJson | undefined => {
    try {
      return fluoParametersOf(area.currentSetup());
    } catch (error) {
      area.failed(error as Error);
      return undefined;
    }
  };
  let fluoOn = false;
  return el(
    'section',
    { id: 'setup-channels' },
    el('h2', {}, 'Channels'),
    labelled('Refractive index', area.refractiveIndex),
    labelled('Mounting medium', area.medium),
    labelled('DAPI', area.dapi),
    labelled('Exposure (ms)', exposure),
    button('channel-live', 'Fluorescence live', () => {
      const parameters = fluoParameters();
      if (fluoOn) {
        fluoOn = false;
        void call(acquisition, 'stopFluo');
      } else if (parameters) {
        fluoOn = true;
        void stopWhiteLight(channel).then(() => call(acquisition, 'startFluo', parameters));
      }
    }),
    button('channel-shot', 'Shot', () => {
      const parameters = fluoParameters();
      if (parameters) {
        void call(acquisition, 'fluoShot', parameters);
      }
    }),
  );
}
