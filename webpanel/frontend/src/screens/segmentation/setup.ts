// The set-up of a label-free analysis (its cycles and wells, the clusters it starts from) and of
// the fluorescence analysis that follows one (its channel and threshold).

import { call, Channel, follow } from '../../channel';
import { button, childOf, childValue, el, PropertyJson } from '../../dom';
import { fluoChannels } from '../../fluoChannels';
import { navigate } from '../../router';
import { analysis, answerOf, api, failureIn, LIMIT_MS, message } from './shared';
import { runAndShow } from './preview';
import { checkedField, FieldProblem, showProblems } from '../setup/checks';
import { RECORD_KEYS } from '../setupRecords';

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
  // The cycles the acquisition holds, counted from 1; 0 until known.
  let cycles = 0;

  void (async () => {
    const settings = await call(analytics, 'getAcquisitionSettings');
    locations = childOf(settings, RECORD_KEYS.settings.locations);
    // What the file holds: a run stopped early, or one until stopped, has fewer or more cycles
    // than its set-up planned.
    const lastCycle = await call(channel.objects.storage, 'lastAcquisitionCycle').catch(() => -1);
    cycles = lastCycle >= 0 ? lastCycle + 1 : Math.max(1, childValue<number>(settings, RECORD_KEYS.settings.measurementNumber, 1));
    last.value = String(cycles);
    first.max = String(cycles);
    last.max = String(cycles);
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
  const fields = [first, last, stride, parameter];
  const clusters = button('create-clusters', 'Preview clusters', () => {
    if (!locations) {
      status.textContent = 'The acquisition has no locations';
      return;
    }
    if (!showProblems(fields, setupProblems(first, last, stride, parameter, cycles))) {
      status.textContent = 'Correct the fields marked above to create the clusters.';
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
    checkedField('First cycle', first),
    checkedField('Last cycle', last),
    checkedField('Stride', stride),
    checkedField('Parameter', parameter),
    clusters,
    cancel,
    progress,
    status,
  );
  return screen;
}

/** A whole number a field holds; undefined for anything else ("abc", empty, 1.5). */
function wholeIn(field: HTMLInputElement): number | undefined {
  const text = field.value.trim();
  return !field.validity.badInput && /^-?\d+$/.test(text) ? Number(text) : undefined;
}

function shownValue(field: HTMLInputElement): string {
  return field.validity.badInput || field.value.trim() === '' ? 'no number' : `"${field.value.trim()}"`;
}

/** The fields the clusters would be refused for, with the range each may take: the cycles of the
 * acquisition (1 to cycles), a stride of at least 1, a number for the parameter. */
export function setupProblems(
  first: HTMLInputElement,
  last: HTMLInputElement,
  stride: HTMLInputElement,
  parameter: HTMLInputElement,
  cycles: number,
): FieldProblem[] {
  const problems: FieldProblem[] = [];
  const range = cycles > 0 ? `1 to ${cycles}` : 'at least 1';
  const cycle = (label: string, field: HTMLInputElement) => {
    const value = wholeIn(field);
    if (value === undefined || value < 1 || (cycles > 0 && value > cycles)) {
      problems.push({
        field,
        text: `${label}: ${shownValue(field)} is not a cycle of the acquisition (${range})`,
      });
      return undefined;
    }
    return value;
  };
  const from = cycle('First cycle', first);
  const to = cycle('Last cycle', last);
  if (from !== undefined && to !== undefined && to < from) {
    problems.push({ field: last, text: `Last cycle: ${to} comes before the first cycle, ${from}` });
  }
  const step = wholeIn(stride);
  if (!stride.disabled && (step === undefined || step < 1)) {
    problems.push({ field: stride, text: `Stride: ${shownValue(stride)} is not a stride (a whole number, at least 1)` });
  }
  const value = parameter.value.trim();
  if (value === '') {
    problems.push({ field: parameter, text: 'Parameter: a number is needed' });
  } else if (!Number.isFinite(Number(value))) {
    problems.push({ field: parameter, text: `Parameter: "${value}" is not a number` });
  }
  return problems;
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
      call(analytics, 'getFluoPreviewImages', childOf(settings, RECORD_KEYS.settings.locations) ?? {}, 0, 0, 1, channelName.value, 448),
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
  // The channels by their display names, the names the analysis engine and the user know.
  void fluoChannels(channel).then((channels) => {
    channelName.replaceChildren(...channels.map(({ display }) => el('option', { value: display }, display)));
    showPopulations();
  }, failureIn(status));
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
