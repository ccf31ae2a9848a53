// The live-acquisition screen: follows the running acquisition through "acquisition_acquiring_state"
// from the state's entry: the calibration before the first cycle with its steps, state, cycle and
// the location the run is at, the time since the start, the run's progress in visits, the volume
// processing, the calibration and focus qualities, the microscope's error that failed the run or
// its calibration, every new image, and offers its controls. A run ends once the acquisition
// machine is idle again: the volumes the run left to the offline reconstruction are stored, and
// listed, by then: pause when possible (told at once as
// asked for, until the pause begins), resume, stop at the end of the cycle, abort. New images are
// asked of "previews" when the page has that object.

import { call, Channel, follow } from '../channel';
import { button, childOf, childValue, el, PropertyJson } from '../dom';
import { RECORD_KEYS } from './setupRecords';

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

/** The well address of the location an acquisition stands at before its first visit. */
const NO_WELL = 2147483647;

/** "A1" for the well of a location (column letter from x, row number from y). */
export function wellName(location: PropertyJson | undefined): string {
  const well = childOf(location, RECORD_KEYS.location.well);
  const x = childValue<number>(well, RECORD_KEYS.well.x, -1);
  const y = childValue<number>(well, RECORD_KEYS.well.y, -1);
  // The acquisition's stand-in location before its first visit lies in no well.
  if (x < 0 || y < 0 || x >= NO_WELL || y >= NO_WELL) {
    return '';
  }
  return String.fromCharCode(65 + x) + String(y + 1);
}

/** The key of an image of the list: its cycle, location (well and number in it), tile and kind. */
function imageKey(cycle: number, location: PropertyJson, index: number, type: string): string {
  const number = childValue<number>(location, RECORD_KEYS.location.number, 0);
  return `${cycle}/${wellName(location)}/${number}/${index}/${type}`;
}

export function liveAcquisitionScreen(channel: Channel): HTMLElement {
  const acquiring = channel.objects.acquisition_acquiring_state;
  const idle = channel.objects.acquisition_idle_state;
  const offline = channel.objects.offline_reconstruction;
  const storage = channel.objects.storage;
  const previews = channel.objects.previews;
  const stateText = el('span', { id: 'live-state' });
  const cycleText = el('span', { id: 'live-cycle' }, '-');
  const locationText = el('span', { id: 'live-location' }, '-');
  const elapsedText = el('span', { id: 'live-elapsed' }, '0 s');
  const progressBar = el('progress', { id: 'live-progress', max: '100', value: '0' });
  const progressText = el('span', { id: 'live-progress-text' });
  const processingText = el('span', { id: 'live-processing' });
  const calibrationBar = el('progress', { id: 'live-calibration-progress', max: '1', value: '0' });
  const calibrationText = el('span', { id: 'live-calibration-text' }, 'Not started');
  const calibrationList = el('ul', { id: 'live-calibration-qualities' });
  const focusList = el('ul', { id: 'live-focus-qualities' });
  const imageList = el('ul', { id: 'live-images' });
  const errorText = el('section', { id: 'live-error', role: 'alert', hidden: '' });
  const screen = el('main', { id: 'live-acquisition', 'data-state': 'waiting' });

  let cycles = 0;
  // The run's locations in the order of its visits; a cycle visits each once.
  let locations: PropertyJson[] = [];
  // From the state's entry to its exit: the live metrics exist (their clock starts with the move
  // to the first location, before the calibration).
  let active = false;
  // From the procedure's start (after the calibration) to the state's exit.
  let started = false;
  let pauseAsked = false;
  let visitsDone = 0;
  // From the acquiring state's exit at the end of a run to the machine's idle: the volumes left to
  // the offline reconstruction are being stored.
  let ending = false;
  // The last reading of the run's clock, and when it was read.
  let lastElapsed = { seconds: 0, at: 0 };
  const listed = new Set<string>();
  const setState = (state: LiveState) => {
    screen.setAttribute('data-state', state);
    const calibrating = state === 'acquiring' && active && !started;
    stateText.textContent =
      (calibrating ? 'Calibrating' : STATE_TEXT[state]) +
      (state === 'acquiring' && pauseAsked ? ' (pausing at the end of the cycle)' : '');
    const running = state === 'acquiring' || state === 'paused';
    for (const control of [pause, resume, stop, abort]) {
      control.disabled = !running;
    }
    pause.disabled = state !== 'acquiring' || pauseAsked;
    resume.disabled = state !== 'paused' && !pauseAsked;
  };
  const refreshState = () => setState((screen.getAttribute('data-state') ?? 'waiting') as LiveState);
  const visitsPlanned = () => (cycles > 0 ? cycles * Math.max(locations.length, 1) : 0);
  const setVisits = (done: number) => {
    visitsDone = Math.max(visitsDone, done);
    const planned = visitsPlanned();
    if (planned > 0) {
      const shown = Math.min(visitsDone, planned);
      progressBar.max = planned;
      progressBar.value = shown;
      progressText.textContent = `${shown} of ${planned} visits done`;
    } else {
      // Until stopped: no end to measure against.
      progressBar.removeAttribute('value');
      progressText.textContent = `${visitsDone} visits done`;
    }
    screen.setAttribute('data-visits', String(visitsDone));
  };
  const setCycle = (cycle: number) => {
    cycleText.textContent = cycle < 0 ? '-' : cycles > 0 ? `${cycle + 1} of ${cycles}` : String(cycle + 1);
    screen.setAttribute('data-cycle', String(cycle));
  };
  /** The run's settings: its cycles and the locations it visits. */
  const takeSettings = (settings: PropertyJson) => {
    cycles = childValue<number>(settings, RECORD_KEYS.settings.measurementNumber, 0);
    const list = childOf(settings, RECORD_KEYS.settings.locations);
    locations = Array.isArray(list?.value) ? (list?.value as PropertyJson[]) : [];
  };
  const clearRun = () => {
    visitsDone = 0;
    ending = false;
    listed.clear();
    pauseAsked = false;
    started = false;
    setCycle(-1);
    locationText.textContent = '-';
    elapsedText.textContent = '0 s';
    progressBar.max = 100;
    progressBar.value = 0;
    progressText.textContent = '';
    processingText.textContent = '';
    calibrationBar.max = 1;
    calibrationBar.value = 0;
    calibrationText.textContent = 'Not started';
  };
  const showElapsed = () =>
    void call(acquiring, 'timeSinceStart').then((seconds) => {
      if (active) {
        elapsedText.textContent = `${seconds} s`;
        lastElapsed = { seconds, at: Date.now() };
      }
    });
  // After the run's metrics are gone its clock goes on from their last reading.
  const showEndingElapsed = () => {
    elapsedText.textContent = `${Math.round(lastElapsed.seconds + (Date.now() - lastElapsed.at) / 1000)} s`;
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

  const pause = button('live-pause', 'Pause', () => {
    // The pause begins at the end of the cycle: until then the request is told, and may be
    // withdrawn with Resume.
    pauseAsked = true;
    refreshState();
    void call(acquiring, 'pauseWhenPossible');
  });
  const resume = button('live-resume', 'Resume', () => {
    pauseAsked = false;
    refreshState();
    void call(acquiring, 'resume');
  });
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
    el('section', { id: 'live-progress-section' }, progressBar, progressText, el('div', {}, processingText)),
    errorText,
    el('section', { id: 'live-calibration' }, el('h2', {}, 'Calibration'), calibrationBar, calibrationText, calibrationList),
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
    takeSettings(settings);
    started = true;
    setState('acquiring');
    // The first cycle and the move to the first location came before the page followed the
    // procedure.
    void call(acquiring, 'currentCycle').then((cycle) => {
      if (Number(screen.getAttribute('data-cycle') ?? '-1') < cycle) {
        setCycle(cycle);
      }
    });
    void call(acquiring, 'getCurrentLocation').then((location) => {
      if (wellName(location)) {
        setLocation(location);
      }
    });
  });
  follow(screen, acquiring, 'entered', () => {
    clearRun();
    active = true;
    setState('acquiring');
    // The run goes to its first location and calibrates there before its first cycle.
    void call(acquiring, 'acquisitionSettings').then((settings) => {
      if (!active || started) {
        return;
      }
      takeSettings(settings);
      setVisits(0);
      if (locations.length > 0) {
        setLocation(locations[0]);
      }
    });
    showElapsed();
  });
  follow(screen, acquiring, 'paused', () => {
    pauseAsked = false;
    setState('paused');
  });
  follow(screen, acquiring, 'resumed', () => {
    pauseAsked = false;
    setState('acquiring');
  });
  follow(screen, acquiring, 'acquisitionFinishing', () => {
    pauseAsked = false;
    setState('finishing');
  });
  follow(screen, acquiring, 'acquisitionStoppedPrematurely', () => setState('stopped'));
  follow(screen, acquiring, 'acquisitionError', () => setState('error'));
  follow(screen, acquiring, 'exited', () => {
    active = false;
    started = false;
    pauseAsked = false;
    if (!idle) {
      const now = screen.getAttribute('data-state');
      if (now !== 'stopped' && now !== 'error') {
        setState('finished');
      }
      return;
    }
    // The run is over once the machine is idle: the offline reconstruction of what the run left
    // may come first.
    ending = true;
    if (!lastElapsed.at) {
      lastElapsed = { seconds: 0, at: Date.now() };
    }
    const now = screen.getAttribute('data-state');
    if (now !== 'stopped' && now !== 'error') {
      setState('finishing');
    }
  });
  if (offline) {
    follow(screen, offline, 'progress', (percent: number) => {
      if (ending) {
        processingText.textContent = `Reconstructing the last volumes ${percent}%`;
      }
    });
  }
  if (idle) {
    follow(screen, idle, 'entered', () => {
      if (!ending) {
        return;
      }
      ending = false;
      void listStoredVolumes().finally(() => {
        showEndingElapsed();
        const now = screen.getAttribute('data-state');
        if (now !== 'stopped' && now !== 'error') {
          processingText.textContent = '';
          setState('finished');
        }
      });
    });
  }
  follow(screen, acquiring, 'cycleStarted', (cycle: number) => setCycle(cycle));
  follow(screen, acquiring, 'movingToLocation', (location: PropertyJson) => setLocation(location));
  follow(screen, acquiring, 'visitsDone', (visits: number) => setVisits(visits));
  follow(screen, acquiring, 'movingToGridscanPos', (location: PropertyJson, index: number) => setLocation(location, index));
  follow(screen, acquiring, 'progress', (percent: number, title: string, message: string) => {
    processingText.textContent = `${[title, message].filter((text) => text).join(': ')} ${percent}%`;
  });
  follow(screen, acquiring, 'calibrationProgress', (value: number, total: number) => {
    calibrationBar.max = Math.max(total, 1);
    calibrationBar.value = value;
    calibrationText.textContent = value >= total ? `Done (${total} steps)` : `Step ${value} of ${total}`;
  });
  follow(screen, acquiring, 'newAvailableCalibQuality', quality(calibrationList, 'calibration'));
  follow(screen, acquiring, 'newAvailableFocusQuality', quality(focusList, 'focus'));
  const addImage = (cycle: number, location: PropertyJson, index: number, type: string) => {
    const key = imageKey(cycle, location, index, type);
    if (listed.has(key)) {
      return;
    }
    listed.add(key);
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
  };
  follow(screen, acquiring, 'newAvailableImage', addImage);
  /** The volumes of the run's file that no notification told: those the offline reconstruction
   * stored after the run. */
  const listStoredVolumes = async () => {
    if (!storage) {
      return;
    }
    try {
      for (const [cycle, location, index, type] of await call(storage, 'allImages')) {
        if (type === 'RI') {
          addImage(cycle, location, index, type);
        }
      }
    } catch (error) {
      console.error(`live acquisition: ${(error as Error).message}`);
    }
  };

  // Where the acquisition stands when the screen opens.
  void (async () => {
    if (!(await call(acquiring, 'isActive'))) {
      return;
    }
    active = true;
    takeSettings(await call(acquiring, 'acquisitionSettings'));
    if (locations.length > 0) {
      setLocation(locations[0]);
    }
    started = await call(acquiring, 'isAcquiring');
    setState((await call(acquiring, 'isPaused')) ? 'paused' : 'acquiring');
    setVisits(await call(acquiring, 'visitsDoneSoFar'));
    if (started) {
      setCycle(await call(acquiring, 'currentCycle'));
      const location = await call(acquiring, 'getCurrentLocation');
      if (wellName(location)) {
        setLocation(location);
      }
    }
    showElapsed();
  })();
  const clock = window.setInterval(() => {
    if (!screen.isConnected) {
      window.clearInterval(clock);
      return;
    }
    if (active) {
      showElapsed();
    } else if (ending) {
      showEndingElapsed();
    }
  }, 1000);
  return screen;
}
