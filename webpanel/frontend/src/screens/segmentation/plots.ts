// A result's plots: metrics per group and per well, the plate view with its cancel, snapshots and
// their folder, analysis groups.

import { call, Channel } from '../../channel';
import { button, childOf, childValue, el } from '../../dom';
import { navigate } from '../../router';
import { answerOf, api, elements, failureIn, LIMIT_MS, message } from './shared';
import { AreaScale, areaScale, chart, mergeGroups, Plot, plotsPicture, shownMetric, shownPlot } from './charts';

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
