// The set-up of a label-free analysis (its cycles and wells, the clusters it starts from) and of
// the fluorescence analysis that follows one (its channel and threshold).

import { call, Channel, follow } from '../../channel';
import { button, childOf, childValue, el, PropertyJson } from '../../dom';
import { navigate } from '../../router';
import { analysis, answerOf, api, failureIn, LIMIT_MS, message } from './shared';
import { runAndShow } from './preview';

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
