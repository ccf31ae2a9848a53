// The live-acquisition screen following a small acquisition of the emulated microscope from its
// start to its end: state, cycle, location, the new images as storage takes them, and the pause
// and resume buttons.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
const inState = (page, state, timeout = 30000) =>
  page.waitForSelector(`#live-acquisition[data-state="${state}"]`, { timeout });

export async function theLiveAcquisitionScreenFollowsARunToItsEnd(rig) {
  const page = await rig.open('/zv/acquisition/live_acquisition');
  await homeReady(page);
  await inState(page, 'waiting');
  assert.equal(await page.textContent('#live-state'), 'Waiting for the acquisition');
  assert.ok(await page.isDisabled('#live-pause'));

  const from = rig.host.mark();
  rig.host.process.stdin.write('acquire\n');
  // The host's answer, "ACQUIRING" or the refusal with its reason.
  assert.equal(await rig.host.waitFor('ACQUI', 120000, from), 'ACQUIRING');
  await inState(page, 'acquiring');
  await page.waitForSelector('#live-images .new-image', { timeout: 30000 });
  assert.match(await page.textContent('#live-location'), /^A1, tile [12]$/);
  assert.match(await page.textContent('#live-cycle'), /^1 of 3$/);

  // Asked in the first cycle, a pause when possible takes effect at a later cycle's start; resume
  // goes on.
  await page.click('#live-pause');
  await inState(page, 'paused');
  assert.equal(await page.textContent('#live-state'), 'Paused');
  assert.ok(await page.isEnabled('#live-resume'));
  assert.ok(await page.isDisabled('#live-pause'));
  await page.click('#live-resume');
  await inState(page, 'acquiring');
  await page.screenshot({ path: join(rig.outputDir, 'live_acquisition_running.png'), fullPage: true });

  await rig.host.waitFor('ACQUIRED', 120000, from);
  await inState(page, 'finished');
  assert.equal(await page.textContent('#live-cycle'), '3 of 3');
  const images = await page.$$eval('#live-images .new-image', (items) =>
    items.map((item) => `${item.dataset.cycle}/${item.dataset.index}/${item.dataset.type}`).sort(),
  );
  assert.deepEqual(images, ['0/0/DAPI', '0/1/DAPI', '1/0/DAPI', '1/1/DAPI', '2/0/DAPI', '2/1/DAPI']);
  // Each image's preview was asked for by the channel's stored name, read from the native
  // side's channel table.
  await page.waitForFunction(
    () => [...document.querySelectorAll('#live-images .new-image')].every((item) => item.hasAttribute('data-request')),
    null,
    { timeout: 30000 },
  );
  for (const control of ['#live-pause', '#live-resume', '#live-stop', '#live-abort']) {
    assert.ok(await page.isDisabled(control), `${control} at the end`);
  }
  // The first page of the browser's profile asks the host for a /favicon.ico it does not serve,
  // whichever case opens it.
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}
