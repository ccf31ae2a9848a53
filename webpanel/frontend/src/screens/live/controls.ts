// The live-acquisition screen's controls: pause when possible (told at once as asked for, until
// the pause begins), resume, stop at the end of the cycle, abort.

import { AcquiringStateBridge } from '../../bridges';
import { call } from '../../channel';
import { button, el } from '../../dom';

export interface ControlsPart {
  element: HTMLElement;
  /** Enables what the run's state allows. */
  update(state: string, pauseAsked: boolean): void;
}

/** pauseAsked: the user asked for a pause (true) or withdrew the request (false). */
export function controlsPart(acquiring: AcquiringStateBridge | undefined, pauseAsked: (asked: boolean) => void): ControlsPart {
  const pause = button('live-pause', 'Pause', () => {
    // The pause begins at the end of the cycle: until then the request is told, and may be
    // withdrawn with Resume.
    pauseAsked(true);
    void call(acquiring, 'pauseWhenPossible');
  });
  const resume = button('live-resume', 'Resume', () => {
    pauseAsked(false);
    void call(acquiring, 'resume');
  });
  const stop = button('live-stop', 'Stop at the end of the cycle', () => void call(acquiring, 'stopWhenPossible'));
  const abort = button('live-abort', 'Abort', () => void call(acquiring, 'abort'));
  return {
    element: el('section', { id: 'live-controls' }, pause, resume, stop, abort),
    update(state, asked) {
      const running = state === 'acquiring' || state === 'paused';
      for (const control of [pause, resume, stop, abort]) {
        control.disabled = !running;
      }
      pause.disabled = state !== 'acquiring' || asked;
      resume.disabled = state !== 'paused' && !asked;
    },
  };
}
