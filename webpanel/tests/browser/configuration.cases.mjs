// The configuration screen on the emulated microscope: description, capabilities, fluorescence
// configuration, white-light gain, mounting media and plates.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export async function theConfigurationScreenShowsTheDevice(rig) {
  const page = await rig.open('/zv/configuration');
  await page.waitForSelector('#configuration[data-loaded="true"]', { timeout: 30000 });
  const serial = await page.$eval('#description-serial td', (cell) => cell.textContent);
  assert.ok(serial.length > 0, 'a serial number');
  assert.equal(await page.$eval('#capability-microscope td', (cell) => cell.textContent), 'yes');
  const configurations = await page.$$eval('#fluo-configuration option', (options) => options.length);
  assert.ok(configurations >= 1);
  const gain = await page.$eval('#wl-gain', (input) => input.value);
  assert.ok(gain !== '' && !Number.isNaN(Number(gain)));
  const plates = await page.$$eval('#plate-list li', (items) => items.length);
  assert.ok(plates >= 1, 'the plates the user may pick');
  const media = await page.$$eval('#media-list li', (items) => items.length);
  assert.ok(media >= 1);

  await page.fill('#medium-name', 'Browser test medium');
  await page.fill('#medium-index', '1.417');
  await page.click('#add-medium');
  await page.waitForFunction(
    () => Array.from(document.querySelectorAll('#media-list li')).some((item) => item.textContent.startsWith('Browser test medium: 1.417')),
    undefined,
    { timeout: 10000 },
  );
  page.once('dialog', (dialog) => dialog.accept());
  await page.click('[id="delete-medium-Browser test medium"]');
  await page.waitForFunction(
    () => !Array.from(document.querySelectorAll('#media-list li')).some((item) => item.textContent.startsWith('Browser test medium')),
    undefined,
    { timeout: 10000 },
  );
  await page.screenshot({ path: join(rig.outputDir, 'configuration.png'), fullPage: true });
}
