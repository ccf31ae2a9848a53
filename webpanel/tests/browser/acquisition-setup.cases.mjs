// The set-up screen on the emulated microscope: the plates of the catalogue, an area of two wells
// with its grid scan, the duration estimate of the set-up, and a start refused while no plate has
// been loaded through the define-focus workflow.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

export async function theSetUpScreenDescribesAnAreaAndRefusesAStartWithoutAPlate(rig) {
  const folder = (await rig.host.waitFor('ACQUISITION_FOLDER ')).split(' ').slice(1).join(' ');
  const page = await rig.open('/zv/acquisition/new_setup');
  await homeReady(page);
  await page.waitForSelector('#setup[data-loaded="true"]', { timeout: 30000 });
  // Readiness follows the machine's wait for the device.
  await page.waitForFunction(() => document.querySelector('#setup-ready').textContent === 'Ready', undefined, {
    timeout: 30000,
  });

  // The 96-well plate, wells A1 and A2, a 2 x 2 grid scan, two cycles.
  const plates = await page.$$eval('#setup-plate option', (options) => options.map((o) => [o.value, o.textContent]));
  const plate96 = plates.find(([, name]) => /96/.test(name));
  assert.ok(plate96, JSON.stringify(plates));
  await page.selectOption('#setup-plate', plate96[0]);
  await page.fill('#setup-from', 'A1');
  await page.fill('#setup-to', 'A2');
  await page.fill('#setup-cycles', '2');
  await page.fill('#setup-period', '1');
  await page.fill('#setup-save-path', join(folder, 'page.xvol'));
  await page.fill('#setup-grid-width', '2');
  await page.fill('#setup-grid-height', '2');
  await page.dispatchEvent('#setup-grid-height', 'change');
  await page.waitForFunction(() => document.querySelector('#setup-fields').textContent === '4', undefined, {
    timeout: 10000,
  });
  await page.waitForFunction(() => document.querySelector('#setup-duration').dataset.total !== undefined, undefined, {
    timeout: 10000,
  });
  assert.match(await page.textContent('#setup-duration'), /^cycle \d+\.\d s, total \d+\.\d s$/);
  await page.screenshot({ path: join(rig.outputDir, 'acquisition_setup.png'), fullPage: true });

  // Nothing loaded through the define-focus workflow: the bridge refuses, the page says why.
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent !== '', undefined, {
    timeout: 30000,
  });
  assert.equal(await page.textContent('#setup-message'), "Couldn't start the acquisition: No well plate loaded");
  assert.ok(page.url().endsWith('#/zv/acquisition/new_setup'), page.url());
  // The first page of the browser asks for a site icon, which the page has none of.
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}
