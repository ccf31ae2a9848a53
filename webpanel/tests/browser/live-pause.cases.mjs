// A user's pause on the optical bench's camera, as the application runs it: a new set-up made on
// the set-up screen from nothing (refractive index and DAPI at every visit of one field of A1, three cycles two
// seconds apart), started there and followed on the live screen. A Pause pressed in the first
// cycle holds the run at the end of that cycle with Resume offered, Resume runs the other two
// cycles, and the archive records the one pause.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { choosePlate, inState, openSetUpScreen, resumesToTheEnd, startRun, staysPaused } from './liveScreen.mjs';

export const hostArguments = ['--bench'];

const text = (page, id) => page.textContent(id);

/** The pauses and the cycles that the .xvol at path records in its index, read with Python's
 * zipfile. */
function recorded(path) {
  const script = `
import json, sys, zipfile
def child(group, name):
    return next(c for c in group["value"] if c["name"] == name)
with zipfile.ZipFile(sys.argv[1]) as archive:
    index = json.loads(archive.read("index.json"))
pauses = child(index, "pause_information_list")["value"]
frames = [child(vol, "number_of_frames")["value"] for vol in child(index, "vol_metadata_list")["value"]]
print(json.dumps({"pauses": [{c["name"]: c["value"] for c in pause["value"]} for pause in pauses], "frames": frames}))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

export async function aPausePressedInTheFirstCycleOfASetUpMadeOnThePageHoldsUntilResume(rig) {
  const { folder, page } = await openSetUpScreen(rig, 60000);
  const file = join(folder, 'paused by the user.xvol');
  // A new set-up, as a user who has kept none starts from.
  await page.selectOption('#setup-template', '');
  await page.waitForFunction(() => document.querySelector('#channel-ri').checked, undefined, { timeout: 10000 });
  await choosePlate(page, '96WP 6mm');
  await page.fill('#setup-from', 'A1');
  await page.fill('#setup-to', 'A1');
  await page.fill('#setup-grid-side', '1');
  await page.fill('#setup-cycles', '3');
  await page.fill('#setup-period', '2');
  await page.check('#channel-ri');
  await page.check('#channel-dapi');
  await page.fill('#setup-save-path', file);
  await page.dispatchEvent('#setup-save-path', 'change');
  await page.click('#focus-define');
  await page.waitForFunction(() => !document.querySelector('#focus-set').disabled, undefined, { timeout: 30000 });
  await page.click('#focus-set');
  await page.waitForSelector('#setup[data-focus="done"]', { timeout: 30000 });

  const from = await startRun(page, rig);

  // The first cycle runs (after the calibration at its location): Pause is pressed there.
  await page.waitForFunction(
    () =>
      document.querySelector('#live-acquisition').dataset.state === 'acquiring' &&
      document.querySelector('#live-cycle').textContent === '1 of 3',
    undefined,
    { timeout: 120000 },
  );
  assert.ok(await page.isEnabled('#live-pause'));
  await page.click('#live-pause');
  assert.equal(await text(page, '#live-state'), 'Acquiring (pausing at the end of the cycle)');

  // Paused at the end of the first cycle, with Resume offered; it holds while the clock runs on
  // for well over two periods.
  await inState(page, 'paused', 90000);
  assert.equal(await text(page, '#live-state'), 'Paused');
  assert.equal(await text(page, '#live-cycle'), '1 of 3');
  assert.ok(await page.isEnabled('#live-resume'));
  assert.ok(await page.isDisabled('#live-pause'));
  await staysPaused(page);
  assert.equal(await text(page, '#live-cycle'), '1 of 3');

  await resumesToTheEnd(page, rig.host, from);

  // The archive: every cycle of the field, and one pause, begun at the second cycle, that ended.
  const written = recorded(file);
  assert.deepEqual(written.frames, [3], JSON.stringify(written));
  assert.equal(written.pauses.length, 1, JSON.stringify(written));
  assert.equal(written.pauses[0].cycle, 1);
  assert.ok(written.pauses[0].end_time > written.pauses[0].start_time, JSON.stringify(written));
  const errors = page.messages.filter((message) => message.startsWith('error') && !message.includes('Failed to load resource'));
  assert.deepEqual(errors, []);
}
