// What the browser cases of a run share: the set-up screen opened and ready, a plate of it chosen by
// its name, its form filled and every focus point set, a run started from it, and the live
// screen's states, its clock through a pause and a resumed run's end.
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

/** Fills the set-up screen's form as a user does: the plate called plate, the wells from to to,
 * cycles cycles period seconds apart, saved to file; then, when given, the channels (each
 * channel's id without its "channel-", ticked or not) and the grid's fields per side, waited for
 * until the screen shows the grid that runs. */
export async function fillSetUp(page, { plate, from, to, cycles, period, file, channels = {}, gridSide }) {
  await choosePlate(page, plate);
  await page.fill('#setup-from', from);
  await page.fill('#setup-to', to);
  await page.fill('#setup-cycles', String(cycles));
  await page.fill('#setup-period', String(period));
  await page.fill('#setup-save-path', file);
  await page.dispatchEvent('#setup-to', 'change');
  for (const [channel, on] of Object.entries(channels)) await page.setChecked(`#channel-${channel}`, on);
  if (gridSide !== undefined) {
    await page.fill('#setup-grid-side', String(gridSide));
    await page.dispatchEvent('#setup-grid-side', 'change');
    await page.waitForFunction(
      (fields) => document.querySelector('#setup-fields').textContent === fields,
      `${gridSide * gridSide} (${gridSide} x ${gridSide})`,
      { timeout: 10000 },
    );
  }
}

/** Defines the focus of every point as the screen asks, each confirmed where the stage stands,
 * at most most points; answers the screen's focus state as each point was asked. */
export async function focusEveryPoint(page, most) {
  await page.click('#focus-define');
  const asked = [];
  for (let point = 1; ; point += 1) {
    await page.waitForFunction(
      () => document.querySelector('#setup').dataset.focus === 'done' || !document.querySelector('#focus-set').disabled,
      undefined,
      { timeout: 30000 },
    );
    if ((await page.getAttribute('#setup', 'data-focus')) === 'done') return asked;
    assert.ok(point <= most, `focus point ${point}`);
    asked.push(await page.textContent('#focus-state'));
    await page.click('#focus-set');
    await page.waitForFunction((count) => document.querySelectorAll('#focus-results li').length === count, point, {
      timeout: 30000,
    });
  }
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
