// The results screen's plate view: the first shown metric drawn per well for the first
// population, in the unit the charts show it in, with its cancel.

import { AnalyticsBridge } from '../../bridges';
import { call } from '../../channel';
import { button, el } from '../../dom';
import { AreaScale, shownMetric } from './charts';
import { answerOf, failureIn, LIMIT_MS } from './shared';

/** What the plate view is drawn of, known once the result's set-up and populations are read. */
export interface PlateViewSource {
  firstPopulation: number;
  wells: string[];
  scale: AreaScale | undefined;
}

export function plateViewPart(
  analytics: AnalyticsBridge,
  resultId: number,
  metrics: HTMLElement,
  status: HTMLElement,
  source: () => PlateViewSource,
): HTMLElement[] {
  // Shown once a plate view has come.
  const plate = el('img', { id: 'plate-view', alt: 'plate view', hidden: '' }) as HTMLImageElement;
  const plateView = button('compute-plate-view', 'Plate view', () => {
    const { firstPopulation, wells, scale } = source();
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
  return [plateView, cancelPlate, plate];
}
