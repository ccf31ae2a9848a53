// An analysis from the page on the real engine: the test protocol chosen, the segmentation
// prepared over the host's small acquisition, clusters previewed with their overlays, the run,
// and the result's plots per group and per well (the fluorescence protocol that follows it is in
// segmentation-fluorescence.cases.mjs). The engine runs every step as a Python process, whose start
// takes several times longer on a loaded machine: its waits allow for that.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { unfitTexts } from './textFit.mjs';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

export async function theTestProtocolSegmentsTheAcquisitionAndItsResultIsPlotted(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 90000);
  // The cases before may have opened files of their own.
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-analysis\n');
  assert.equal(await rig.host.waitFor('ANALYSIS_', 90000, mark), 'ANALYSIS_OPEN');
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await homeReady(page);
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 90000 });
  assert.match(await page.textContent('#protocol-0'), /^Cell count 1\.0/);
  // Its install time as a user reads it, and buttons drawn as the page's others are.
  assert.match(await page.textContent('[data-protocol="0"] .install-date'), /^installed \d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  for (const id of ['#protocol-0', '#uninstall-0', '#install-module']) {
    assert.equal(await page.$eval(id, (button) => getComputedStyle(button).backgroundColor), 'rgb(54, 64, 74)', id);
  }

  await page.click('#protocol-0');
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 90000 });
  // Fields the clusters would be refused for: each told beside its field with the range it may
  // take (the acquisition's two cycles); the page stays on the set-up.
  const rows = [
    { first: '-5', last: '2', stride: '0', parameter: '1', notes: {
      'cycle-first': 'First cycle: "-5" is not a cycle of the acquisition (1 to 2)',
      'cycle-stride': 'Stride: "0" is not a stride (a whole number, at least 1)' } },
    { first: '1', last: '99', stride: '1', parameter: 'abc', notes: {
      'cycle-last': 'Last cycle: "99" is not a cycle of the acquisition (1 to 2)',
      'parameter-value': 'Parameter: "abc" is not a number' } },
    { first: '2', last: '1', stride: '1.5', parameter: '', notes: {
      'cycle-last': 'Last cycle: 1 comes before the first cycle, 2',
      'cycle-stride': 'Stride: "1.5" is not a stride (a whole number, at least 1)',
      'parameter-value': 'Parameter: a number is needed' } },
  ];
  for (const row of rows) {
    await page.fill('#cycle-first', row.first);
    await page.fill('#cycle-last', row.last);
    await page.fill('#cycle-stride', row.stride);
    await page.fill('#parameter-value', row.parameter);
    await page.click('#create-clusters');
    const notes = await page.$$eval('#segmentation-setup .field-problem', (spans) =>
      Object.fromEntries(spans.filter((span) => !span.hidden).map((span) => [span.id.replace(/-problem$/, ''), span.textContent])),
    );
    assert.deepEqual(notes, row.notes, JSON.stringify(row));
    assert.equal(await page.textContent('#setup-message'), 'Correct the fields marked above to create the clusters.');
    assert.ok(page.url().endsWith('#/zv/segmentation/new_setup'), page.url());
  }
  await page.screenshot({ path: join(rig.outputDir, 'clusters_refused.png') });
  // Cycles as the user counts them, from 1: the first is the file's cycle 0.
  assert.equal(await page.getAttribute('#cycle-first', 'min'), '1');
  await page.fill('#cycle-first', '1');
  await page.fill('#parameter-value', '1');
  await page.fill('#cycle-stride', '1');
  await page.fill('#cycle-last', '2');
  await page.fill('#segmentation-name', '  From the page ');
  await page.click('#create-clusters');

  await page.waitForSelector('#segmentation-preview .cluster', { timeout: 90000 });
  const clusters = await page.$$eval('#segmentation-preview .cluster', (nodes) =>
    nodes.map((node) => Number(node.dataset.images)),
  );
  assert.ok(clusters.length >= 1, JSON.stringify(clusters));
  assert.equal(
    clusters.reduce((sum, images) => sum + images, 0),
    Number(await page.getAttribute('#segmentation-preview', 'data-total')),
  );
  await page.click('#compute-previews');
  await page.waitForSelector('#segmentation-preview[data-previews="done"]', { timeout: 90000 });
  assert.equal(await page.textContent('#preview-message'), 'Previews computed');
  assert.ok((await page.$$('#segmentation-preview img.overlay')).length >= 1);
  const representatives = await page.$$eval('#segmentation-preview img.representative', (images) =>
    images.map((image) => image.naturalWidth),
  );
  assert.ok(representatives.length >= 1 && representatives.every((width) => width > 0 && width <= 448));
  await page.screenshot({ path: join(rig.outputDir, 'segmentation_clusters.png'), fullPage: true });

  await page.click('#run-segmentation');
  await page.waitForSelector('#segmentation-plots[data-plotted="true"]', { timeout: 120000 });
  assert.match(page.url(), /#\/zv\/segmentation\/visualization\/v1\?resultId=\d+$/);
  assert.ok((await page.$$('#group-plots svg.plot')).length >= 1);
  assert.ok((await page.$$('#well-plots svg.plot')).length >= 1);
  assert.ok((await page.$$('#metric-list li')).length >= 1);
  // Each chart with its axes, its value ticks and its cycles; each well listed once; no plate
  // view (nor a broken picture) before one is asked for.
  const charts = await page.$$eval('#group-plots svg.plot, #well-plots svg.plot', (svgs) =>
    svgs.map((svg) => ['.axis-x', '.axis-y', '.tick-y', '.tick-x'].map((kind) => svg.querySelectorAll(kind).length)),
  );
  assert.ok(charts.every(([x, y, values, cycles]) => x === 1 && y === 1 && values >= 2 && cycles >= 1), JSON.stringify(charts));
  // The cycles the analysis covers, the file's 0 and 1, counted from 1 as the exported tables
  // count them; a count's axis in whole numbers only, up from 0 to at least the highest count,
  // evenly spaced.
  const axes = await page.$$eval('#group-plots svg.plot, #well-plots svg.plot', (svgs) =>
    svgs.map((svg) => ({
      title: svg.querySelector('.plot-title').textContent,
      cycles: [...svg.querySelectorAll('.tick-x')].map((tick) => tick.textContent),
      tips: [...svg.querySelectorAll('circle title')].map((tip) => tip.textContent.split(':')[0]),
      ticks: [...svg.querySelectorAll('.tick-y')].map((tick) => Number(tick.textContent)),
      values: [...svg.querySelectorAll('circle')].map((dot) => Number(dot.dataset.value)),
    })),
  );
  for (const axis of axes) {
    assert.deepEqual(axis.cycles, ['1', '2'], JSON.stringify(axis));
    assert.ok(axis.tips.every((tip) => tip === 'cycle 1' || tip === 'cycle 2'), JSON.stringify(axis));
    const steps = axis.ticks.slice(1).map((tick, i) => tick - axis.ticks[i]);
    assert.ok(steps.every((step) => step > 0 && Math.abs(step - steps[0]) <= 1e-9 * Math.abs(steps[0])), JSON.stringify(axis));
    assert.ok(axis.ticks[0] <= Math.min(0, ...axis.values), JSON.stringify(axis));
    assert.ok(axis.ticks[axis.ticks.length - 1] >= Math.max(...axis.values), JSON.stringify(axis));
  }
  const counts = axes.filter((axis) => axis.title === 'Count');
  assert.ok(counts.length >= 1, JSON.stringify(axes.map((axis) => axis.title)));
  for (const count of counts) {
    assert.ok(count.ticks.every((tick) => Number.isInteger(tick)), JSON.stringify(count));
    assert.equal(count.ticks[0], 0, JSON.stringify(count));
  }
  const wells = await page.$$eval('#well-plots .plot-group', (groups) => groups.map((group) => group.dataset.name));
  assert.equal(new Set(wells).size, wells.length, JSON.stringify(wells));
  // The protocol counts areas in pixels; the stored images' voxels are 0.1 x 0.1 um, so the page
  // shows them in square micrometres: the metric, the chart's title and each value, 0.01 um2 a
  // pixel, against the values the engine gives.
  assert.equal(await page.getAttribute('#segmentation-plots', 'data-area-unit'), 'µm²');
  assert.equal(await page.textContent('#metric-list li[data-metric="Mean area [px]"]'), 'Mean area [µm²]');
  const areas = await page.evaluate(async (resultId) => {
    const analytics = window.channel.objects.kelvo_analytics_api;
    const groups = await new Promise((resolve) => {
      const answer = (success, message, data) => {
        analytics.plottingData.disconnect(answer);
        resolve(data);
      };
      analytics.plottingData.connect(answer);
      analytics.getPlottingData(resultId);
    });
    const name = groups[0].name;
    const pixels = groups
      .filter((group) => group.name === name)
      .flatMap((group) => group.plots.filter((plot) => plot.name === 'Mean area [px]'))
      .flatMap((plot) => plot.values.flatMap((series) => series.values.filter((value) => value !== null)));
    const group = [...document.querySelectorAll('#group-plots .plot-group')].find((node) => node.dataset.name === name);
    const chart = [...(group?.querySelectorAll('svg.plot') ?? [])].find(
      (svg) => svg.querySelector('.plot-title').textContent === 'Mean area [µm²]',
    );
    const shown = chart ? [...chart.querySelectorAll('circle')].map((dot) => Number(dot.dataset.value)) : null;
    return { pixels, shown };
  }, Number(await page.getAttribute('#segmentation-plots', 'data-result')));
  assert.ok(areas.pixels.length >= 1 && areas.pixels.some((value) => value > 0), JSON.stringify(areas));
  assert.equal(areas.shown?.length, areas.pixels.length, JSON.stringify(areas));
  areas.pixels.forEach((value, index) => {
    assert.ok(Math.abs(areas.shown[index] - value * 0.01) <= 1e-9 * Math.max(1, value), JSON.stringify(areas));
  });
  assert.ok(await page.isHidden('#plate-view'));
  assert.deepEqual(await unfitTexts(page), []);
  await page.screenshot({ path: join(rig.outputDir, 'segmentation_results.png'), fullPage: true });

  // Every chart saved in one picture that reads on its own: on the charts' ground, each text in
  // a colour that stands out from it. The file dialog is answered with a file of the test's own.
  const folder = mkdtempSync(join(tmpdir(), 'zv-plots-'));
  const file = join(folder, 'plots.svg');
  const from = rig.host.mark();
  rig.host.process.stdin.write(`answer-file-dialog ${file}\n`);
  await rig.host.waitFor('FILE_DIALOG_ARMED', 10000, from);
  const armed = rig.host.mark();
  await page.click('#save-snapshot');
  assert.match(await rig.host.waitFor('FILE_DIALOG_', 30000, armed), /^FILE_DIALOG_ANSWERED /);
  await page.waitForFunction(() => document.querySelector('#plots-message').textContent.startsWith('Saved '), null, {
    timeout: 10000,
  });
  assert.equal(await page.textContent('#plots-message'), `Saved ${file}`);
  const saved = readFileSync(file, 'utf8');
  const picture = await page.evaluate((text) => {
    const document = new DOMParser().parseFromString(text, 'image/svg+xml');
    const root = document.documentElement;
    const luminance = (colour) => {
      const hex = /^#([0-9a-f]{6})$/i.exec(colour ?? '');
      if (!hex) return undefined;
      const channel = (offset) => {
        const c = parseInt(hex[1].slice(offset, offset + 2), 16) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * channel(0) + 0.7152 * channel(2) + 0.0722 * channel(4);
    };
    const ground = root.querySelector(':scope > rect');
    const background = luminance(ground?.getAttribute('fill'));
    const contrasts = [...root.querySelectorAll('text')].map((text) => {
      const fill = luminance(text.getAttribute('fill'));
      if (fill === undefined || background === undefined) return 0;
      return (Math.max(fill, background) + 0.05) / (Math.min(fill, background) + 0.05);
    });
    return {
      root: root.tagName,
      groundCovers: ground?.getAttribute('width') === root.getAttribute('width') && ground?.getAttribute('height') === root.getAttribute('height'),
      charts: [...root.querySelectorAll('svg.plot')].map((svg) => svg.querySelector('.plot-title').textContent),
      chartGrounds: [...root.querySelectorAll('svg.plot')].every((svg) => svg.querySelector(':scope > rect.plot-ground')),
      lowestContrast: Math.min(...contrasts),
    };
  }, saved);
  const shownCharts = await page.$$eval('#group-plots svg.plot, #well-plots svg.plot', (svgs) =>
    svgs.map((svg) => svg.querySelector('.plot-title').textContent),
  );
  assert.equal(picture.root, 'svg');
  assert.ok(picture.groundCovers, JSON.stringify(picture));
  assert.ok(picture.chartGrounds, JSON.stringify(picture));
  assert.deepEqual(picture.charts, shownCharts);
  assert.ok(picture.lowestContrast >= 4.5, JSON.stringify(picture));

  // The plate view of the first metric after the count, asked for in the unit its charts show
  // (the host embeds no interpreter to draw it: the engine's tests look at the picture).
  const asked = [];
  await page.exposeFunction('recordPlateView', (args) => asked.push(args));
  await page.evaluate(() => {
    const analytics = window.channel.objects.kelvo_analytics_api;
    const engine = analytics.getPlateView.bind(analytics);
    analytics.getPlateView = (...args) => {
      window.recordPlateView(args.filter((arg) => typeof arg !== 'function'));
      return engine(...args);
    };
  });
  await page.click('#compute-plate-view');
  await page.waitForFunction(() => document.querySelector('#plots-message').textContent.startsWith('No plate view'), null, {
    timeout: 60000,
  });
  assert.equal(asked.length, 1);
  const [, metric, filtering, , , title, factor] = asked[0];
  assert.equal(filtering, -1);
  const shownName = await page.textContent(`#metric-list li[data-metric="${metric}"]`);
  assert.equal(title, shownName);
  // 0.1 x 0.1 um a pixel.
  assert.ok(Math.abs(factor - (/\[px\]$/.test(metric) ? 0.01 : 1)) < 1e-12, `${metric}: ${factor}`);
  assert.ok(await page.isHidden('#plate-view'));

  await page.click('#close-segmentation');
  await page.waitForSelector('#home', { timeout: 10000 });
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}

// A protocol chosen while no acquisition is open: the preparation fails, and the user stays on
// the protocols with the reason, free to open a file and choose again.
export async function aProtocolThatCannotBePreparedSaysWhyAndStays(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 90000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('close-files\n');
  await rig.host.waitFor('FILES_CLOSED', 90000, mark);
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await homeReady(page);
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 90000 });
  await page.click('#protocol-0');
  await page.waitForSelector('#choose-protocol[data-refused="true"]', { timeout: 90000 });
  assert.match(await page.textContent('#protocol-message'), /^The segmentation could not be prepared/);
  assert.ok(page.url().endsWith('#/zv/segmentation/choose_protocol'), page.url());
  assert.ok(await page.isVisible('#protocol-0'));
  await page.screenshot({ path: join(rig.outputDir, 'protocol_not_prepared.png') });
}

/** The bodies the protocol servers received so far, of the requests to route. */
