// A result's plots: metrics per group and per well, the plate view with its cancel (plateView.ts),
// snapshots and their folder (snapshots.ts), analysis groups (analysisGroups.ts).

import { call, Channel } from '../../channel';
import { button, childOf, childValue, el } from '../../dom';
import { navigate } from '../../router';
import { RECORD_KEYS } from '../setupRecords';
import { analysisGroupsPart } from './analysisGroups';
import { AreaScale, areaScale, chart, mergeGroups, Plot, shownMetric, shownPlot } from './charts';
import { plateViewPart } from './plateView';
import { answerOf, api, elements, failureIn, LIMIT_MS, message } from './shared';
import { snapshotsPart } from './snapshots';

export function plotsScreen(channel: Channel, resultId: number): HTMLElement {
  const analytics = api(channel);
  const storage = channel.objects.storage;
  const status = message('plots-message');
  const metrics = el('ul', { id: 'metric-list' });
  const groupPlots = el('section', { id: 'group-plots' });
  const wellPlots = el('section', { id: 'well-plots' });
  const legends = el('ul', { id: 'population-legends' });
  const screen = el('main', { id: 'segmentation-plots', 'data-result': String(resultId) }, el('h1', {}, 'Results'));
  let firstPopulation = 0;
  let wells: string[] = [];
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
        elements(childOf(setup, RECORD_KEYS.segmentationSetup.locations)).map((location) => {
          const well = childOf(location, RECORD_KEYS.location.well);
          return `${String.fromCharCode(65 + childValue<number>(well, RECORD_KEYS.well.x, 0))}${childValue<number>(well, RECORD_KEYS.well.y, 0) + 1}`;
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

  const plateView = plateViewPart(analytics, resultId, metrics, status, () => ({ firstPopulation, wells, scale }));
  const snapshots = snapshotsPart(analytics, storage, screen, { groupPlots, wellPlots }, status);
  const groups = analysisGroupsPart(analytics, resultId, status);
  screen.append(
    el('h2', {}, 'Populations'),
    legends,
    el('h2', {}, 'Metrics'),
    metrics,
    el('h2', {}, 'Per group'),
    groupPlots,
    el('h2', {}, 'Per well'),
    wellPlots,
    ...plateView,
    ...snapshots,
    ...groups,
    status,
    button('close-segmentation', 'Close', () => {
      void call(analytics, 'exit');
      navigate('/zv/home');
    }),
  );
  return screen;
}
