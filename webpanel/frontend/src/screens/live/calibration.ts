// The live-acquisition screen's calibration and focus: the steps of the calibration before the
// first cycle, and the calibration and focus qualities of each visit as they come.

import { AcquiringStateBridge } from '../../bridges';
import { follow } from '../../channel';
import { el, PropertyJson } from '../../dom';
import { wellName } from './progress';

export interface CalibrationPart {
  sections: HTMLElement[];
  /** Follows the run's calibration and qualities while the screen is shown. */
  follow(acquiring: AcquiringStateBridge): void;
  /** Before a run: the calibration not started. */
  clear(): void;
}

export function calibrationPart(screen: HTMLElement): CalibrationPart {
  const calibrationBar = el('progress', { id: 'live-calibration-progress', max: '1', value: '0' });
  const calibrationText = el('span', { id: 'live-calibration-text' }, 'Not started');
  const calibrationList = el('ul', { id: 'live-calibration-qualities' });
  const focusList = el('ul', { id: 'live-focus-qualities' });
  const quality = (list: HTMLElement, kind: string) => (cycle: number, location: PropertyJson, text: string) => {
    list.append(
      el('li', { class: `${kind}-quality`, 'data-cycle': String(cycle), 'data-quality': text }, `${wellName(location)} (cycle ${cycle + 1}): ${text}`),
    );
  };
  return {
    sections: [
      el('section', { id: 'live-calibration' }, el('h2', {}, 'Calibration'), calibrationBar, calibrationText, calibrationList),
      el('section', { id: 'live-focus' }, el('h2', {}, 'Focus'), focusList),
    ],
    follow(acquiring) {
      follow(screen, acquiring, 'calibrationProgress', (value: number, total: number) => {
        calibrationBar.max = Math.max(total, 1);
        calibrationBar.value = value;
        calibrationText.textContent = value >= total ? `Done (${total} steps)` : `Step ${value} of ${total}`;
      });
      follow(screen, acquiring, 'newAvailableCalibQuality', quality(calibrationList, 'calibration'));
      follow(screen, acquiring, 'newAvailableFocusQuality', quality(focusList, 'focus'));
    },
    clear() {
      calibrationBar.max = 1;
      calibrationBar.value = 0;
      calibrationText.textContent = 'Not started';
    },
  };
}
