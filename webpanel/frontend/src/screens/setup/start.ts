// The set-up screen's start and abort of the acquisition, with the instrument's readiness.

import { AcquiringStateBridge, AcquisitionBridge, IdleStateBridge } from '../../bridges';
import { call, follow } from '../../channel';
import { button, childValue, el } from '../../dom';
import { navigate } from '../../router';
import { RECORD_KEYS } from '../setupRecords';
import { untilIdle } from './common';
import { AreaPart } from './area';
import { areaProblems } from './checks';
import { EstimatePart } from './estimate';
import { FocusPart } from './focus';
import { LivePart } from './live';

/** A refused start, with the way out when a location lacks its focus. */
export function startRefusalText(text: string): string {
  const refusal = "Couldn't start the acquisition: " + text;
  return text.startsWith('Missing focus at location') ? `${refusal}. Set it with Define focus, then start again.` : refusal;
}

/** Stops the live modes and resolves once the instrument is idle. */
async function ensureIdle(acquisition: AcquisitionBridge, idle: IdleStateBridge | undefined): Promise<void> {
  await untilIdle(idle, async () => {
    await call(acquisition, 'stopWhitelight');
    await call(acquisition, 'stopFluo');
  });
}

interface StartContext {
  screen: HTMLElement;
  acquisition: AcquisitionBridge;
  idle: IdleStateBridge | undefined;
  acquiring: AcquiringStateBridge | undefined;
  area: AreaPart;
  estimate: EstimatePart;
  live: LivePart;
  focus: FocusPart;
  message: HTMLElement;
}

/** The instrument's readiness, the start of the acquisition the screen describes and its abort. */
export function startSection({
  screen,
  acquisition,
  idle,
  acquiring,
  area,
  estimate,
  live,
  focus,
  message,
}: StartContext): HTMLElement {
  const ready = el('span', { id: 'setup-ready' }, '-');
  // What a refusal of the fields was for: it goes once the fields no longer call for it.
  let refusedFor: (() => boolean) | undefined;
  const refuse = (text: string, stillRefused: () => boolean) => {
    message.textContent = text;
    refusedFor = stillRefused;
  };
  const forgetMended = () => {
    if (refusedFor && !refusedFor()) {
      refusedFor = undefined;
      message.textContent = '';
    }
  };
  screen.addEventListener('input', forgetMended);
  screen.addEventListener('change', forgetMended);
  const start = async () => {
    refusedFor = undefined;
    const problems = areaProblems(area);
    if (problems.length > 0) {
      refuse(
        "Couldn't start the acquisition: " + problems.map((problem) => problem.text).join('; '),
        () => areaProblems(area).length > 0,
      );
      return;
    }
    // Grid scan as shown: the one of the fields per side now in the field.
    await estimate.refreshGrid();
    const setup = area.currentSetup();
    if (!setup) {
      message.textContent = "Couldn't start the acquisition: the set-up is not ready";
      return;
    }
    if (!area.savePath.value.trim()) {
      refuse("Couldn't start the acquisition: choose the file to save it to (Save to)", () => !area.savePath.value.trim());
      return;
    }
    message.textContent = '';
    await live.close();
    await ensureIdle(acquisition, idle);
    // The plate picked is the plate the acquisition runs on, focus defined or not.
    await focus.loadPlate(childValue<string>(area.choices().plate, RECORD_KEYS.plate.uuid, ''));
    // What only the native side knows goes into the set-up before it is sent (the locations visited
    // in free navigation in visiting order, the loaded plate, the overlap and the grid scans stepped
    // by the instrument): the set-up sent is the one that runs.
    const completed = await call(acquisition, 'completeSetup', setup);
    if (completed[0] === false) {
      message.textContent = startRefusalText(completed[1]);
      return;
    }
    const [started, text] = await call(acquisition, 'startAcquiring', completed[1]);
    if (started) {
      navigate('/zv/acquisition/live_acquisition');
    } else {
      message.textContent = startRefusalText(text);
    }
  };
  follow(screen, acquisition, 'readyStatusChanged', (isReady: boolean) => {
    ready.textContent = isReady ? 'Ready' : 'Waiting for the device';
  });
  void call(acquisition, 'isReady').then((isReady) => {
    ready.textContent = isReady ? 'Ready' : 'Waiting for the device';
  });
  // Abort has something to end only while an acquisition runs.
  const abort = button('setup-abort', 'Abort', () => void call(acquisition, 'abortAcquisition'));
  abort.disabled = true;
  if (acquiring) {
    follow(screen, acquiring, 'entered', () => (abort.disabled = false));
    follow(screen, acquiring, 'exited', () => (abort.disabled = true));
    void call(acquiring, 'isActive').then((active) => (abort.disabled = !active));
  }
  return el(
    'section',
    { id: 'setup-start' },
    el('h2', {}, 'Acquisition'),
    ready,
    el('br'),
    button('setup-start-acquisition', 'Start', () => {
      start().catch((error: Error) => {
        message.textContent = "Couldn't start the acquisition: " + error.message;
      });
    }),
    abort,
    message,
  );
}
