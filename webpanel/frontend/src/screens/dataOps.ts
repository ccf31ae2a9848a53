// Data operations of an open file through "data_ops_api" and "export_core": the extraction of
// the open acquisition ("Auto Extract") or of one analysis result, phase by phase with progress and
// cancellation; the projections an .xvol needs before it is segmented; the export wizard for the
// locations shown.

import { DataOpsBridge } from '../bridges';
import { call, Channel, follow, once } from '../channel';
import { button, el, PropertyJson } from '../dom';

/** The longest the projections of an acquisition take to compute. */
const PROJECTIONS_LIMIT_MS = 4 * 3600 * 1000;

/** A panel that runs one extraction at a time: "Extracting", phase n of N, the phase's progress
 * and "Cancel extraction"; its outcome stays shown until the next start. */
function extractionPanel(
  dataOps: DataOpsBridge | undefined,
  id: string,
  label: string,
  start: () => Promise<boolean>,
): HTMLElement {
  const status = el('span', { id: `${id}-status`, role: 'status' });
  const phase = el('span', { id: `${id}-phase` });
  const bar = el('progress', { id: `${id}-progress`, max: '100', value: '0' });
  const panel = el('section', { id, class: 'extraction', 'data-state': 'idle', 'data-phases': '0' });
  let phases = 0;
  const setState = (state: 'idle' | 'running' | 'done' | 'failed', text: string) => {
    panel.setAttribute('data-state', state);
    status.textContent = text;
    run.disabled = state === 'running';
    cancel.hidden = state !== 'running';
  };
  const run = button(`${id}-start`, label, () => {
    phases = 0;
    panel.setAttribute('data-phases', '0');
    phase.textContent = '';
    bar.value = 0;
    setState('running', 'Extracting');
    void start().then((started) => {
      if (!started) {
        setState('failed', 'The extraction could not be started.');
      }
    });
  });
  const cancel = button(`${id}-cancel`, 'Cancel extraction', () => void call(dataOps, 'cancelExtract'));
  panel.append(run, status, phase, bar, cancel);
  setState('idle', '');
  if (!dataOps) {
    run.disabled = true;
    return panel;
  }
  follow(panel, dataOps, 'phaseStarted', (number: number, total: number) => {
    if (panel.getAttribute('data-state') !== 'running') {
      return;
    }
    phases += 1;
    panel.setAttribute('data-phases', String(phases));
    phase.textContent = `Phase ${number} of ${total}`;
    bar.value = 0;
  });
  follow(panel, dataOps, 'phaseProgress', (percentage: number) => {
    if (panel.getAttribute('data-state') === 'running') {
      bar.value = percentage;
    }
  });
  follow(panel, dataOps, 'extractFinished', (success: boolean, message: string) => {
    if (panel.getAttribute('data-state') !== 'running') {
      return;
    }
    if (success) {
      bar.value = 100;
      setState('done', message ? `Extraction finished: the files are in ${message}` : 'Extraction finished');
    } else {
      setState('failed', message || 'The extraction failed.');
    }
  });
  return panel;
}

/** "Auto Extract" of the open .xvol. */
export function autoExtractPanel(channel: Channel): HTMLElement {
  const dataOps = channel.objects.data_ops_api;
  return extractionPanel(dataOps, 'auto-extract', 'Auto Extract', () => call(dataOps, 'startExtractXVol'));
}

/** The extraction of every result of one analysis of the open segmentation file. */
export function resultExtractionPanel(channel: Channel, resultId: number): HTMLElement {
  const dataOps = channel.objects.data_ops_api;
  return extractionPanel(dataOps, `extract-result-${resultId}`, 'Extract results', () =>
    call(dataOps, 'startExtractSeg', resultId),
  );
}

/** Whether the open .xvol holds its projections, computing them when the user agrees; status
 * tells what happens, and a "Cancel" beside it stops the computation. A segmentation does not
 * start without them. */
export async function ensureProjections(channel: Channel, status: HTMLElement): Promise<boolean> {
  const dataOps = channel.objects.data_ops_api;
  if (await call(dataOps, 'mipsComputed')) {
    return true;
  }
  if (!window.confirm('The projections of this acquisition are missing. Compute them now?')) {
    status.textContent = 'The segmentation needs the projections of the acquisition.';
    return false;
  }
  status.textContent = 'Computing the projections…';
  const cancel = button('projections-cancel', 'Cancel', () => {
    cancel.disabled = true;
    void call(dataOps, 'cancelComputeMips');
  });
  status.after(cancel);
  const notStarted = new AbortController();
  const updated = once(dataOps, 'xvolUpdatedWithMips', PROJECTIONS_LIMIT_MS, { abort: notStarted.signal });
  let success = false;
  let message = 'The projections could not be computed.';
  try {
    if (await call(dataOps, 'updateXVolWithMips')) {
      [success, message] = await updated;
    }
  } catch (error) {
    message = `The projections could not be computed: ${(error as Error).message}`;
  } finally {
    // Refused at once: no answer comes.
    notStarted.abort();
    updated.catch(() => undefined);
  }
  cancel.remove();
  status.textContent = success ? 'Projections computed' : message;
  return success;
}

/** The export wizard for the given locations (property records of locations, each once). */
export function exportButton(channel: Channel, locations: () => PropertyJson[], message: HTMLElement): HTMLElement {
  const exporter = channel.objects.export_core;
  const exportAction = button('export-data', 'Export', () => {
    const list: PropertyJson = { type: 'group', name: 'locations', value: locations() };
    (list as Record<string, unknown>).displayname = '';
    void call(exporter, 'startExport', list).then((opened) => {
      // Nothing is exported before the user has made the wizard's choices.
      message.textContent = opened ? 'The export wizard is open: choose what to export there.' : 'An export is already open.';
    });
  });
  if (!exporter) {
    exportAction.disabled = true;
    return exportAction;
  }
  follow(exportAction, exporter, 'exportStarted', () => {
    message.textContent = 'Exporting…';
  });
  follow(exportAction, exporter, 'exportFinished', (success: boolean, folder: string) => {
    message.textContent = !success ? 'Export cancelled' : folder ? `Export finished: the files are in ${folder}` : 'Export finished';
  });
  return exportAction;
}
