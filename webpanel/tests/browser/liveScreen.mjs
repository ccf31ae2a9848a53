// What the browser cases of a run share: the set-up screen opened and ready, a plate of it chosen by
// its name, a run started from it, and the live screen's states, its clock through a pause and a
// resumed run's end.
import assert from 'node:assert/strict';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

/** The host's acquisition folder and the set-up screen, loaded and ready (readiness follows the
 * machine's wait for the device). */
export async function openSetUpScreen(rig, timeout = 30000) {
  const folder = (await rig.host.waitFor('ACQUISITION_FOLDER ')).split(' ').slice(1).join(' ');
  const page = await rig.open('/zv/acquisition/new_setup');
  await homeReady(page);
  await page.waitForSelector('#setup[data-loaded="true"]', { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('#setup-ready').textContent === 'Ready', undefined, { timeout });
  return { folder, page };
}

/** Starts the set-up on page's screen as a user does and holds that it was not refused: the live
 * screen follows it. Answers the host's mark before the start, to wait for the run's end from. */
export async function startRun(page, rig) {
  const from = rig.host.mark();
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(
    () => document.querySelector('#live-acquisition') || document.querySelector('#setup-message')?.textContent,
    undefined,
    { timeout: 60000 },
  );
  const refusal = await page.evaluate(() => document.querySelector('#setup-message')?.textContent ?? null);
  assert.equal(refusal, null);
  return from;
}

/** Selects the set-up screen's plate called name; answers its option's value and text. */
export async function choosePlate(page, name) {
  const plates = await page.$$eval('#setup-plate option', (options) => options.map((o) => [o.value, o.textContent]));
  const plate = plates.find(([, text]) => text === name);
  assert.ok(plate, JSON.stringify(plates));
  await page.selectOption('#setup-plate', plate[0]);
  return plate;
}

/** The live screen's elapsed time, in seconds. */
export const elapsed = async (page) => Number((await page.textContent('#live-elapsed')).replace(' s', ''));

/** Holds that the live screen stays paused while its clock runs on for six seconds (it would
 * leave the pause once the run ends). */
export async function staysPaused(page) {
  const pausedAt = await elapsed(page);
  await page.waitForFunction(
    (at) =>
      document.querySelector('#live-acquisition').dataset.state !== 'paused' ||
      Number(document.querySelector('#live-elapsed').textContent.replace(' s', '')) >= at + 6,
    pausedAt,
    { timeout: 60000 },
  );
  assert.equal(await page.getAttribute('#live-acquisition', 'data-state'), 'paused');
}

/** Waits until the live screen shows the run in state. */
export const inState = (page, state, timeout = 60000) =>
  page.waitForSelector(`#live-acquisition[data-state="${state}"]`, { timeout });

/** Resumes the paused run of three cycles and follows it to its end, which host tells after from:
 * the screen acquires again, then finishes with every cycle and visit done. */
export async function resumesToTheEnd(page, host, from) {
  await page.click('#live-resume');
  await inState(page, 'acquiring');
  await host.waitFor('ACQUIRED', 180000, from);
  await inState(page, 'finished');
  assert.equal(await page.textContent('#live-cycle'), '3 of 3');
  assert.equal(await page.textContent('#live-progress-text'), '3 of 3 visits done');
}
