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
  const configurations = await page.$$eval('#fluo-configuration option', (options) =>
    options.map((option) => [option.value, option.textContent]),
  );
  assert.ok(configurations.length >= 1);
  // Each by its channels, as the page names them elsewhere; the instrument's own name stays the value.
  for (const [value, text] of configurations) {
    assert.match(text, /^(DAPI|FITC|TRITC|Cy5|GFP|RFP|OFP)(, (DAPI|FITC|TRITC|Cy5|GFP|RFP|OFP))*$/, value);
  }
  const gain = await page.$eval('#wl-gain', (input) => input.value);
  assert.ok(gain !== '' && !Number.isNaN(Number(gain)));
  const plates = await page.$$eval('#plate-list li', (items) => items.length);
  assert.ok(plates >= 1, 'the plates the user may pick');
  const media = await page.$$eval('#media-list li', (items) => items.length);
  assert.ok(media >= 1);

  // The add-medium fields are labelled; nonsense is refused with the reason, nothing is added.
  assert.equal(await page.$eval('#medium-name', (input) => input.closest('label')?.textContent.trim()), 'Name');
  assert.equal(await page.$eval('#medium-index', (input) => input.closest('label')?.textContent.trim()), 'Refractive index');
  for (const [name, index, text] of [
    ['', '1.4', 'A medium needs a name.'],
    ['   ', '1.4', 'A medium needs a name.'],
    ['Negative medium', '-1.33', 'The refractive index of Negative medium must be a number of at least 1, not -1.33.'],
    ['Empty medium', '', 'The refractive index of Empty medium must be a number of at least 1, not nothing.'],
    // Beyond what any medium can have: the native side's range, in its own words.
    ['Weird', '1000', 'The refractive index 1000 of Weird is not one a mounting medium can have: it must be from 1.0 to 2.5.'],
  ]) {
    await page.fill('#medium-name', name);
    await page.fill('#medium-index', index);
    await page.click('#add-medium');
    // The native side's refusal comes back from the bridge: the text is waited for, then compared.
    await page
      .waitForFunction((expected) => document.querySelector('#media-message')?.textContent === expected, text, {
        timeout: 10000,
      })
      .catch(() => {});
    assert.equal(await page.textContent('#media-message'), text, JSON.stringify([name, index]));
    assert.equal(await page.$$eval('#media-list li', (items) => items.length), media);
  }
  // A negative white-light gain is refused on the page, and the instrument's gain stays.
  await page.fill('#wl-gain', '-2');
  await page.dispatchEvent('#wl-gain', 'change');
  assert.equal(await page.textContent('#wl-gain-message'), 'The white-light gain must be a number of at least 0, not -2.');
  assert.equal(await page.getAttribute('#wl-gain', 'aria-invalid'), 'true');
  await page.locator('#configuration').screenshot({ path: join(rig.outputDir, 'configuration_refusals.png') });
  await page.fill('#wl-gain', gain);
  await page.dispatchEvent('#wl-gain', 'change');
  assert.equal(await page.textContent('#wl-gain-message'), '');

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
