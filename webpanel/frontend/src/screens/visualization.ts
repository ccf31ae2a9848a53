// A stored acquisition: open a file, what it holds (metadata, pauses, calibration qualities,
// its images) and one location shown in the acquisition application.

import { call, Channel } from '../channel';
import { button, childOf, childValue, el, PropertyJson } from '../dom';

type ImageRow = [number, PropertyJson, number, string];

function row(label: string, value: string, id: string): HTMLElement {
  return el('tr', { id }, el('th', {}, label), el('td', {}, value));
}

function count(record: PropertyJson | undefined): number {
  return Array.isArray(record?.value) ? (record?.value as unknown[]).length : 0;
}

export function visualizationScreen(channel: Channel): HTMLElement {
  const storage = channel.objects.storage;
  const path = el('input', { id: 'open-path', type: 'text', size: '60' }) as HTMLInputElement;
  const message = el('p', { id: 'open-message' });
  const details = el('section', { id: 'file-details' });
  const screen = el('main', { id: 'visualization' }, el('h1', {}, 'Acquisition'));

  const show = async () => {
    const [file, reconstructed, lastCycle, duration, setup, metas, pauses, calibrations, images] = await Promise.all([
      call<string>(storage, 'filePath'),
      call<boolean>(storage, 'allDataReconstructed'),
      call<number>(storage, 'lastAcquisitionCycle'),
      call<number>(storage, 'totalAcquisitionDuration'),
      call<PropertyJson>(storage, 'setupMetadata'),
      call<Record<string, string>>(storage, 'publicMetas'),
      call<PropertyJson>(storage, 'pauseList'),
      call<PropertyJson>(storage, 'calibQualityMap'),
      call<ImageRow[]>(storage, 'allImages'),
    ]);
    // Seconds between two cycles: a cycle's time point in the viewer is cycle x period.
    const period = Number(childValue(childOf(setup, 'acquisition_settings'), 'measurement_period', 0));
    const list = el('ul', { id: 'image-list' });
    for (const [cycle, location, gridscan, content] of images) {
      const well = childOf(location, 'well');
      const x = Number(childValue(well, 'x', 0));
      const y = Number(childValue(well, 'y', 0));
      list.append(
        el(
          'li',
          {},
          `cycle ${cycle}, well (${x}, ${y}), position ${gridscan}, ${content}`,
          button(`viewer-${cycle}-${x}-${y}-${gridscan}-${content}`, 'Open in viewer', () => {
            void call<boolean>(storage, 'openVolFileInSarnik', x, y, Math.max(gridscan, 0), cycle * period * 1000).then(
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
        row('Last cycle', String(lastCycle), 'file-last-cycle'),
        row('Duration (ms)', String(duration), 'file-duration'),
        row('Acquired by', metas.sarnikVersion ?? '', 'file-version'),
        row('Acquired on', metas.acquisitionDate ?? '', 'file-date'),
        row('Microscope', metas.microscopeSerial ?? '', 'file-serial'),
        row('Pauses', String(count(pauses)), 'file-pauses'),
        row('Calibration qualities', String(count(calibrations)), 'file-calibrations'),
        row('Images', String(images.length), 'file-images'),
      ),
      list,
      button('close-viewer', 'Close viewer', () => void call<boolean>(storage, 'closeFileOpenInSarnik')),
    );
    screen.setAttribute('data-file', file);
  };

  const open = async (file: string) => {
    message.textContent = '';
    await call<boolean>(storage, 'closeFileOpenInSarnik');
    if (await call<boolean>(storage, 'hasOpenFile')) {
      await call(storage, 'closeFile');
    }
    await call<boolean>(storage, 'closeSegmentation');
    const answer = new Promise<[boolean, string]>((resolve) => {
      const handler = (success: boolean, text: string) => {
        storage.fileLoaded.disconnect(handler);
        resolve([success, text]);
      };
      storage.fileLoaded.connect(handler);
    });
    await call(storage, 'loadFile', file);
    const [success, text] = await answer;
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
      void call<string>(storage, 'getLoadFileName', 'Open an acquisition', 'loadSavedPath', 'Acquisitions (*.vol *.xvol)').then(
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
  );
  void (async () => {
    try {
      if (await call<boolean>(storage, 'hasOpenFile')) {
        await show();
      }
    } catch (error) {
      console.error(`visualization: ${(error as Error).message}`);
    }
    screen.setAttribute('data-loaded', 'true');
  })();
  return screen;
}
