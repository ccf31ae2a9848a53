// The set-up screen's duration estimate: the grid scan's fields and the duration of the set-up,
// again at every change of the area; and the area's section.

import { AcquisitionBridge } from '../../bridges';
import { call } from '../../channel';
import { childValue, el, PropertyJson } from '../../dom';
import { areasOf, RECORD_KEYS } from '../setupRecords';
import { labelled } from './common';
import { AreaPart } from './area';
import { areaProblems, checkedField, showProblems } from './checks';

export interface EstimatePart {
  fields: HTMLElement;
  duration: HTMLElement;
  /** Checks the fields, shows their problems; true when there is none. */
  check(): boolean;
  /** The grid scan of the sizes given, then the duration. */
  refreshGrid(): Promise<void>;
  refreshDuration(): Promise<void>;
}

/** The grid scan's fields and the duration of the set-up, again at every change of the area. */
export function estimatePart(acquisition: AcquisitionBridge, area: AreaPart): EstimatePart {
  const fields = el('span', { id: 'setup-fields' }, '1');
  const duration = el('span', { id: 'setup-duration' }, '-');
  const checked = [area.fromWell, area.toWell, area.gridSide, area.cycles, area.period];
  const check = () => showProblems(checked, areaProblems(area));
  const refreshDuration = async () => {
    // No estimate of a set-up that would not run.
    if (!check()) {
      duration.textContent = '-';
      delete duration.dataset.cycle;
      delete duration.dataset.total;
      return;
    }
    const setup = area.currentSetup();
    if (!setup) {
      return;
    }
    const estimate = await call(acquisition, 'estimateDuration', setup);
    // The instrument's times of the visits: a run with refractive-index volumes first calibrates
    // at its first location, which the estimate does not count.
    const calibrated = (areasOf(setup)?.value as PropertyJson[] | undefined)?.some(
      (candidate) => childValue<number>(candidate, RECORD_KEYS.area.riFireEach, 0) !== 0,
    );
    // The instrument's times of the first cycle and of each further one; a further cycle starts
    // no sooner than a period after the one before, so the total is the first cycle and then
    // each further one at the longer of the two, and says so.
    const cycles = Number(area.cycles.value);
    const periodMs = Math.max(0, Number(area.period.value)) * 1000;
    const further = estimate.cycleDuration;
    const first =
      further === undefined
        ? undefined
        : cycles >= 1
          ? Math.max(0, (estimate.totalDuration ?? 0) - (cycles - 1) * further)
          : further;
    const each = further === undefined ? undefined : Math.max(further, periodMs);
    const total = first === undefined || each === undefined || cycles < 1 ? undefined : first + (cycles - 1) * each;
    const seconds = (milliseconds: number) => `${(milliseconds / 1000).toFixed(1)} s`;
    const parts =
      first === undefined || each === undefined
        ? []
        : cycles === 1
          ? [`one cycle ${seconds(first)}`, `total ${seconds(first)}`]
          : [
              `first cycle ${seconds(first)}`,
              `then ${seconds(each)} a cycle${each > (further ?? 0) ? ' (the period)' : ''}`,
              total === undefined ? 'until stopped' : `total ${seconds(total)}`,
            ];
    duration.textContent =
      parts.length === 0 ? '-' : parts.join(', ') + (calibrated ? ', not counting the calibration before the first cycle' : '');
    duration.dataset.calibration = calibrated ? 'not counted' : 'none';
    duration.dataset.first = String(first ?? '');
    duration.dataset.cycle = String(each ?? '');
    duration.dataset.total = String(total ?? '');
  };
  const refreshGrid = async () => {
    if (areaProblems(area).some((problem) => problem.field === area.gridSide)) {
      fields.textContent = '-';
      await refreshDuration();
      return;
    }
    // Square: the acquisition keeps the largest square grid of the fields it is given.
    const side = Number(area.gridSide.value);
    const gridscan = await call(acquisition, 'generateApproximativeGridscan', side, side);
    area.gridscan = gridscan;
    const count = Array.isArray(gridscan?.value) ? (gridscan.value as unknown[]).length : 0;
    fields.textContent = `${count} (${side} x ${side})`;
    fields.dataset.count = String(count);
    await refreshDuration();
  };
  for (const field of [area.fromWell, area.toWell, area.cycles, area.period, area.plate.select, area.dapi, area.refractiveIndex]) {
    field.addEventListener('change', () => void refreshDuration().catch(area.failed));
  }
  // Told as it is typed, before the estimate that follows a change.
  for (const field of checked) {
    field.addEventListener('input', () => void check());
  }
  area.gridSide.addEventListener('change', () => void refreshGrid().catch(area.failed));
  area.templateSelect.addEventListener('change', () => void area.useTemplate().then(refreshDuration).catch(area.failed));
  return { fields, duration, check, refreshGrid, refreshDuration };
}

export function areaSection(area: AreaPart, estimate: EstimatePart): HTMLElement {
  return el(
    'section',
    { id: 'setup-area' },
    el('h2', {}, 'Plate and area'),
    labelled('Start from', area.templateSelect),
    el('br'),
    labelled('Plate', area.plate.select),
    checkedField('From well', area.fromWell),
    checkedField('To well', area.toWell),
    el('br'),
    checkedField('Grid scan: fields per side', area.gridSide),
    el('span', {}, ' fields: '),
    estimate.fields,
    el('br'),
    checkedField('Cycles', area.cycles),
    checkedField('Period (s)', area.period),
    labelled('Save to', area.savePath),
    area.browseSavePath,
    el('br'),
    el('span', {}, 'Duration: '),
    estimate.duration,
  );
}
