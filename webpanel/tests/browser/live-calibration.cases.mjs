// The live-acquisition screen over a run that calibrates first, on the optical bench's camera:
// three refractive-index visits of A1 two seconds apart, so that the calibration outlasts the
// period and every cycle is overdue. While the calibration runs the screen says so, with its steps,
// the location and the time since the start; a Pause pressed then is told as asked for, takes
// effect at the end of the first cycle and holds until Resume, whatever the microscope reports
// meanwhile; the visits fill the progress bar, and the archive records the pause.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { inState, resumesToTheEnd, staysPaused } from './liveScreen.mjs';

export const hostArguments = ['--bench'];

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
const text = (page, id) => page.textContent(id);
const isPaused = (page) =>
  page.evaluate(() => new Promise((done) => window.channel.objects.acquisition_acquiring_state.isPaused(done)));

/** The pauses that the .xvol at path records in its index, read with Python's zipfile. */
function recordedPauses(path) {
  const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    index = json.loads(archive.read("index.json"))
pauses = next(c for c in index["value"] if c["name"] == "pause_information_list")["value"]
print(json.dumps([{c["name"]: c["value"] for c in pause["value"]} for pause in pauses]))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

export async function aPauseAskedDuringTheCalibrationHoldsAtTheEndOfTheFirstCycleUntilResume(rig) {
  const folder = (await rig.host.waitFor('ACQUISITION_FOLDER ')).split(' ').slice(1).join(' ');
  const page = await rig.open('/zv/acquisition/live_acquisition');
  await homeReady(page);
  await inState(page, 'waiting');

  // What the screen shows, each time it changes, from the start on.
  await page.evaluate(() => {
    window.zvShown = [];
    const read = () => {
      const shown = ['#live-state', '#live-cycle', '#live-location', '#live-elapsed', '#live-calibration-text', '#live-progress-text']
        .map((id) => document.querySelector(id).textContent)
        .join(' | ');
      if (window.zvShown[window.zvShown.length - 1] !== shown) window.zvShown.push(shown);
    };
    new MutationObserver(read).observe(document.querySelector('#live-acquisition'), {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
  });
  const from = rig.host.mark();
  rig.host.process.stdin.write('acquire-ri-paced\n');
  // The calibration at the first location: said, with its location; a Pause pressed now is told as
  // asked for and can be withdrawn.
  await page.waitForFunction(() => document.querySelector('#live-state').textContent === 'Calibrating', undefined, {
    timeout: 60000,
  });
  await page.waitForFunction(() => document.querySelector('#live-location').textContent === 'A1', undefined, {
    timeout: 30000,
  });
  assert.equal(await text(page, '#live-cycle'), '-');
  assert.equal(await text(page, '#live-progress-text'), '0 of 3 visits done');
  const midRun = join(rig.outputDir, 'live_acquisition_calibrating.png');
  // Mid-calibration on the picture when its steps come in time.
  await page
    .waitForFunction(() => /^Step \d+ of \d+$/.test(document.querySelector('#live-calibration-text').textContent), undefined, {
      timeout: 10000,
    })
    .catch(() => undefined);
  await page.screenshot({ path: midRun, fullPage: true });
  await page.click('#live-pause');
  assert.match(await text(page, '#live-state'), /^(Calibrating|Acquiring) \(pausing at the end of the cycle\)$/);
  assert.ok(await page.isDisabled('#live-pause'));
  assert.ok(await page.isEnabled('#live-resume'));
  assert.equal(await rig.host.waitFor('ACQUI', 120000, from), 'ACQUIRING');

  // In effect at the end of the first cycle, which the calibration made overdue.
  await inState(page, 'paused', 90000);
  await page.screenshot({ path: join(rig.outputDir, 'live_acquisition_paused.png'), fullPage: true });
  assert.equal(await text(page, '#live-state'), 'Paused');
  assert.equal(await text(page, '#live-cycle'), '1 of 3');
  assert.equal(await text(page, '#live-progress-text'), '1 of 3 visits done');
  assert.ok(await page.isEnabled('#live-resume'));
  // While it calibrated, the screen counted the time and the calibration's steps.
  const shown = await page.evaluate(() => window.zvShown);
  const calibrating = shown.filter((line) => line.startsWith('Calibrating'));
  assert.ok(
    calibrating.some((line) => /^Calibrating[^|]* \| - \| A1 \| [1-9]\d* s \| /.test(line)),
    JSON.stringify(shown),
  );
  assert.ok(
    calibrating.some((line) => /\| Step \d+ of \d+ \|/.test(line)),
    JSON.stringify(shown),
  );

  // It holds: the first cycle's volume is stored, a report of the microscope that the paused run
  // does not await (a DAC tuning's end) changes nothing, and the overdue cycles wait while the
  // clock runs on for well over two periods.
  await page.waitForSelector('#live-images .new-image[data-type="RI"]', { timeout: 90000 });
  const reported = rig.host.mark();
  rig.host.process.stdin.write('report-dac-tuning-done\n');
  await rig.host.waitFor('DAC_TUNING_DONE_REPORTED', 30000, reported);
  // The screen would leave the pause once the run ends; it stays while the clock runs on.
  await staysPaused(page);
  assert.equal(await text(page, '#live-cycle'), '1 of 3');
  assert.equal(await isPaused(page), true);

  await resumesToTheEnd(page, rig.host, from);
  assert.equal(await page.getAttribute('#live-progress', 'value'), '3');
  assert.equal(await text(page, '#live-calibration-text'), 'Done (8 steps)');
  // The volumes reconstructed during the run, each told once; a hologram set still queued when the
  // run finishes is kept for the offline reconstruction instead (a loaded machine).
  const images = await page.$$eval('#live-images .new-image', (items) => items.map((item) => `${item.dataset.cycle}/${item.dataset.type}`).sort());
  assert.equal(images[0], '0/RI', JSON.stringify(images));
  assert.deepEqual(images, [...new Set(images)].filter((image) => /^[0-2]\/RI$/.test(image)), JSON.stringify(images));

  // One pause, begun at the start of the second cycle, ended after it began.
  const pauses = recordedPauses(join(folder, 'paced.xvol'));
  assert.equal(pauses.length, 1, JSON.stringify(pauses));
  assert.equal(pauses[0].cycle, 1);
  assert.ok(pauses[0].end_time > pauses[0].start_time, JSON.stringify(pauses));
  const errors = page.messages.filter((message) => message.startsWith('error') && !message.includes('Failed to load resource'));
  assert.deepEqual(errors, []);
}
