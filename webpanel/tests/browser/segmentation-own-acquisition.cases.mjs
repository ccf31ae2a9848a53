// An analysis as a new user makes it: a refractive-index acquisition made by the application on
// the optical bench, the test protocol's module (its population declared, as the package has it)
// installed from the home page, the acquisition opened, then Start Analysis, the clusters, their
// previews and the run. The run stores its result, its events under the population the engine
// stores, and the page shows the result's plots.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

export const hostArguments = ['--bench'];

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

/** The sqlite3 shell's answer on the .seg at path. */
const sql = (path, query) => execFileSync('sqlite3', ['-readonly', path, query], { encoding: 'utf8' });

export async function aRunOnTheApplicationsOwnAcquisitionWithTheUsersModuleIsStored(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 90000);
  const folder = (await rig.host.waitFor('ACQUISITION_FOLDER ')).slice('ACQUISITION_FOLDER '.length);
  const module = (await rig.host.waitFor('USER_MODULE ')).slice('USER_MODULE '.length);
  const acquired = rig.host.mark();
  rig.host.process.stdin.write('acquire-ri\n');
  assert.equal(await rig.host.waitFor('ACQUI', 120000, acquired), 'ACQUIRING');
  await rig.host.waitFor('ACQUIRED', 120000, acquired);
  const xvol = join(folder, 'ri.xvol');

  // The module as a user installs it: Home > Install Application Modules, the file chosen.
  const page = await rig.open('/zv/home?homePagePreference=full');
  await homeReady(page);
  const armed = rig.host.mark();
  rig.host.process.stdin.write(`answer-file-dialog ${module}\n`);
  await rig.host.waitFor('FILE_DIALOG_ARMED', 10000, armed);
  await page.click('#install-modules');
  await page.waitForSelector('#home-modules-message[data-success="true"]', { timeout: 30000 });

  // The acquisition opened from Visualize Acquisition.
  await page.click('#visualize-acquisition');
  await page.waitForSelector('#visualization[data-loaded="true"]', { timeout: 30000 });
  await page.fill('#open-path', xvol);
  await page.click('#open-file');
  await page.waitForFunction((file) => document.querySelector('#file-path td')?.textContent === file, xvol, {
    timeout: 60000,
  });

  await page.click('#nav-home');
  await homeReady(page);
  await page.click('#start-analysis');
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 90000 });
  const number = await page.$$eval('#protocol-list button[id^="protocol-"]', (buttons) =>
    buttons.findIndex((button) => /^Cell count 1\./.test(button.textContent)),
  );
  assert.ok(number >= 0);
  await page.click(`#protocol-${number}`);
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 90000 });
  await page.fill('#cycle-first', '1');
  await page.fill('#cycle-last', '1');
  await page.fill('#cycle-stride', '1');
  await page.fill('#segmentation-name', 'Own acquisition');
  await page.click('#create-clusters');
  await page.waitForSelector('#segmentation-preview .cluster', { timeout: 90000 });
  await page.click('#compute-previews');
  await page.waitForSelector('#segmentation-preview[data-previews="done"]', { timeout: 90000 });

  await page.click('#run-segmentation');
  // The run's end, either way: its result's plots, or the reason on the screen of the run.
  await page.waitForFunction(
    () =>
      document.querySelector('#segmentation-plots[data-plotted="true"]') ||
      /fail/i.test(document.querySelector('#preview-message')?.textContent ?? ''),
    null,
    { timeout: 120000 },
  );
  assert.equal(await page.evaluate(() => document.querySelector('#preview-message')?.textContent ?? null), null);
  assert.match(page.url(), /#\/zv\/segmentation\/visualization\/v1\?resultId=\d+$/);
  const result = Number(new URL(page.url().replace('#', '')).searchParams.get('resultId'));
  const seg = xvol.replace(/\.xvol$/, '.seg');
  assert.equal(sql(seg, `SELECT id FROM population WHERE result_id = ${result};`), '1\n');
  const events = sql(seg, `SELECT count(*), min(population_id), max(population_id) FROM event WHERE result_id = ${result};`);
  assert.match(events, /^[1-9]\d*\|1\|1\n$/);
  await page.screenshot({ path: join(rig.outputDir, 'segmentation_own_acquisition.png'), fullPage: true });
}
