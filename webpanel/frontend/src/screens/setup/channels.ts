// The set-up screen's channels: refractive index and DAPI, the fluorescence live mode and shot.

import { AcquisitionBridge } from '../../bridges';
import { call, Channel } from '../../channel';
import { button, el, PropertyJson } from '../../dom';
import { areasOf, at, copy, setValue } from '../setupRecords';
import { input, labelled, stopWhiteLight } from './common';
import { AreaPart } from './area';

/** The refractive-index and DAPI channels of the area, and the fluorescence live mode and shot. */
export function channelSection(channel: Channel, acquisition: AcquisitionBridge, area: AreaPart): HTMLElement {
  const exposure = input('channel-exposure', '20', 'number');
  const fluoParameters = (): PropertyJson | undefined => {
    const setup = area.currentSetup();
    const areas = setup ? areasOf(setup) : undefined;
    const list = at(Array.isArray(areas?.value) ? (areas?.value as PropertyJson[])[0] : undefined, 'fluo_parameter_list');
    const first = Array.isArray(list?.value) ? copy((list?.value as PropertyJson[])[0]) : undefined;
    setValue(at(first, 'exposure'), Number(exposure.value) / 1000);
    return first;
  };
  let fluoOn = false;
  return el(
    'section',
    { id: 'setup-channels' },
    el('h2', {}, 'Channels'),
    labelled('Refractive index', area.refractiveIndex),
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
