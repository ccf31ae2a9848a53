// An analysis from the page on the real engine: the test protocol chosen, the segmentation
// prepared over the host's small acquisition, clusters previewed with their overlays, the run,
// and the result's plots per group and per well (the fluorescence protocol that follows it is in
// segmentation-fluorescence.cases.mjs). The engine runs every step as a Python process, whose start
// takes several times longer on a loaded machine: its waits allow for that.
import assert from 'node:assert/strict';
import { join } from 'node:path';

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

  await page.click('#protocol-0');
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 90000 });
  // Cycles the engine refuses: its reason is on the page at once, not after the page's own limit.
  await page.fill('#cycle-first', '-5');
  await page.fill('#cycle-stride', '0');
  await page.click('#create-clusters');
  await page.waitForFunction(
    () => document.querySelector('#setup-message')?.textContent?.startsWith("Couldn't create clusters"),
    null,
    { timeout: 10000 },
  );
  assert.equal(await page.textContent('#setup-message'), "Couldn't create clusters: Negative cycle number or stride");
  await page.screenshot({ path: join(rig.outputDir, 'clusters_refused.png') });
  await page.fill('#cycle-first', '0');
  await page.click('#create-clusters');
  await page.waitForFunction(
    () => document.querySelector('#setup-message')?.textContent?.includes('stride must be at least 1'),
    null,
    { timeout: 10000 },
  );
  await page.fill('#cycle-stride', '1');
  await page.fill('#cycle-last', '1');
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
  // Each chart with its axes, five value ticks and its cycles; each well listed once; no plate
  // view (nor a broken picture) before one is asked for.
  const charts = await page.$$eval('#group-plots svg.plot, #well-plots svg.plot', (svgs) =>
    svgs.map((svg) => ['.axis-x', '.axis-y', '.tick-y', '.tick-x'].map((kind) => svg.querySelectorAll(kind).length)),
  );
  assert.ok(charts.every(([x, y, values, cycles]) => x === 1 && y === 1 && values === 5 && cycles >= 1), JSON.stringify(charts));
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
  await page.screenshot({ path: join(rig.outputDir, 'segmentation_results.png'), fullPage: true });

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
