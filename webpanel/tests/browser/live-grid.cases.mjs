// The live-acquisition screen over a grid run on the optical bench's camera: one refractive-index
// visit of A1 over a 2 x 2 grid, whose last volumes the run leaves to the offline reconstruction
// that follows it. The screen says Finished only once every tile's volume is stored, each one
// listed, and its clock runs until then.
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { elapsed, inState } from './liveScreen.mjs';

export const hostArguments = ['--bench'];

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

export async function aGridRunIsFinishedOnceEveryTilesVolumeIsStoredAndListed(rig) {
  const page = await rig.open('/zv/acquisition/live_acquisition');
  await homeReady(page);
  await inState(page, 'waiting');
  const from = rig.host.mark();
  rig.host.process.stdin.write('acquire-ri-grid\n');
  assert.equal(await rig.host.waitFor('ACQUI', 120000, from), 'ACQUIRING');
  const acquiring = Date.now();
  await rig.host.waitFor('ACQUIRED', 180000, from);
  const idle = Date.now();
  await inState(page, 'finished', 30000);

  // What the screen lists when it first says Finished: a volume for each tile.
  const images = await page.$$eval('#live-images .new-image', (items) =>
    items.map((item) => `${item.dataset.cycle}/${item.dataset.index}/${item.dataset.type}`).sort(),
  );
  assert.deepEqual(images, ['0/0/RI', '0/1/RI', '0/2/RI', '0/3/RI']);
  // The run's file holds the same volumes.
  const stored = await page.evaluate(
    () => new Promise((done) => window.channel.objects.storage.allImages(done)),
  );
  assert.deepEqual(
    stored.filter(([, , , type]) => type === 'RI').map(([cycle, , index]) => `${cycle}/${index}/RI`).sort(),
    images,
  );
  // The clock ran from before the first visit until the machine was idle.
  const shown = await elapsed(page);
  assert.ok(shown >= (idle - acquiring) / 1000 - 1.5, `${shown} s shown for ${(idle - acquiring) / 1000} s`);
  assert.equal(await page.textContent('#live-state'), 'Finished');
  await page.screenshot({ path: join(rig.outputDir, 'live_acquisition_grid.png'), fullPage: true });
}
