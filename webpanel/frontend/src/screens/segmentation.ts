// The analysis screens, all through "kelvo_analytics_api": the protocol choice (with module
// installation), the set-up of a label-free or fluorescence analysis, the cluster previews and
// the run, the stored results of the open segmentation, and a result's plots (metrics per group
// and per well, areas in the unit of the result's voxel size, the plate view with its cancel,
// snapshots and their folder, analysis groups).
// Each long request connects to its answer signal, makes the call and takes the first answer,
// or gives up, saying so, after the longest that request takes.

import { AnalyticsBridge, SignalOf } from '../bridges';
import { call, Channel, follow, once } from '../channel';
import { button, childOf, childValue, cycleLabel, el, PropertyJson } from '../dom';
import { navigate } from '../router';
import { ensureProjections, resultExtractionPanel } from './dataOps';

/* eslint-disable @typescript-eslint/no-explicit-any */

/** What one screen hands the next one. */
export const analysis: {
  protocolNumber: number;
  parentResultId: number;
  clusters?: PropertyJson;
  parameterValues?: PropertyJson;
  totalImages: number;
  segmentationName: string;
} = { protocolNumber: -1, parentResultId: -1, totalImages: 0, segmentationName: '' };

/** The longest each request waits for its answer. */
const LIMIT_MS = {
  protocolLoading: 5 * 60 * 1000,
  preparation: 60 * 60 * 1000,
  clusters: 60 * 60 * 1000,
  previews: 60 * 60 * 1000,
  segmentation: 12 * 3600 * 1000,
  deletion: 60 * 1000,
  plots: 10 * 60 * 1000,
};

/** The first emission of signal after the request has been made; rejects after limitMs, or
 * with the request's own failure. */
async function answerOf(
  analytics: AnalyticsBridge,
  signal: SignalOf<AnalyticsBridge>,
  limitMs: number,
  request: () => Promise<unknown>,
): Promise<any[]> {
  const refused = new AbortController();
  const answer = once(analytics, signal, limitMs, { abort: refused.signal });
  try {
    await request();
  } catch (error) {
    refused.abort();
    answer.catch(() => undefined);
    throw error;
  }
  return answer;
}

function api(channel: Channel): AnalyticsBridge {
  return channel.objects.kelvo_analytics_api;
}

/** Shows a failed request in status. */
function failureIn(status: HTMLElement): (error: Error) => void {
  return (error) => {
    status.textContent = error.message;
  };
}

function message(id: string): HTMLElement {
  return el('p', { id, role: 'status' });
}

// ---- protocols ----

export function chooseProtocolScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const list = el('ul', { id: 'protocol-list' });
  const status = message('protocol-message');
  const screen = el('main', { id: 'choose-protocol' }, el('h1', {}, 'Choose a protocol'), list, status);

  const choose = async (number: number) => {
    status.textContent = 'Loading the protocol…';
    const [selected, text, metadata] = await answerOf(analytics, 'protocolLoadingFinished', LIMIT_MS.protocolLoading, () =>
      call(analytics, 'selectProtocol', number, analysis.parentResultId),
    );
    if (!selected) {
      status.textContent = text || 'The protocol could not be loaded';
      return;
    }
    const file = await call(channel.objects.storage, 'filePath');
    if (file.toLowerCase().endsWith('.xvol') && !(await ensureProjections(channel, status))) {
      return;
    }
    status.textContent = 'Preparing the segmentation…';
    const [prepared, why] = await answerOf(analytics, 'segmentationPreparationFinished', LIMIT_MS.preparation, () =>
      call(analytics, 'prepareSegmentation'),
    );
    if (!prepared) {
      // The user stays here with the reason: another protocol, or another file, may do.
      status.textContent = why ? `The segmentation could not be prepared: ${why}` : 'The segmentation could not be prepared.';
      screen.setAttribute('data-refused', 'true');
      return;
    }
    analysis.protocolNumber = number;
    const fluo = (metadata as Record<string, unknown>)?.protocol_type === 'Fluo';
    navigate(fluo ? '/zv/segmentation/new_setup_fluo' : '/zv/segmentation/new_setup');
  };

  const refresh = async () => {
    const protocols = await call(analytics, 'listInstalledProtocols');
    list.replaceChildren(
      ...protocols.map((protocol, number) =>
        el(
          'li',
          { 'data-protocol': String(number) },
          button(`protocol-${number}`, `${protocol.name} ${protocol.version}`, () => {
            void choose(number).catch(failureIn(status));
          }),
          el('span', { class: 'install-date' }, protocol.installDate),
          button(`uninstall-${number}`, 'Uninstall', () => {
            void call(analytics, 'uninstallProtocol', number).then(() => refresh());
          }),
        ),
      ),
    );
    screen.setAttribute('data-protocols', String(protocols.length));
  };
  const install = button('install-module', 'Install Application Modules', () => {
    void call(analytics, 'openApplicationModuleFile', 'Install application module', '', 'Modules (*.zip)');
  });
  screen.append(install);
  follow(screen, analytics, 'applicationModuleLoaded', (success: boolean, text: string) => {
    status.textContent = success ? 'Application module installed' : text;
    void refresh();
  });

  void (async () => {
    if (!(await call(analytics, 'compatibleUtf8Settings'))) {
      status.textContent = 'The system code pages do not suit the segmentation tools.';
      if (window.confirm('Open the region settings to change them?')) {
        void call(analytics, 'openUtf8WindowsDialog');
      }
      return;
    }
    await refresh();
  })();
  return screen;
}

// ---- set-up ----

function numberInput(id: string, value: number): HTMLInputElement {
  return el('input', { id, type: 'number', min: '0', value: String(value) }) as HTMLInputElement;
}

export function setupScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const name = el('input', { id: 'segmentation-name', type: 'text', value: 'Analysis' }) as HTMLInputElement;
  // Cycles as the user counts them, from 1; the engine takes the file's, from 0.
  const first = numberInput('cycle-first', 1);
  const last = numberInput('cycle-last', 1);
  first.min = '1';
  last.min = '1';
  const stride = numberInput('cycle-stride', 1);
  stride.min = '1';
  const parameter = el('input', { id: 'parameter-value', type: 'text', value: '1' }) as HTMLInputElement;
  const status = message('setup-message');
  const progress = el('progress', { id: 'setup-progress', max: '100', value: '0' });
  const screen = el('main', { id: 'segmentation-setup' }, el('h1', {}, 'Analysis set-up'));
  let locations: PropertyJson | undefined;

  void (async () => {
    const settings = await call(analytics, 'getAcquisitionSettings');
    locations = childOf(settings, 'locations');
    const cycles = childValue<number>(settings, 'measurement_number', 1);
    last.value = String(Math.max(1, cycles));
    const fixed = await call(analytics, 'fixedStride');
    if (fixed >= 0) {
      stride.value = String(fixed);
      stride.disabled = true;
    }
    const skip = await call(analytics, 'skipPreview');
    screen.setAttribute('data-skip-preview', String(skip));
    screen.setAttribute('data-ready', 'true');
  })();

  const cancel = button('setup-cancel', 'Cancel', () => void call(analytics, 'cancelCurrentProcedure'));
  const clusters = button('create-clusters', 'Preview clusters', () => {
    if (!locations) {
      status.textContent = 'The acquisition has no locations';
      return;
    }
    status.textContent = 'Creating clusters…';
    analysis.segmentationName = name.value;
    void answerOf(analytics, 'clustersCreated', LIMIT_MS.clusters, () =>
      call(
        analytics,
        'createClusters',
        locations,
        Number(first.value) - 1,
        Number(last.value) - 1,
        Number(stride.value),
        'Threshold',
        'threshold',
        parameter.value,
        448,
      ),
    ).then(([success, text, list, values, total]) => {
      if (!success) {
        status.textContent = text || 'The clusters could not be created';
        return;
      }
      analysis.clusters = list;
      analysis.parameterValues = values;
      analysis.totalImages = total;
      navigate('/zv/segmentation/preview');
    }, failureIn(status));
  });
  follow(screen, analytics, 'segmentationProgress', (percent: number) => (progress.value = percent));
  screen.append(
    el('label', {}, 'Name ', name),
    el('label', {}, 'First cycle ', first),
    el('label', {}, 'Last cycle ', last),
    el('label', {}, 'Stride ', stride),
    el('label', {}, 'Parameter ', parameter),
    clusters,
    cancel,
    progress,
    status,
  );
  return screen;
}

/** The populations one channel's threshold defines: the cells above it, and those below. */
export function fluoPopulations(channelName: string): { name: string; fluoResponses: { channel: string; value: string }[] }[] {
  return ['positive', 'negative'].map((response) => ({
    name: `${channelName} ${response}`,
    fluoResponses: [{ channel: channelName, value: response }],
  }));
}

export function fluoSetupScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const channelName = el('select', { id: 'fluo-channel' }) as HTMLSelectElement;
  for (const name of ['DAPI', 'FITC', 'TRITC', 'Cy5']) {
    channelName.append(el('option', { value: name }, name));
  }
  const status = message('fluo-message');
  const images = el('div', { id: 'fluo-images' });
  const threshold = numberInput('fluo-threshold', 0);
  // A result of its own: a segmentation file holds one result of each name, and the analysis
  // this one follows already has the name its set-up gave.
  const name = el('input', {
    id: 'fluo-name',
    type: 'text',
    value: analysis.segmentationName ? `${analysis.segmentationName} fluorescence` : 'Fluorescence analysis',
  }) as HTMLInputElement;
  const screen = el('main', { id: 'segmentation-setup-fluo' }, el('h1', {}, 'Fluorescence analysis set-up'));
  let settings: PropertyJson | undefined;
  void call(analytics, 'getAcquisitionSettingsForSegmentation', analysis.parentResultId).then(
    (answer) => (settings = answer),
  );
  const preview = button('fluo-preview', 'Preview', () => {
    status.textContent = 'Computing the preview…';
    void answerOf(analytics, 'fluoPreviewImagesComputed', LIMIT_MS.previews, () =>
      call(analytics, 'getFluoPreviewImages', childOf(settings, 'locations') ?? {}, 0, 0, 1, channelName.value, 448),
    ).then(([success, text, found, suggested]) => {
      status.textContent = success ? '' : text;
      threshold.value = String(suggested);
      images.replaceChildren(
        ...(found as { image?: string }[]).map((item) =>
          el('img', { src: `data:;base64,${item.image ?? ''}`, class: 'fluo-image' }),
        ),
      );
    }, failureIn(status));
  });
  const run = button('fluo-run', 'Run segmentation', () => {
    // The threshold splits the cells into the channel's positive and negative populations: the
    // engine runs the manual analysis only with both the thresholds and the populations.
    const parameters = {
      thresholds: [{ groupName: 'All', fluoChannel: channelName.value, selectedThreshold: Number(threshold.value) }],
      biopops: fluoPopulations(channelName.value),
    };
    void runAndShow(analytics, status, name.value, parameters).catch(failureIn(status));
  });
  const populations = el('p', { id: 'fluo-populations' });
  const showPopulations = () => {
    populations.textContent = `Populations: ${fluoPopulations(channelName.value).map((p) => p.name).join(', ')}`;
  };
  channelName.addEventListener('change', showPopulations);
  showPopulations();
  screen.append(
    el('label', {}, 'Name ', name),
    channelName,
    preview,
    el('label', {}, 'Threshold ', threshold),
    populations,
    run,
    images,
    status,
  );
  return screen;
}

// ---- previews and the run ----

/** The children of a list node. */
function elements(node: PropertyJson | undefined): PropertyJson[] {
  return Array.isArray(node?.value) ? (node?.value as PropertyJson[]) : [];
}

async function runAndShow(
  analytics: AnalyticsBridge,
  status: HTMLElement,
  name: string,
  parameters: Record<string, unknown>,
): Promise<void> {
  status.textContent = 'Segmenting…';
  const [success, text, resultId, nextToRun] = await answerOf(analytics, 'segmentationFinished', LIMIT_MS.segmentation, () =>
    call(analytics, 'runSegmentation', name, parameters),
  );
  if (!success) {
    status.textContent = text || 'The segmentation failed';
    return;
  }
  if (nextToRun >= 0) {
    analysis.protocolNumber = nextToRun;
    analysis.parentResultId = resultId;
  }
  navigate(`/zv/segmentation/visualization/v1?resultId=${resultId}`);
}

export function previewScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const list = el('section', { id: 'cluster-list' });
  const status = message('preview-message');
  const progress = el('progress', { id: 'run-progress', max: '100', value: '0' });
  const screen = el(
    'main',
    { id: 'segmentation-preview', 'data-total': String(analysis.totalImages) },
    el('h1', {}, 'Clusters'),
  );
  const values = elements(childOf(analysis.parameterValues, 'values')).map((value) => String(value.value));
  const choices = new Map<number, HTMLSelectElement>();
  for (const cluster of elements(analysis.clusters)) {
    const id = childValue<number>(cluster, 'id', 0);
    const choice = el('select', { id: `cluster-${id}-parameter` }) as HTMLSelectElement;
    values.forEach((value, index) => choice.append(el('option', { value: String(index) }, value)));
    choices.set(id, choice);
    const images = elements(childOf(cluster, 'representativeImages')).map((representative) =>
      el('img', {
        class: 'representative',
        src: `data:image/png;base64,${childValue<string>(representative, 'image', '')}`,
      }),
    );
    list.append(
      el(
        'div',
        { class: 'cluster', id: `cluster-${id}`, 'data-images': String(childValue<number>(cluster, 'nbOfImages', 0)) },
        el('h2', {}, `Cluster ${id}`),
        ...images,
        el('div', { class: 'overlays', id: `cluster-${id}-overlays` }),
        choice,
      ),
    );
  }
  follow(screen, analytics, 'previewComputed', (success: boolean, _text: string, clusterId: number, _i, _o, overlay) => {
    if (!success) {
      return;
    }
    screen
      .querySelector(`#cluster-${clusterId}-overlays`)
      ?.append(el('img', { class: 'overlay', src: `data:image/png;base64,${overlay}` }));
  });
  follow(screen, analytics, 'segmentationProgress', (percent: number) => (progress.value = percent));
  const computePreviews = button('compute-previews', 'Compute previews', () => {
    status.textContent = 'Computing previews…';
    void answerOf(analytics, 'initialPreviewsFinished', LIMIT_MS.previews, () =>
      call(analytics, 'computeInitialPreviews', [...choices.keys()]),
    ).then(([success, text]) => {
      status.textContent = success ? 'Previews computed' : text;
      screen.setAttribute('data-previews', 'done');
    }, failureIn(status));
  });
  const run = button('run-segmentation', 'Run segmentation', () => {
    const clusters = [...choices].map(([id, choice]) => ({
      clusterId: id,
      clusterParameterIndex: Number(choice.value),
    }));
    void runAndShow(analytics, status, analysis.segmentationName, { clusters }).catch(failureIn(status));
  });
  const cancel = button('preview-cancel', 'Cancel', () => void call(analytics, 'cancelCurrentProcedure'));
  screen.append(list, computePreviews, run, cancel, progress, status);
  return screen;
}

// ---- stored results ----

export function loadResultsScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const list = el('ul', { id: 'result-list' });
  const screen = el('main', { id: 'load-results' }, el('h1', {}, 'Analyses'), list);
  const refresh = async () => {
    const results = elements(await call(analytics, 'listSegmentationResults'));
    list.replaceChildren(
      ...results.map((result) => {
        const id = childValue<number>(result, 'result_id', -1);
        return el(
          'li',
          { 'data-result': String(id) },
          button(`open-result-${id}`, childValue<string>(result, 'name', ''), () =>
            navigate(`/zv/segmentation/visualization/v1?resultId=${id}`),
          ),
          el('span', {}, `${childValue<string>(result, 'protocol_name', '')} ${childValue(result, 'timestamp', '')}`),
          resultExtractionPanel(channel, id),
          button(`delete-result-${id}`, 'Delete', () => {
            if (!window.confirm('Are you sure you want to delete this analysis?')) {
              return;
            }
            void answerOf(analytics, 'resultDeleted', LIMIT_MS.deletion, () =>
              call(analytics, 'deleteSegmentationResult', id),
            ).then(
              ([success]) => success && void refresh(),
              (error: Error) => console.warn(`the analysis ${id} may not be deleted: ${error.message}`),
            );
          }),
        );
      }),
    );
  };
  void refresh();
  return screen;
}

// ---- plots ----

interface Series {
  population: number;
  values: (number | null)[];
  /** The cycle of each value, as the file numbers them (from 0). */
  xAxis?: { cycle: number; timestamp?: number }[];
}
interface Plot {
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
  const width = childOf(voxelSize, 'width') as (PropertyJson & { display_hint?: string }) | undefined;
  const widthMetres = Number(width?.value);
  const heightMetres = Number(childOf(voxelSize, 'height')?.value);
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

function shownPlot(plot: Plot, scale: AreaScale | undefined): Plot {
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
const PLOT_GROUND = '#1b2026';

/** A line chart of the plot's series, one polyline per population (a missing value breaks it),
 * with its axes: values up the left with their ticks, cycles along the bottom; each point tells
 * its value when pointed at. */
function chart(plot: Plot, id: string): SVGSVGElement {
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

export function plotsScreen(channel: Channel, resultId: number): HTMLElement {
  const analytics = api(channel);
  const storage = channel.objects.storage;
  const status = message('plots-message');
  const metrics = el('ul', { id: 'metric-list' });
  const groupPlots = el('section', { id: 'group-plots' });
  const wellPlots = el('section', { id: 'well-plots' });
  const legends = el('ul', { id: 'population-legends' });
  // Shown once a plate view has come.
  const plate = el('img', { id: 'plate-view', alt: 'plate view', hidden: '' }) as HTMLImageElement;
  const screen = el('main', { id: 'segmentation-plots', 'data-result': String(resultId) }, el('h1', {}, 'Results'));
  let firstPopulation = 0;
  let wells: string[] = [];
  let lastSaved = '';
  // Areas in pixels are shown in the unit of the stored images' voxel size, once it is known.
  let scale: AreaScale | undefined;

  const showPlots = (target: HTMLElement, groups: { name: string; plots: Plot[] }[], prefix: string) => {
    target.replaceChildren(
      ...mergeGroups(groups).map((group, g) =>
        el(
          'div',
          { class: 'plot-group', 'data-name': group.name },
          el('h3', {}, group.name),
          ...group.plots.map((plot, p) => chart(shownPlot(plot, scale), `${prefix}-${g}-${p}`)),
        ),
      ),
    );
  };

  void (async () => {
    const setup = await call(analytics, 'getSegmentationSetup', resultId); // loads the groups
    wells = [
      ...new Set(
        elements(childOf(setup, 'locations')).map((location) => {
          const well = childOf(location, 'well');
          return `${String.fromCharCode(65 + childValue<number>(well, 'x', 0))}${childValue<number>(well, 'y', 0) + 1}`;
        }),
      ),
    ];
    scale = areaScale(await call(analytics, 'resultVoxelSize', resultId));
    screen.setAttribute('data-area-unit', scale?.unit ?? 'px');
    const populations = await call(analytics, 'listPopulations', resultId);
    firstPopulation = populations[0]?.id ?? 0;
    legends.replaceChildren(...populations.map((population) => el('li', {}, population.name)));
    const [listed, , metricList] = await answerOf(analytics, 'plottingMetrics', LIMIT_MS.plots, () =>
      call(analytics, 'listMetrics', resultId),
    );
    const hidden = await call(analytics, 'metricsToHide');
    if (listed) {
      metrics.replaceChildren(
        ...(metricList as { id: number; name: string }[])
          .filter((metric) => !hidden.includes(metric.id))
          .map((metric) => el('li', { 'data-metric': metric.name }, shownMetric(metric.name, scale).name)),
      );
    }
    const [plotted, , groups] = await answerOf(analytics, 'plottingData', LIMIT_MS.plots, () =>
      call(analytics, 'getPlottingData', resultId),
    );
    if (plotted) {
      showPlots(groupPlots, groups, 'group-plot');
    }
    const [perWell, , byWell] = await answerOf(analytics, 'plottingDataPerWell', LIMIT_MS.plots, () =>
      call(analytics, 'getPlottingDataPerWell', resultId),
    );
    if (perWell) {
      showPlots(wellPlots, byWell, 'well-plot');
    }
    screen.setAttribute('data-plotted', String(plotted && perWell));
  })().catch(failureIn(status));

  const plateView = button('compute-plate-view', 'Plate view', () => {
    const metric = metrics.querySelector('li:not([data-metric="Count"])')?.getAttribute('data-metric') ?? '';
    // In the unit the charts show it in.
    const shown = shownMetric(metric, scale);
    status.textContent = 'Computing the plate view…';
    void answerOf(analytics, 'plateViewComputed', LIMIT_MS.plots, () =>
      call(analytics, 'getPlateView', resultId, metric, -1, firstPopulation, wells, shown.name, shown.factor),
    ).then(([success, text, view]) => {
      if (!success) {
        console.log(`Error during plate view computation ${text}`);
        // The engine's message says only that it has answered.
        status.textContent = text && text !== 'Plateview computed.' ? `No plate view: ${text}` : 'No plate view could be drawn';
        plate.hidden = true;
        plate.removeAttribute('src');
        return;
      }
      status.textContent = '';
      plate.hidden = false;
      plate.src = `data:;base64,${view.src}`;
      plate.width = view.width;
      plate.height = view.height;
    }, failureIn(status));
  });
  const cancelPlate = button('cancel-plate-view', 'Cancel', () => void call(analytics, 'cancelCurrentProcedure'));
  const save = button('save-snapshot', 'Save plots', () => {
    if (!screen.querySelector('svg.plot')) {
      return;
    }
    void call(storage, 'getSaveFileName', 'Save the plots', 'plotSnapshots', 'SVG (*.svg)', '').then(
      async (file) => {
        if (!file) {
          return;
        }
        const text = plotsPicture([
          { heading: 'Per group', element: groupPlots },
          { heading: 'Per well', element: wellPlots },
        ]);
        const saved = await call(analytics, 'savePlotSnapshot', file, btoa(unescape(encodeURIComponent(text))));
        status.textContent = saved ? `Saved ${file}` : 'The plots could not be saved';
        if (saved) {
          lastSaved = file;
        }
      },
    );
  });
  const openFolder = button('open-snapshot-folder', 'Open folder', () => {
    if (lastSaved) {
      void call(analytics, 'openFolder', lastSaved);
    }
  });
  const groupName = el('input', { id: 'group-name', type: 'text', value: 'Group' }) as HTMLInputElement;
  const addGroup = button('create-group', 'Create group', () => {
    void call(analytics, 'getSegmentationSetup', resultId).then(async (setup) => {
      const group = {
        type: 'group',
        name: 'analysis_group',
        displayname: '',
        value: [
          { type: 'int', name: 'id', displayname: '', value: 0 },
          { type: 'string', name: 'area_name', displayname: '', value: groupName.value },
          childOf(setup, 'locations'),
        ],
      };
      const id = await call(analytics, 'createAnalysisGroup', group);
      status.textContent = id < 0 ? 'The group could not be created' : `Group ${id} created`;
    });
  });
  screen.append(
    el('h2', {}, 'Populations'),
    legends,
    el('h2', {}, 'Metrics'),
    metrics,
    el('h2', {}, 'Per group'),
    groupPlots,
    el('h2', {}, 'Per well'),
    wellPlots,
    plateView,
    cancelPlate,
    plate,
    save,
    openFolder,
    el('label', { class: 'group-name' }, 'New group ', groupName),
    addGroup,
    status,
    button('close-segmentation', 'Close', () => {
      void call(analytics, 'exit');
      navigate('/zv/home');
    }),
  );
  return screen;
}
