// The cluster previews of an analysis and its run.

import { AnalyticsBridge } from '../../bridges';
import { call, Channel, follow } from '../../channel';
import { button, childOf, childValue, el } from '../../dom';
import { navigate } from '../../router';
import { RECORD_KEYS } from '../setupRecords';
import { analysis, answerOf, api, elements, failureIn, LIMIT_MS, message } from './shared';

export async function runAndShow(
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
  const values = elements(childOf(analysis.parameterValues, RECORD_KEYS.parameterValues.values)).map((value) => String(value.value));
  const choices = new Map<number, HTMLSelectElement>();
  for (const cluster of elements(analysis.clusters)) {
    const id = childValue<number>(cluster, RECORD_KEYS.cluster.id, 0);
    const choice = el('select', { id: `cluster-${id}-parameter` }) as HTMLSelectElement;
    values.forEach((value, index) => choice.append(el('option', { value: String(index) }, value)));
    choices.set(id, choice);
    const images = elements(childOf(cluster, RECORD_KEYS.cluster.representatives)).map((representative) =>
      el('img', {
        class: 'representative',
        src: `data:image/png;base64,${childValue<string>(representative, RECORD_KEYS.representative.image, '')}`,
      }),
    );
    list.append(
      el(
        'div',
        { class: 'cluster', id: `cluster-${id}`, 'data-images': String(childValue<number>(cluster, RECORD_KEYS.cluster.images, 0)) },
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
