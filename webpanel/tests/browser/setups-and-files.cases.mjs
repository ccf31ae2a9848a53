// The acquisition set-ups kept by name and the visualization of a stored acquisition, on the
// host's seeded set-up and its small .vol.
import assert from 'node:assert/strict';
import { join } from 'node:path';

async function setupNames(page) {
  return page.$$eval('#setup-list li', (items) => items.map((item) => item.getAttribute('data-setup')));
}

export async function aSetUpSavedUnderANameSurvivesAReloadAndLoadsBack(rig) {
  let page = await rig.open('/zv/acquisition/load_setup');
  await page.waitForSelector('#load-setup[data-loaded="true"]', { timeout: 30000 });
  assert.ok((await setupNames(page)).includes('Seed'), 'the seeded set-up is listed');
  await page.click('#load-setup-Seed');
  await page.waitForFunction(() => document.querySelector('#setup-loaded').textContent === 'Seed', undefined, {
    timeout: 10000,
  });
  assert.equal(await page.$eval('#setup-notes', (input) => input.value), 'seeded by the host');

  await page.fill('#setup-name', 'Browser preset');
  await page.fill('#setup-notes', 'kept across a reload');
  await page.click('#save-setup');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent === 'Saved Browser preset.', undefined, {
    timeout: 10000,
  });

  await page.reload();
  await page.waitForSelector('#load-setup[data-loaded="true"]', { timeout: 30000 });
  assert.deepEqual((await setupNames(page)).sort(), ['Browser preset', 'Seed']);
  const notes = await page.$eval('[data-setup="Browser preset"] .setup-notes', (cell) => cell.textContent);
  assert.equal(notes, 'kept across a reload');
  await page.click('[id="load-setup-Browser preset"]');
  await page.waitForFunction(() => document.querySelector('#setup-loaded').textContent === 'Browser preset', undefined, {
    timeout: 10000,
  });
  assert.equal(await page.$eval('#setup-notes', (input) => input.value), 'kept across a reload');

  page.once('dialog', (dialog) => dialog.accept());
  await page.click('[id="delete-setup-Browser preset"]');
  await page.waitForFunction(() => !document.querySelector('[data-setup="Browser preset"]'), undefined, { timeout: 10000 });
}

export async function aVolOpensInTheVisualizationScreen(rig) {
  const volFile = (await rig.host.waitFor('VOL_FILE ')).slice('VOL_FILE '.length);
  const page = await rig.open('/zv/acquisition/visualization');
  await page.waitForSelector('#visualization[data-loaded="true"]', { timeout: 30000 });
  await page.fill('#open-path', volFile);
  await page.click('#open-file');
  // A file opened before (an earlier case's acquisition) shows until this one has been read.
  await page.waitForFunction((file) => document.querySelector('#file-path td')?.textContent === file, volFile, {
    timeout: 30000,
  });
  assert.equal(await page.$eval('#file-last-cycle td', (cell) => cell.textContent), '2');
  assert.equal(await page.$eval('#file-reconstructed td', (cell) => cell.textContent), 'yes');
  // Values as a user reads them: a duration in seconds, wells by their names.
  assert.match(await page.$eval('#file-duration td', (cell) => cell.textContent), /^(-|\d+\.\d s|(\d+ h )?\d+ min \d+ s)$/);
  const images = await page.$$eval('#image-list li', (items) => items.map((item) => item.firstChild.textContent));
  assert.ok(images.every((text) => /^Cycle \d+, [A-Z]\d+(, field \d+)?, /.test(text)), JSON.stringify(images));
  await page.screenshot({ path: join(rig.outputDir, 'visualization.png'), fullPage: true });

  // A file that does not exist: the page says so and keeps the open one; the message line does not
  // move what lies under it.
  const detailsTop = () => page.$eval('#file-details', (details) => details.getBoundingClientRect().top);
  const before = await detailsTop();
  await page.fill('#open-path', volFile + '.missing');
  await page.click('#open-file');
  await page.waitForFunction(() => document.querySelector('#open-message').textContent !== '', undefined, { timeout: 30000 });
  assert.match(await page.$eval('#open-message', (text) => text.textContent), /cannot be opened/);
  assert.equal(await detailsTop(), before);
}

// The application asks for the file of its command line once the home page is up: the page opens
// it on the acquisition's screen, from wherever it is.
export async function aFileTheApplicationAsksForOpensOnTheAcquisitionScreen(rig) {
  const volFile = (await rig.host.waitFor('VOL_FILE ')).slice('VOL_FILE '.length);
  const page = await rig.open('/zv/home?homePagePreference=full');
  await page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
  const from = rig.host.mark();
  rig.host.process.stdin.write(`request-file ${volFile}\n`);
  await rig.host.waitFor('FILE_REQUESTED ', 10000, from);
  await page.waitForSelector('#visualization', { timeout: 10000 });
  await page.waitForFunction((file) => document.querySelector('#file-path td')?.textContent === file, volFile, {
    timeout: 30000,
  });
  assert.equal(await page.inputValue('#open-path'), volFile);
  assert.equal(await page.$eval('#file-last-cycle td', (cell) => cell.textContent), '2');
  // Back returns to the home page it came from.
  await page.click('#nav-back');
  await page.waitForSelector('#home', { timeout: 10000 });
}
