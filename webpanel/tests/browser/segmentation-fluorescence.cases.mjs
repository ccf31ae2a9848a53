// The fluorescence protocol from the page on the real engine, after the label-free analysis it
// follows: the threshold typed, as its protocol server receives it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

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
  await rig.host.waitFor('ANALYTICS_READY', 90000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-analysis\n');
  assert.equal(await rig.host.waitFor('ANALYSIS_', 90000, mark), 'ANALYSIS_OPEN');
  const manualRuns = (await serverBodies(rig, '/fluo/compute/manual')).length;
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await homeReady(page);
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 90000 });
  assert.match(await page.textContent('#protocol-1'), /^Cell count fluorescence 1\.0/);

  // Without a result of its parent, the parent's set-up comes first.
  await page.click('#protocol-1');
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 90000 });
  // The first two cycles, counted from 1.
  await page.fill('#cycle-last', '2');
  await page.fill('#segmentation-name', 'Cells first');
  await page.click('#create-clusters');
  await page.waitForSelector('#segmentation-preview .cluster', { timeout: 90000 });
  await page.click('#run-segmentation');
  await page.waitForSelector('#segmentation-plots', { timeout: 120000 });
  const parent = Number(await page.getAttribute('#segmentation-plots', 'data-result'));
  assert.ok(parent > 0, String(parent));

  // Home (by way of the choice of its mode while none is remembered), then the analysis again.
  await page.click('#nav-home');
  await page.waitForSelector('#start-analysis, #choose-light', { timeout: 10000 });
  if (await page.$('#choose-light')) await page.click('#choose-light');
  await page.click('#start-analysis');
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 90000 });
  await page.click('#protocol-1');
  await page.waitForSelector('#segmentation-setup-fluo', { timeout: 180000 });
  // The channels by their display names, in the order of the native side's table.
  await page.waitForSelector('#fluo-channel option', { state: 'attached', timeout: 30000 });
  assert.deepEqual(
    await page.$$eval('#fluo-channel option', (options) => options.map((option) => [option.value, option.textContent])),
    [
      ['DAPI', 'DAPI'],
      ['FITC', 'FITC'],
      ['TRITC', 'TRITC'],
      ['Cy5', 'Cy5'],
    ],
  );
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
