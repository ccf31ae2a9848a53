// The live-acquisition screen's clock: the time since the run's start, read from the run's live
// metrics each second while they exist, and counted on from their last reading while the run
// ends.

import { AcquiringStateBridge } from '../../bridges';
import { call } from '../../channel';
import { el } from '../../dom';

export interface ClockPart {
  element: HTMLElement;
  /** Reads the run's clock; shown while running() still holds. */
  show(): void;
  /** Counts on from the last reading. */
  showEnding(): void;
  /** The run's metrics are gone: a run never read counts from now. */
  metricsGone(): void;
  clear(): void;
  /** Shows the time each second while the screen is in the document. */
  tick(screen: HTMLElement, ending: () => boolean): void;
}

export function clockPart(acquiring: AcquiringStateBridge | undefined, running: () => boolean): ClockPart {
  const elapsedText = el('span', { id: 'live-elapsed' }, '0 s');
  // The last reading of the run's clock, and when it was read.
  let lastElapsed = { seconds: 0, at: 0 };
  const showElapsed = () =>
    void call(acquiring, 'timeSinceStart').then((seconds) => {
      if (running()) {
        elapsedText.textContent = `${seconds} s`;
        lastElapsed = { seconds, at: Date.now() };
      }
    });
  // After the run's metrics are gone its clock goes on from their last reading.
  const showEndingElapsed = () => {
    elapsedText.textContent = `${Math.round(lastElapsed.seconds + (Date.now() - lastElapsed.at) / 1000)} s`;
  };
  return {
    element: elapsedText,
    show: showElapsed,
    showEnding: showEndingElapsed,
    metricsGone() {
      if (!lastElapsed.at) {
        lastElapsed = { seconds: 0, at: Date.now() };
      }
    },
    clear() {
      elapsedText.textContent = '0 s';
    },
    tick(screen, ending) {
      const clock = window.setInterval(() => {
        if (!screen.isConnected) {
          window.clearInterval(clock);
          return;
        }
        if (running()) {
          showElapsed();
        } else if (ending()) {
          showEndingElapsed();
        }
      }, 1000);
    },
  };
}
