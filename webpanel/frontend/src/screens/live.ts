// The live-acquisition screen: follows the running acquisition through "acquisition_acquiring_state"
// (state, cycle and location, progress, calibration progress and the calibration and focus
// qualities, the microscope's error that failed the run or its calibration, every new image) and
// offers its controls: pause when possible, resume, stop at the end
// of the cycle, abort. New images are asked of "previews" when the page has that object.

import { call, Channel, follow } from '../channel';
import { button, childOf, childValue, el, PropertyJson } from '../dom';

export type LiveState = 'waiting' | 'acquiring' | 'paused' | 'finishing' | 'finished' | 'stopped' | 'error';

const STATE_TEXT: Record<LiveState, string> = {
  waiting: 'Waiting for the acquisition',
  acquiring: 'Acquiring',
  paused: 'Paused',
  finishing: 'Finishing',
  finished: 'Finished',
  stopped: 'Stopped',
  error: 'Error',
};

/** The stored channel names of the display names that image notifications carry. */
const STORED_CHANNEL: Record<string, string> = { DAPI: 'DAPI', FITC: 'GFP', TRITC: 'OFP', Cy5: 'RFP' };

/** "A1" for the well of a location (column letter from x, row number from y). */
export function wellName(location: PropertyJson | undefined): string {
  const well = childOf(location, 'well');
  const x = childValue<number>(well, 'x', -1);
  const y = childValue<number>(well, 'y', -1);
  if (x < 0 || y < 0) {
    return '';
  }
  return String.fromCharCode(65 + x) + String(y + 1);
}

export function liveAcquisitionScreen(channel: Channel): HTMLElement {
  const acquiring = channel.objects.acquisition_acquiring_state;
  const previews = channel.objects.previews;
  const stateText = el('span', { id: 'live-state' });
  const cycleText = el('span', { id: 'live-cycle' }, '-');
  const locationText = el('span', { id: 'live-location' }, '-');
  const elapsedText = el('span', { id: 'live-elapsed' }, '0 s');
  const progressBar = el('progress', { id: 'live-progress', max: '100', value: '0' });
  const progressText = el('span', { id: 'live-progress-text' });
  const calibrationBar = el('progress', { id: 'live-calibration-progress', max: '1', value: '0' });
  const calibrationList = el('ul', { id: 'live-calibration-qualities' });
  const focusList = el('ul', { id: 'live-focus-qualities' });
  const imageList = el('ul', { id: 'live-images' });
  const errorText = el('section', { id: 'live-error', role: 'alert', hidden: '' });
  const screen = el('main', { id: 'live-acquisition', 'data-state': 'waiting' });

  let cycles = 0;
  // From the acquisition's start to the state's exit: the live metrics exist.
  let started = false;
  const setState = (state: LiveState) => {
    screen.setAttribute('data-state', state);
    stateText.textContent = STATE_TEXT[state];
    const running = state === 'acquiring' || state === 'paused';
    for (const control of [pause, resume, stop, abort]) {
      control.disabled = !running;
    }
    pause.disabled = state !== 'acquiring';
    resume.disabled = state !== 'paused';
  };
  const setCycle = (cycle: number) => {
    cycleText.textContent = cycle < 0 ? '-' : cycles > 0 ? `${cycle + 1} of ${cycles}` : String(cycle + 1);
    screen.setAttribute('data-cycle', String(cycle));
  };
  const setLocation = (location: PropertyJson, gridscanIndex?: number) => {
    const name = wellName(location);
    locationText.textContent = gridscanIndex === undefined || gridscanIndex < 0 ? name : `${name}, tile ${gridscanIndex + 1}`;
  };
  const quality = (list: HTMLElement, kind: string) => (cycle: number, location: PropertyJson, text: string) => {
    list.append(
      el('li', { class: `${kind}-quality`, 'data-cycle': String(cycle), 'data-quality': text }, `${wellName(location)} (cycle ${cycle + 1}): ${text}`),
    );
  };

  const pause = button('live-pause', 'Pause', () => void call(acquiring, 'pauseWhenPossible'));
  const resume = button('live-resume', 'Resume', () => void call(acquiring, 'resume'));
  const stop = button('live-stop', 'Stop at the end of the cycle', () => void call(acquiring, 'stopWhenPossible'));
  const abort = button('live-abort', 'Abort', () => void call(acquiring, 'abort'));

  screen.append(
    el('h1', {}, 'Live acquisition'),
    el(
      'table',
      { id: 'live-summary' },
      el('tr', {}, el('th', {}, 'State'), el('td', {}, stateText)),
      el('tr', {}, el('th', {}, 'Cycle'), el('td', {}, cycleText)),
      el('tr', {}, el('th', {}, 'Location'), el('td', {}, locationText)),
      el('tr', {}, el('th', {}, 'Elapsed'), el('td', {}, elapsedText)),
    ),
    el('section', { id: 'live-progress-section' }, progressBar, progressText),
    errorText,
    el('section', { id: 'live-calibration' }, el('h2', {}, 'Calibration'), calibrationBar, calibrationList),
    el('section', { id: 'live-focus' }, el('h2', {}, 'Focus'), focusList),
    el('section', { id: 'live-controls' }, pause, resume, stop, abort),
    el('section', { id: 'live-new-images' }, el('h2', {}, 'New images'), imageList),
  );
  setState('waiting');
  if (!acquiring) {
    stateText.textContent = 'No acquisition available';
    return screen;
  }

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
  follow(screen, acquiring, 'acquisitionAcquiring', (settings: PropertyJson) => {
    cycles = childValue<number>(settings, 'measurement_number', 0);
    started = true;
    setCycle(-1);
    setState('acquiring');
    // The first cycle may have started before the page followed this acquisition.
    void call(acquiring, 'currentCycle').then((cycle) => {
      if (Number(screen.getAttribute('data-cycle') ?? '-1') < cycle) {
        setCycle(cycle);
      }
    });
  });
  follow(screen, acquiring, 'entered', () => setState('acquiring'));
  follow(screen, acquiring, 'paused', () => setState('paused'));
  follow(screen, acquiring, 'resumed', () => setState('acquiring'));
  follow(screen, acquiring, 'acquisitionFinishing', () => setState('finishing'));
  follow(screen, acquiring, 'acquisitionStoppedPrematurely', () => setState('stopped'));
  follow(screen, acquiring, 'acquisitionError', () => setState('error'));
  follow(screen, acquiring, 'exited', () => {
    started = false;
    const now = screen.getAttribute('data-state');
    if (now !== 'stopped' && now !== 'error') {
      setState('finished');
    }
  });
  follow(screen, acquiring, 'cycleStarted', (cycle: number) => setCycle(cycle));
  follow(screen, acquiring, 'movingToLocation', (location: PropertyJson) => setLocation(location));
  follow(screen, acquiring, 'movingToGridscanPos', (location: PropertyJson, index: number) => setLocation(location, index));
  follow(screen, acquiring, 'progress', (percent: number, title: string, message: string) => {
    progressBar.value = percent;
    progressText.textContent = [title, message].filter((text) => text).join(': ');
  });
  follow(screen, acquiring, 'calibrationProgress', (value: number, total: number) => {
    calibrationBar.max = Math.max(total, 1);
    calibrationBar.value = value;
  });
  follow(screen, acquiring, 'newAvailableCalibQuality', quality(calibrationList, 'calibration'));
  follow(screen, acquiring, 'newAvailableFocusQuality', quality(focusList, 'focus'));
  follow(screen, acquiring, 'newAvailableImage', (cycle: number, location: PropertyJson, index: number, type: string) => {
    const item = el(
      'li',
      { class: 'new-image', 'data-cycle': String(cycle), 'data-index': String(index), 'data-type': type },
      `${wellName(location)}${index >= 0 ? `, tile ${index + 1}` : ''} (cycle ${cycle + 1}): ${type}`,
    );
    imageList.prepend(item);
    if (previews) {
      const request =
        type === 'RI'
          ? call(previews, 'requestRiImage', cycle, location, index, 512)
          : type in STORED_CHANNEL
            ? call(previews, 'requestFluoImage', cycle, location, index, STORED_CHANNEL[type], 512)
            : null;
      void request?.then((id) => item.setAttribute('data-request', id));
    }
  });

  // Where the acquisition stands when the screen opens.
  void (async () => {
    if (!(await call(acquiring, 'isActive'))) {
      return;
    }
    const settings = await call(acquiring, 'acquisitionSettings');
    cycles = childValue<number>(settings, 'measurement_number', 0);
    setState((await call(acquiring, 'isPaused')) ? 'paused' : 'acquiring');
    if (await call(acquiring, 'isAcquiring')) {
      started = true;
      setCycle(await call(acquiring, 'currentCycle'));
      setLocation(await call(acquiring, 'getCurrentLocation'));
    }
  })();
  const clock = window.setInterval(() => {
    if (!screen.isConnected) {
      window.clearInterval(clock);
      return;
    }
    if (started) {
      void call(acquiring, 'timeSinceStart').then((seconds) => (elapsedText.textContent = `${seconds} s`));
    }
  }, 1000);
  return screen;
}
