// An analysis from the page on the real engine: the test protocol chosen, the segmentation
// prepared over the host's small acquisition, clusters previewed with their overlays, the run,
// and the result's plots per group and per well; the fluorescence protocol that follows it, with
// the threshold typed, as its protocol server receives it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

export async function theTestProtocolSegmentsTheAcquisitionAndItsResultIsPlotted(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 30000);
  // The cases before may have opened files of their own.
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-analysis\n');
  assert.equal(await rig.host.waitFor('ANALYSIS_', 30000, mark), 'ANALYSIS_OPEN');
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await homeReady(page);
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 30000 });
  assert.match(await page.textContent('#protocol-0'), /^Cell count 1\.0/);

  await page.click('#protocol-0');
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 30000 });
  await page.fill('#cycle-last', '1');
  await page.fill('#segmentation-name', '  From the page ');
  await page.click('#create-clusters');

  await page.waitForSelector('#segmentation-preview .cluster', { timeout: 30000 });
  const clusters = await page.$$eval('#segmentation-preview .cluster', (nodes) =>
    nodes.map((node) => Number(node.dataset.images)),
  );
  assert.ok(clusters.length >= 1, JSON.stringify(clusters));
  assert.equal(
    clusters.reduce((sum, images) => sum + images, 0),
    Number(await page.getAttribute('#segmentation-preview', 'data-total')),
  );
  await page.click('#compute-previews');
  await page.waitForSelector('#segmentation-preview[data-previews="done"]', { timeout: 30000 });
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
  await rig.host.waitFor('ANALYTICS_READY', 30000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('close-files\n');
  await rig.host.waitFor('FILES_CLOSED', 30000, mark);
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await homeReady(page);
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 30000 });
  await page.click('#protocol-0');
  await page.waitForSelector('#choose-protocol[data-refused="true"]', { timeout: 30000 });
  assert.match(await page.textContent('#protocol-message'), /^The segmentation could not be prepared/);
  assert.ok(page.url().endsWith('#/zv/segmentation/choose_protocol'), page.url());
  assert.ok(await page.isVisible('#protocol-0'));
  await page.screenshot({ path: join(rig.outputDir, 'protocol_not_prepared.png') });
}

/** The bodies the protocol servers received so far, of the requests to route. */
async function serverBodies(rig, route) {
  const file = (await rig.host.waitFor('SERVER_LOG ')).slice('SERVER_LOG '.length);
  let record = { bodies: [] };
  try {
    record = JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    if (error.code !== 'ENOENT') throw error;
  }
  return record.bodies.filter((body) => body.request === `POST ${route}`).map((body) => body.body);
}

// The fluorescence protocol follows the label-free analysis it names as its parent: chosen
// first, the parent runs, and the result it leaves is the one the fluorescence analysis starts
// from. The threshold typed for the channel reaches the protocol server with the populations it
// defines, on the route of a run with the user's choices.
export async function theFluorescenceThresholdTypedReachesTheProtocolServer(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 30000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-analysis\n');
  assert.equal(await rig.host.waitFor('ANALYSIS_', 30000, mark), 'ANALYSIS_OPEN');
  const manualRuns = (await serverBodies(rig, '/fluo/compute/manual')).length;
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await homeReady(page);
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 30000 });
  assert.match(await page.textContent('#protocol-1'), /^Cell count fluorescence 1\.0/);

  // Without a result of its parent, the parent's set-up comes first.
  await page.click('#protocol-1');
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 30000 });
  await page.fill('#cycle-last', '1');
  await page.fill('#segmentation-name', 'Cells first');
  await page.click('#create-clusters');
  await page.waitForSelector('#segmentation-preview .cluster', { timeout: 30000 });
  await page.click('#run-segmentation');
  await page.waitForSelector('#segmentation-plots', { timeout: 120000 });
  const parent = Number(await page.getAttribute('#segmentation-plots', 'data-result'));
  assert.ok(parent > 0, String(parent));

  // Home (by way of the choice of its mode while none is remembered), then the analysis again.
  await page.click('#nav-home');
  await page.waitForSelector('#start-analysis, #choose-light', { timeout: 10000 });
  if (await page.$('#choose-light')) await page.click('#choose-light');
  await page.click('#start-analysis');
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 30000 });
  await page.click('#protocol-1');
  await page.waitForSelector('#segmentation-setup-fluo', { timeout: 90000 });
  await page.selectOption('#fluo-channel', 'FITC');
  assert.equal(await page.textContent('#fluo-populations'), 'Populations: FITC positive, FITC negative');
  // Its own name: the result it follows has the one the label-free set-up gave.
  assert.equal(await page.inputValue('#fluo-name'), 'Cells first fluorescence');
  await page.fill('#fluo-threshold', '37');
  await page.click('#fluo-run');
  await page.waitForFunction(
    (parentId) => {
      const plots = document.querySelector('#segmentation-plots');
      return plots !== null && Number(plots.dataset.result) > parentId;
    },
    parent,
    { timeout: 120000 },
  );

  const runs = await serverBodies(rig, '/fluo/compute/manual');
  assert.equal(runs.length, manualRuns + 1, JSON.stringify(runs));
  const run = runs[runs.length - 1];
  assert.equal(run.parent_id, parent);
  assert.equal(run.name, 'Cells first fluorescence');
  // The engine names the FITC channel by its dye, GFP.
  assert.deepEqual(run.fluo_pops, [{ group_name: 'All', info: [{ channel: 'GFP', fluo_threshold: 37 }] }]);
  assert.deepEqual(run.bio_pops, [
    { name: 'FITC positive', response: [{ channel: 'GFP', response: 'positive' }] },
    { name: 'FITC negative', response: [{ channel: 'GFP', response: 'negative' }] },
  ]);
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}
