// The live-acquisition screen: follows the running acquisition through "acquisition_acquiring_state"
// from the state's entry: the calibration before the first cycle with its steps, state, cycle and
// the location the run is at, the time since the start, the run's progress in visits, the volume
// processing, the calibration and focus qualities, the microscope's error that failed the run or
// its calibration, every new image, and offers its controls. A run ends once the acquisition
// machine is idle again: the volumes the run left to the offline reconstruction are stored, and
// listed, by then. Its parts: where the run is (progress.ts), the calibration and focus
// (calibration.ts), the error (errors.ts), the controls (controls.ts), the new images (images.ts).

import { call, Channel, follow } from '../../channel';
import { el, PropertyJson } from '../../dom';
import { fluoChannels } from '../../fluoChannels';
import { calibrationPart } from './calibration';
import { clockPart } from './clock';
import { controlsPart } from './controls';
import { errorPart } from './errors';
import { imagesPart } from './images';
import { progressPart, wellName } from './progress';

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

export function liveAcquisitionScreen(channel: Channel): HTMLElement {
  const acquiring = channel.objects.acquisition_acquiring_state;
  const idle = channel.objects.acquisition_idle_state;
  const offline = channel.objects.offline_reconstruction;
  const stateText = el('span', { id: 'live-state' });
  const processingText = el('span', { id: 'live-processing' });
  const screen = el('main', { id: 'live-acquisition', 'data-state': 'waiting' });
  const progress = progressPart(screen);
  const calibration = calibrationPart(screen);
  const error = errorPart(screen);
  const clock = clockPart(acquiring, () => active);
  const images = imagesPart(channel.objects.previews, channel.objects.storage, fluoChannels(channel));
  const controls = controlsPart(acquiring, (asked) => {
    pauseAsked = asked;
    refreshState();
  });

  // From the state's entry to its exit: the live metrics exist (their clock starts with the move
  // to the first location, before the calibration).
  let active = false;
  // From the procedure's start (after the calibration) to the state's exit.
  let started = false;
  let pauseAsked = false;
  // From the acquiring state's exit at the end of a run to the machine's idle: the volumes left to
  // the offline reconstruction are being stored.
  let ending = false;
  const setState = (state: LiveState) => {
    screen.setAttribute('data-state', state);
    const calibrating = state === 'acquiring' && active && !started;
    stateText.textContent =
      (calibrating ? 'Calibrating' : STATE_TEXT[state]) +
      (state === 'acquiring' && pauseAsked ? ' (pausing at the end of the cycle)' : '');
    controls.update(state, pauseAsked);
  };
  const refreshState = () => setState((screen.getAttribute('data-state') ?? 'waiting') as LiveState);
  const { setVisits, setCycle, takeSettings, setLocation } = progress;
  const clearRun = () => {
    progress.clear();
    ending = false;
    images.clear();
    pauseAsked = false;
    started = false;
    clock.clear();
    processingText.textContent = '';
    calibration.clear();
  };

  screen.append(
    el('h1', {}, 'Live acquisition'),
    el(
      'table',
      { id: 'live-summary' },
      el('tr', {}, el('th', {}, 'State'), el('td', {}, stateText)),
      el('tr', {}, el('th', {}, 'Cycle'), el('td', {}, progress.cycleText)),
      el('tr', {}, el('th', {}, 'Location'), el('td', {}, progress.locationText)),
      el('tr', {}, el('th', {}, 'Elapsed'), el('td', {}, clock.element)),
    ),
    el('section', { id: 'live-progress-section' }, progress.progressBar, progress.progressText, el('div', {}, processingText)),
    error.element,
    ...calibration.sections,
    controls.element,
    images.element,
  );
  setState('waiting');
  if (!acquiring) {
    stateText.textContent = 'No acquisition available';
    return screen;
  }

  error.follow(acquiring);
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
      const locations = progress.locations();
      if (locations.length > 0) {
        setLocation(locations[0]);
      }
    });
    clock.show();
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
    clock.metricsGone();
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
      void images.listStoredVolumes().finally(() => {
        clock.showEnding();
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
  calibration.follow(acquiring);
  follow(screen, acquiring, 'newAvailableImage', images.add);

  // Where the acquisition stands when the screen opens.
  void (async () => {
    if (!(await call(acquiring, 'isActive'))) {
      return;
    }
    active = true;
    takeSettings(await call(acquiring, 'acquisitionSettings'));
    const locations = progress.locations();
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
    clock.show();
  })();
  clock.tick(screen, () => ending);
  return screen;
}
