// A stored acquisition: open a file, what it holds (metadata, pauses, calibration qualities,
// its images), one location shown in the acquisition application, and its offline reconstruction
// through "offline_reconstruction" (whether frames are pending, start, progress, cancel, and the
// error of a job that ended without success).

import { call, Channel, follow, once } from '../channel';
import { button, childOf, childValue, cycleLabel, el, PropertyJson } from '../dom';
import { autoExtractPanel, exportButton } from './dataOps';
import { installDateText } from './segmentation/protocols';
import { RECORD_KEYS, wellLabel } from './setupRecords';

/** The longest the opening of a file takes. */
const FILE_LOADING_LIMIT_MS = 10 * 60 * 1000;

function row(label: string, value: string, id: string): HTMLElement {
  return el('tr', { id }, el('th', {}, label), el('td', {}, value));
}

/** 29266 ms -> "29.3 s", 4000000 -> "1 h 6 min 40 s". */
export function formatDuration(milliseconds: number): string {
  if (!Number.isFinite(milliseconds) || milliseconds < 0) {
    return '-';
  }
  if (milliseconds < 60000) {
    return `${(milliseconds / 1000).toFixed(1)} s`;
  }
  const seconds = Math.round(milliseconds / 1000);
  const parts = [];
  if (seconds >= 3600) {
    parts.push(`${Math.floor(seconds / 3600)} h`);
  }
  parts.push(`${Math.floor((seconds % 3600) / 60)} min`, `${seconds % 60} s`);
  return parts.join(' ');
}

/** "2.2.0.999999" -> "version 2.2.0 (development build)", "2.2.1.7" -> "version 2.2.1 (build 7)".
 * The file keeps the software's version, not which of the two applications acquired it. */
export function softwareName(version: string): string {
  const match = /^(\d+\.\d+\.\d+)\.(\d+)$/.exec(version.trim());
  if (!match) {
    return version;
  }
  return `version ${match[1]} (${match[2] === '999999' ? 'development build' : `build ${match[2]}`})`;
}

/** A value the file does not hold reads as the page's other missing values do. */
function known(value: string): string {
  return value.trim() === '' ? '-' : value;
}

/** A well's name and a comma after it; nothing for the place of a .vol acquired off any plate. */
function placeLabel(x: number, y: number): string {
  return x >= 0 && x < 26 && y >= 0 ? `${wellLabel(x, y)}, ` : '';
}

function count(record: PropertyJson | undefined): number {
  return Array.isArray(record?.value) ? (record?.value as unknown[]).length : 0;
}

/** A file the application asked the page to open, taken by the next acquisition screen. */
let requestedFile: string | undefined;

export function requestFileOpening(path: string): void {
  requestedFile = path;
}

export function offlineReconstructionPanel(channel: Channel): HTMLElement {
  const offline = channel.objects.offline_reconstruction;
  const status = el('span', { id: 'offline-status' });
  const bar = el('progress', { id: 'offline-progress', max: '100', value: '0' });
  const error = el('div', { id: 'offline-error', role: 'alert' });
  const panel = el('section', { id: 'offline-reconstruction', 'data-state': 'idle' });
  const setState = (state: 'idle' | 'pending' | 'running' | 'done', text: string) => {
    panel.setAttribute('data-state', state);
    status.textContent = text;
    start.disabled = state !== 'pending';
    cancel.disabled = state !== 'running';
    // Without a file there is no progress to show, not even an empty one.
    bar.hidden = state === 'idle';
  };
  const refresh = async () => {
    // Frames to reconstruct belong to an open file: with none there is nothing to say of them.
    if (!(await call(channel.objects.storage, 'hasOpenFile'))) {
      setState('idle', 'No acquisition is open');
      return;
    }
    if (await call(offline, 'isReconstructing')) {
      setState('running', 'Reconstructing');
    } else if (await call(offline, 'hasUnreconstructedFrames')) {
      setState('pending', 'Some frames are not reconstructed');
    } else {
      setState('done', 'Every frame is reconstructed');
    }
  };
  const start = button('offline-reconstruct', 'Reconstruct', () => {
    error.textContent = '';
    bar.value = 0;
    void call(offline, 'reconstruct').then((accepted) => {
      if (!accepted) {
        error.textContent = 'Internal error: the reconstruction could not be started.';
      }
    });
  });
  const cancel = button('offline-cancel', 'Cancel', () => void call(offline, 'cancel'));
  panel.append(el('h2', {}, 'Offline reconstruction'), status, bar, start, cancel, error);
  setState('idle', '');
  if (!offline) {
    status.textContent = 'Offline reconstruction is not available';
    start.disabled = true;
    return panel;
  }
  follow(panel, offline, 'started', () => setState('running', 'Reconstructing'));
  follow(panel, offline, 'progress', (percent: number) => (bar.value = percent));
  follow(panel, offline, 'error', (message: string) => (error.textContent = message));
  follow(panel, offline, 'finished', () => void refresh());
  void refresh();
  return panel;
}

export function visualizationScreen(channel: Channel): HTMLElement {
  const storage = channel.objects.storage;
  const path = el('input', { id: 'open-path', type: 'text', size: '60' }) as HTMLInputElement;
  const message = el('p', { id: 'open-message' });
  const details = el('section', { id: 'file-details' });
  const screen = el('main', { id: 'visualization' }, el('h1', {}, 'Acquisition'));

  const show = async () => {
    const [file, reconstructed, lastCycle, duration, setup, metas, pauses, calibrations, images] = await Promise.all([
      call(storage, 'filePath'),
      call(storage, 'allDataReconstructed'),
      call(storage, 'lastAcquisitionCycle'),
      call(storage, 'totalAcquisitionDuration'),
      call(storage, 'setupMetadata'),
      call(storage, 'publicMetas'),
      call(storage, 'pauseList'),
      call(storage, 'calibQualityMap'),
      call(storage, 'allImages'),
    ]);
    // Seconds between two cycles: a cycle's time point in the viewer is cycle x period.
    const period = Number(childValue(childOf(setup, RECORD_KEYS.setup.settings), RECORD_KEYS.settings.measurementPeriod, 0));
    const list = el('ul', { id: 'image-list' });
    // The locations shown, each once: what the export covers.
    const shown = new Map<string, PropertyJson>();
    for (const [, location] of images) {
      shown.set(JSON.stringify(location), location);
    }
    for (const [cycle, location, gridscan, content, frameTime] of images) {
      const well = childOf(location, RECORD_KEYS.location.well);
      const x = Number(childValue(well, RECORD_KEYS.well.x, 0));
      const y = Number(childValue(well, RECORD_KEYS.well.y, 0));
      list.append(
        el(
          'li',
          { class: 'image-entry' },
          el('span', { class: 'image-name' }, `Cycle ${cycleLabel(cycle)}, ${placeLabel(x, y)}${gridscan >= 0 ? `field ${gridscan + 1}, ` : ''}${content}`),
          button(`viewer-${cycle}-${x}-${y}-${gridscan}-${content}`, 'Open in viewer', () => {
            void call(storage, 'openVolFileInSarnik', x, y, Math.max(gridscan, 0), frameTime ?? cycle * period * 1000).then(
              (opened) => {
                message.textContent = opened ? '' : 'The viewer could not show this location.';
              },
            );
          }),
        ),
      );
    }
    details.replaceChildren(
      el(
        'table',
        {},
        row('File', file, 'file-path'),
        row('All data reconstructed', reconstructed ? 'yes' : 'no', 'file-reconstructed'),
        row('Last cycle', lastCycle >= 0 ? cycleLabel(lastCycle) : '-', 'file-last-cycle'),
        row('Duration', formatDuration(duration), 'file-duration'),
        row('Software', known(softwareName(metas.sarnikVersion ?? '')), 'file-version'),
        row('Acquired on', known(installDateText(metas.acquisitionDate ?? '')), 'file-date'),
        row('Microscope', known(metas.microscopeSerial ?? ''), 'file-serial'),
        row('Pauses', String(count(pauses)), 'file-pauses'),
        row('Calibration qualities', String(count(calibrations)), 'file-calibrations'),
        row('Images', String(images.length), 'file-images'),
      ),
      list,
      button('close-viewer', 'Close viewer', () => void call(storage, 'closeFileOpenInSarnik')),
      exportButton(channel, () => [...shown.values()], message),
      ...(file.toLowerCase().endsWith('.xvol') ? [autoExtractPanel(channel)] : []),
    );
    screen.setAttribute('data-file', file);
  };

  // What was shown belongs to the file being closed: none of it stays, whether the next opens or not.
  let offline = offlineReconstructionPanel(channel);
  const forget = () => {
    details.replaceChildren();
    screen.removeAttribute('data-file');
  };
  // The reconstruction panel asks again about the file now open, if any.
  const renewOffline = () => {
    const fresh = offlineReconstructionPanel(channel);
    offline.replaceWith(fresh);
    offline = fresh;
  };

  const open = async (file: string) => {
    message.textContent = '';
    forget();
    await call(storage, 'closeFileOpenInSarnik');
    if (await call(storage, 'hasOpenFile')) {
      await call(storage, 'closeFile');
    }
    await call(storage, 'closeSegmentation');
    const loaded = once(storage, 'fileLoaded', FILE_LOADING_LIMIT_MS);
    let success = false;
    let text = '';
    try {
      await call(storage, 'loadFile', file);
      [success, text] = await loaded;
    } catch (error) {
      loaded.catch(() => undefined);
      text = `The file ${file} cannot be opened: ${(error as Error).message}`;
    }
    renewOffline();
    if (!success) {
      message.textContent = text || `The file ${file} cannot be opened.`;
      return;
    }
    await show();
  };

  screen.append(
    el('label', {}, 'File ', path),
    button('open-file', 'Open', () => void open(path.value)),
    button('browse-file', 'Browse…', () => {
      void call(storage, 'getLoadFileName', 'Open an acquisition', 'loadSavedPath', 'Acquisitions (*.vol *.xvol)').then(
        (chosen) => {
          if (chosen) {
            path.value = chosen;
            void open(chosen);
          }
        },
      );
    }),
    message,
    details,
    offline,
  );
  void (async () => {
    try {
      const requested = requestedFile;
      requestedFile = undefined;
      if (requested) {
        path.value = requested;
        await open(requested);
      } else if (await call(storage, 'hasOpenFile')) {
        await show();
      }
    } catch (error) {
      console.error(`visualization: ${(error as Error).message}`);
    }
    screen.setAttribute('data-loaded', 'true');
  })();
  return screen;
}
