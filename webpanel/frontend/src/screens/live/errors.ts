// The live-acquisition screen's error: the microscope's own words when it failed the run or its
// calibration, cleared when a run starts.

import { AcquiringStateBridge } from '../../bridges';
import { follow } from '../../channel';
import { el } from '../../dom';

export interface ErrorPart {
  element: HTMLElement;
  follow(acquiring: AcquiringStateBridge): void;
}

export function errorPart(screen: HTMLElement): ErrorPart {
  const errorText = el('section', { id: 'live-error', role: 'alert', hidden: '' });
  return {
    element: errorText,
    follow(acquiring) {
      follow(screen, acquiring, 'entered', () => {
        errorText.replaceChildren();
        errorText.hidden = true;
      });
      // The microscope's own words: the problem, what to do, and why.
      follow(screen, acquiring, 'errorReported', (problem: string, userAction: string, explanation: string) => {
        errorText.append(
          el(
            'div',
            { class: 'live-error-report' },
            el('h2', { class: 'live-error-problem' }, problem),
            ...[userAction, explanation].filter((text) => text).map((text) => el('p', {}, text)),
          ),
        );
        errorText.hidden = false;
      });
    },
  };
}
