// The checks of the set-up screen's fields, each told beside its field with the limit it must keep.

import { childValue, el, PropertyJson } from '../../dom';
import { parseWell, RECORD_KEYS, wellLabel } from '../setupRecords';
import { labelled } from './common';
import { AreaPart } from './area';

/** A grid scan holds at most 1024 positions: 32 fields per side. */
export const MAX_GRID_SIDE = 32;

export interface FieldProblem {
  field: HTMLInputElement;
  text: string;
}

/** What a number field holds: undefined when it holds no number ("abc", empty). */
function numberIn(field: HTMLInputElement): number | undefined {
  if (field.validity.badInput || field.value.trim() === '') {
    return undefined;
  }
  const value = Number(field.value);
  return Number.isFinite(value) ? value : undefined;
}

function shown(field: HTMLInputElement): string {
  return field.validity.badInput || field.value.trim() === '' ? 'no number' : `"${field.value}"`;
}

/** The well a field names, checked against the plate's rows (numbers) and columns (letters). */
function wellProblem(label: string, field: HTMLInputElement, plate: PropertyJson | undefined): FieldProblem | undefined {
  const well = parseWell(field.value);
  const rows = childValue<number>(plate, RECORD_KEYS.plate.rows, 0);
  const columns = childValue<number>(plate, RECORD_KEYS.plate.columns, 0);
  const name = childValue<string>(plate, RECORD_KEYS.plate.name, 'the plate');
  if (!well) {
    return { field, text: `${label}: "${field.value}" is not a well name (a letter and a number, such as A1)` };
  }
  if (plate && (well.x >= columns || well.y >= rows)) {
    const last = wellLabel(Math.max(columns - 1, 0), Math.max(rows - 1, 0));
    return { field, text: `${label}: ${field.value.trim()} is not a well of ${name} (A1 to ${last})` };
  }
  return undefined;
}

/** Every field of the area that the acquisition would refuse, with the limit of its property. */
export function areaProblems(area: AreaPart): FieldProblem[] {
  const problems: FieldProblem[] = [];
  const plate = area.plate.chosen();
  for (const [label, field] of [
    ['From well', area.fromWell],
    ['To well', area.toWell],
  ] as const) {
    const problem = wellProblem(label, field, plate);
    if (problem) {
      problems.push(problem);
    }
  }
  const side = numberIn(area.gridSide);
  if (side === undefined || !Number.isInteger(side) || side < 1 || side > MAX_GRID_SIDE) {
    problems.push({
      field: area.gridSide,
      text: `Grid scan: ${shown(area.gridSide)} is not a number of fields per side (1 to ${MAX_GRID_SIDE}: a grid scan holds at most ${MAX_GRID_SIDE * MAX_GRID_SIDE} positions)`,
    });
  }
  const cycles = numberIn(area.cycles);
  if (cycles === undefined || !Number.isInteger(cycles) || (cycles < 1 && cycles !== -1)) {
    problems.push({
      field: area.cycles,
      text: `Cycles: ${shown(area.cycles)} is not a number of measurements (at least 1, or -1 until stopped)`,
    });
  }
  const period = numberIn(area.period);
  if (period === undefined || period < 0) {
    problems.push({
      field: area.period,
      text: `Period (s): ${shown(area.period)} is not a measurement period (a number of seconds, at least 0)`,
    });
  }
  return problems;
}

/** Shows each problem beside its field (and none beside the others); true when there is none. */
export function showProblems(fields: HTMLInputElement[], problems: FieldProblem[]): boolean {
  for (const field of fields) {
    const problem = problems.find((candidate) => candidate.field === field);
    const note = document.getElementById(`${field.id}-problem`);
    if (problem) {
      field.setAttribute('aria-invalid', 'true');
    } else {
      field.removeAttribute('aria-invalid');
    }
    if (note) {
      note.textContent = problem?.text ?? '';
      note.hidden = !problem;
    }
  }
  return problems.length === 0;
}

/** A labelled field with the place where its problem is told. */
export function checkedField(text: string, field: HTMLInputElement): HTMLElement {
  const note = el('span', { id: `${field.id}-problem`, class: 'field-problem', role: 'alert', hidden: '' });
  field.setAttribute('aria-describedby', note.id);
  return el('span', { class: 'checked-field' }, labelled(text, field), note);
}
