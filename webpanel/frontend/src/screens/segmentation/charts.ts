// A result's charts: a line chart per metric with its value ticks and cycles, areas in the unit of
// the result's voxel size, every chart of the screen in one picture, and the groups of a well as
// one.

import { childOf, cycleLabel, PropertyJson } from '../../dom';
import { RECORD_KEYS } from '../setupRecords';

interface Series {
  population: number;
  values: (number | null)[];
  /** The cycle of each value, as the file numbers them (from 0). */
  xAxis?: { cycle: number; timestamp?: number }[];
}
export interface Plot {
  name: string;
  group: string;
  values: Series[];
}

/** "12.5", "1.2e+6": a value short enough for a tick or a tooltip. */
export function formatValue(value: number): string {
  if (value === 0) {
    return '0';
  }
  const magnitude = Math.abs(value);
  if (magnitude >= 1e5 || magnitude < 1e-2) {
    return value.toExponential(1);
  }
  return String(Number(value.toPrecision(3)));
}

/** The ticks of a value axis from lowest to highest: four or so steps of 1, 2, 2.5 or 5 times a
 * power of ten (whole numbers only, for counts), from a multiple of the step at or below lowest
 * to one at or above highest. */
export function valueTicks(lowest: number, highest: number, whole: boolean): number[] {
  const span = highest - lowest;
  const wanted = span > 0 ? span / 4 : Math.abs(highest) || 1;
  const power = 10 ** Math.floor(Math.log10(wanted));
  const multiples = whole ? [1, 2, 5, 10] : [1, 2, 2.5, 5, 10];
  let step = (multiples.find((multiple) => multiple * power >= wanted * (1 - 1e-9)) ?? 10) * power;
  if (whole) {
    step = Math.max(1, Math.round(step));
  }
  const first = Math.floor(lowest / step + 1e-9);
  const last = Math.max(first + 1, Math.ceil(highest / step - 1e-9));
  const ticks: number[] = [];
  for (let index = first; index <= last; index += 1) {
    // The product, not a running sum: 0.1 + 0.2 is no tick.
    ticks.push(Number((index * step).toPrecision(12)));
  }
  return ticks;
}

/** Metres per unit, and the symbol, of the lengths a voxel size may be shown in. */
const LENGTH_UNITS: Record<string, { metres: number; symbol: string }> = {
  m: { metres: 1, symbol: 'm' },
  mm: { metres: 1e-3, symbol: 'mm' },
  um: { metres: 1e-6, symbol: 'µm' },
  µm: { metres: 1e-6, symbol: 'µm' },
  nm: { metres: 1e-9, symbol: 'nm' },
};

/** The area of one pixel, in unit. */
export interface AreaScale {
  perPixel: number;
  unit: string;
}

/** The pixel area of a "voxel_size" record (width and height in metres), in the square of the
 * unit its width is shown in (µm without one); undefined while the size is not known (a side
 * missing, or 0). */
export function areaScale(voxelSize: PropertyJson | undefined): AreaScale | undefined {
  const width = childOf(voxelSize, RECORD_KEYS.voxelSize.width) as (PropertyJson & { display_hint?: string }) | undefined;
  const widthMetres = Number(width?.value);
  const heightMetres = Number(childOf(voxelSize, RECORD_KEYS.voxelSize.height)?.value);
  if (!(widthMetres > 0 && heightMetres > 0 && Number.isFinite(widthMetres * heightMetres))) {
    return undefined;
  }
  const unit = LENGTH_UNITS[width?.display_hint ?? ''] ?? LENGTH_UNITS.um;
  return { perPixel: (widthMetres / unit.metres) * (heightMetres / unit.metres), unit: `${unit.symbol}²` };
}

/** A metric as shown: an area counted in pixels ("Mean area [px]") in the unit of the scale
 * ("Mean area [µm²]"), with the factor of its values; any other metric, or any metric without a
 * scale, as it is. */
export function shownMetric(name: string, scale: AreaScale | undefined): { name: string; factor: number } {
  const area = /^(.*\barea\b.*) \[(px|px²|px2|pixels?)\]$/i.exec(name);
  if (!scale || !area) {
    return { name, factor: 1 };
  }
  return { name: `${area[1]} [${scale.unit}]`, factor: scale.perPixel };
}

export function shownPlot(plot: Plot, scale: AreaScale | undefined): Plot {
  const { name, factor } = shownMetric(plot.name, scale);
  if (name === plot.name) {
    return plot;
  }
  const values = plot.values.map((series) => ({
    ...series,
    values: series.values.map((value) => (value === null ? null : value * factor)),
  }));
  return { ...plot, name, values };
}

/** The ground of the charts, on the page and in a saved picture. */
export const PLOT_GROUND = '#1b2026';

/** A line chart of the plot's series, one polyline per population (a missing value breaks it),
 * with its axes: values up the left with their ticks, cycles along the bottom; each point tells
 * its value when pointed at. */
export function chart(plot: Plot, id: string): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const make = (tag: string, attributes: Record<string, string>, text?: string) => {
    const node = document.createElementNS(ns, tag);
    for (const [name, value] of Object.entries(attributes)) {
      node.setAttribute(name, value);
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  };
  const width = 360;
  const height = 200;
  const left = 52;
  const right = 12;
  const top = 28;
  const bottom = 32;
  // Its own ground, font and colours: saved alone, it reads as it does on the page.
  const svg = make('svg', {
    xmlns: ns,
    id,
    width: String(width),
    height: String(height),
    viewBox: `0 0 ${width} ${height}`,
    class: 'plot',
    'font-family': 'DejaVu Sans, sans-serif',
  }) as SVGSVGElement;
  svg.append(make('rect', { x: '0', y: '0', width: String(width), height: String(height), fill: PLOT_GROUND, class: 'plot-ground' }));
  const all = plot.values.flatMap((series) => series.values.filter((v): v is number => v !== null));
  // A count is whole: its axis has no ticks between whole numbers.
  const ticks = valueTicks(Math.min(0, ...all), Math.max(0, ...all), plot.name === 'Count');
  const lowest = ticks[0];
  const span = ticks[ticks.length - 1] - lowest;
  const cycles = Math.max(1, ...plot.values.map((series) => series.values.length));
  // The file's cycle of each position (the result's range may start later, or stride).
  const axis = plot.values.find((series) => (series.xAxis?.length ?? 0) >= cycles)?.xAxis;
  const cycleOf = (index: number) => (typeof axis?.[index]?.cycle === 'number' ? axis[index].cycle : index);
  const xOf = (cycle: number) => left + ((width - left - right) * (cycles === 1 ? 0.5 : cycle / (cycles - 1)));
  const yOf = (value: number) => height - bottom - ((height - top - bottom) * (value - lowest)) / span;
  svg.append(make('text', { x: '8', y: '16', fill: '#e8eaed', 'font-size': '12', class: 'plot-title' }, plot.name));
  // Axes, value ticks and cycle ticks (at most ten labelled).
  svg.append(
    make('line', { x1: String(left), y1: String(top), x2: String(left), y2: String(height - bottom), stroke: '#8a949e', class: 'axis-y' }),
    make('line', { x1: String(left), y1: String(height - bottom), x2: String(width - right), y2: String(height - bottom), stroke: '#8a949e', class: 'axis-x' }),
  );
  for (const value of ticks) {
    const y = yOf(value);
    svg.append(
      make('line', { x1: String(left - 4), y1: String(y), x2: String(left), y2: String(y), stroke: '#8a949e' }),
      make('text', { x: String(left - 6), y: String(y + 4), fill: '#c5ccd3', 'font-size': '10', 'text-anchor': 'end', class: 'tick-y' }, formatValue(value)),
    );
  }
  const every = Math.max(1, Math.ceil(cycles / 10));
  for (let cycle = 0; cycle < cycles; cycle += every) {
    const x = xOf(cycle);
    svg.append(
      make('line', { x1: String(x), y1: String(height - bottom), x2: String(x), y2: String(height - bottom + 4), stroke: '#8a949e' }),
      make('text', { x: String(x), y: String(height - bottom + 15), fill: '#c5ccd3', 'font-size': '10', 'text-anchor': 'middle', class: 'tick-x' }, cycleLabel(cycleOf(cycle))),
    );
  }
  svg.append(make('text', { x: String((left + width - right) / 2), y: String(height - 4), fill: '#9aa4ad', 'font-size': '10', 'text-anchor': 'middle' }, 'Cycle'));
  const colours = ['#4fc3f7', '#ffb74d', '#81c784', '#e57373'];
  plot.values.forEach((series, index) => {
    const colour = colours[index % colours.length];
    const points: string[] = [];
    series.values.forEach((value, cycle) => {
      if (value === null) {
        return;
      }
      const x = xOf(cycle);
      const y = yOf(value);
      points.push(`${x},${y}`);
      const dot = make('circle', { cx: String(x), cy: String(y), r: '3', fill: colour, 'data-value': String(value) });
      dot.append(make('title', {}, `cycle ${cycleLabel(cycleOf(cycle))}: ${formatValue(value)}`));
      svg.append(dot);
    });
    svg.append(make('polyline', { points: points.join(' '), fill: 'none', stroke: colour }));
  });
  return svg;
}

/** Every chart of the sections in one picture, as the page shows them: each section's heading,
 * then each group's name over its charts in a row, on the charts' ground. */
export function plotsPicture(sections: { heading: string; element: HTMLElement }[]): string {
  const ns = 'http://www.w3.org/2000/svg';
  const gap = 8;
  const line = 22;
  const make = (tag: string, attributes: Record<string, string | number>, text?: string) => {
    const node = document.createElementNS(ns, tag);
    for (const [name, value] of Object.entries(attributes)) {
      node.setAttribute(name, String(value));
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  };
  const parts: Element[] = [];
  let y = gap;
  let width = 0;
  for (const section of sections) {
    const groups = Array.from(section.element.querySelectorAll('.plot-group'));
    if (groups.length === 0) {
      continue;
    }
    y += line;
    parts.push(make('text', { x: gap, y: y - 6, fill: '#e8eaed', 'font-size': 15, 'font-weight': 'bold' }, section.heading));
    for (const group of groups) {
      y += line;
      parts.push(make('text', { x: gap, y: y - 6, fill: '#e8eaed', 'font-size': 13 }, group.getAttribute('data-name') ?? ''));
      let x = gap;
      let rowHeight = 0;
      for (const chart of Array.from(group.querySelectorAll('svg.plot'))) {
        const copy = chart.cloneNode(true) as SVGSVGElement;
        copy.removeAttribute('id');
        copy.setAttribute('x', String(x));
        copy.setAttribute('y', String(y));
        parts.push(copy);
        x += Number(chart.getAttribute('width')) + gap;
        rowHeight = Math.max(rowHeight, Number(chart.getAttribute('height')));
      }
      width = Math.max(width, x);
      y += rowHeight + gap;
    }
  }
  width = Math.max(width, 2 * gap);
  const svg = make('svg', { xmlns: ns, width, height: y, viewBox: `0 0 ${width} ${y}`, 'font-family': 'DejaVu Sans, sans-serif' });
  svg.append(make('rect', { x: 0, y: 0, width, height: y, fill: PLOT_GROUND }), ...parts);
  return new XMLSerializer().serializeToString(svg);
}

/** Groups of the same name as one: a well's locations come as groups of their own. */
export function mergeGroups(groups: { name: string; plots: Plot[] }[]): { name: string; plots: Plot[] }[] {
  const merged = new Map<string, { name: string; plots: Plot[] }>();
  for (const group of groups) {
    const into = merged.get(group.name);
    if (!into) {
      merged.set(group.name, { name: group.name, plots: group.plots.map((plot) => ({ ...plot, values: [...plot.values] })) });
      continue;
    }
    for (const plot of group.plots) {
      const same = into.plots.find((known) => known.name === plot.name);
      if (same) {
        same.values.push(...plot.values);
      } else {
        into.plots.push({ ...plot, values: [...plot.values] });
      }
    }
  }
  return [...merged.values()];
}
