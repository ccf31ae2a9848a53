// The acquisition set-ups kept by name and the visualization of a stored acquisition, on the
// host's seeded set-up and its small .vol.
import assert from 'node:assert/strict';
import { join } from 'node:path';

import { unfitTexts } from './textFit.mjs';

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

// What a newcomer meets: a set-up saved is told in the page's own colour, a name the system
// refuses in the colour of failures with the system's reason; each row's name, notes and buttons
// read apart.
export async function aSavedSetUpIsToldAsNewsAndARefusedOneWithItsReason(rig) {
  const page = await rig.open('/zv/acquisition/load_setup');
  await page.waitForSelector('#load-setup[data-loaded="true"]', { timeout: 30000 });
  const colour = () => page.$eval('#setup-message', (message) => getComputedStyle(message).color);
  const told = (text) =>
    page.waitForFunction((wanted) => document.querySelector('#setup-message').textContent === wanted, text, {
      timeout: 10000,
    });
  const failureColour = 'rgb(242, 139, 130)';

  await page.fill('#setup-name', 'My first set-up');
  await page.fill('#setup-notes', 'Notes with a few words about the plate');
  await page.click('#save-setup');
  await told('Saved My first set-up.');
  assert.notEqual(await colour(), failureColour);
  assert.equal(await colour(), await page.$eval('#load-setup', (screen) => getComputedStyle(screen).color));
  await page.waitForSelector('[data-setup="My first set-up"]', { timeout: 10000 });
  assert.deepEqual(await unfitTexts(page), []);
  await page.screenshot({ path: join(rig.outputDir, 'setup_list.png') });

  await page.fill('#setup-name', 'a/b');
  await page.click('#save-setup');
  await told('The set-up a/b could not be saved: a set-up name cannot hold "/", "\\" or ":".');
  assert.equal(await colour(), failureColour);
  await page.screenshot({ path: join(rig.outputDir, 'setup_refused.png') });

  page.once('dialog', (dialog) => dialog.accept());
  await page.click('[id="delete-setup-My first set-up"]');
  await page.waitForFunction(() => !document.querySelector('[data-setup="My first set-up"]'), undefined, { timeout: 10000 });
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
  // Three cycles, counted from 1 as everywhere on the page.
  assert.equal(await page.$eval('#file-last-cycle td', (cell) => cell.textContent), '3');
  assert.equal(await page.$eval('#file-reconstructed td', (cell) => cell.textContent), 'yes');
  // The software's version, which the file keeps, without naming an application that may not be
  // the one that acquired it.
  assert.equal(await page.$eval('#file-version th', (cell) => cell.textContent), 'Software');
  const cell = (id) => page.$eval(`#${id} td`, (value) => value.textContent);
  assert.match(await cell('file-version'), /^version \d+\.\d+\.\d+ \((development build|build \d+)\)$/);
  // The .vol's own date and microscope, which its index keeps as an .xvol's does.
  assert.match(await cell('file-date'), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);
  assert.equal(await cell('file-serial'), 'S-17');
  // Its three frames, each an image of the one location it holds, each shown in the viewer at
  // its own time.
  assert.equal(await cell('file-images'), '3');
  // The file's buttons as the page's others, not the browser's white ones.
  for (const id of ['close-viewer', 'export-data']) {
    assert.equal(
      await page.$eval(`#${id}`, (button) => getComputedStyle(button).backgroundColor),
      await page.$eval('#open-file', (button) => getComputedStyle(button).backgroundColor),
      id,
    );
  }
  // Values as a user reads them: the duration from its first frame to its last (at 0, 2 and 4 s),
  // in seconds; wells by their names.
  assert.equal(await cell('file-duration'), '4.0 s');
  const images = await page.$$eval('#image-list li', (items) => items.map((item) => item.firstChild.textContent));
  assert.equal(images.length, 3, JSON.stringify(images));
  assert.deepEqual(
    // Acquired off any plate: no well to name.
    images.map((text) => /^Cycle ([1-9]\d*), RI$/.exec(text)?.[1]),
    ['1', '2', '3'],
    JSON.stringify(images),
  );
  assert.deepEqual(await unfitTexts(page), []);
  await page.screenshot({ path: join(rig.outputDir, 'visualization.png'), fullPage: true });

  // A file that does not exist: the page says so, and nothing of the file it closed stays (its
  // details, its images to show in the viewer); the message line does not move what lies under
  // it.
  const detailsTop = () => page.$eval('#file-details', (details) => details.getBoundingClientRect().top);
  const before = await detailsTop();
  await page.fill('#open-path', volFile + '.missing');
  await page.click('#open-file');
  await page.waitForFunction(() => document.querySelector('#open-message').textContent !== '', undefined, { timeout: 30000 });
  assert.match(await page.$eval('#open-message', (text) => text.textContent), /cannot be opened/);
  assert.equal(await detailsTop(), before);
  assert.equal(await page.$$eval('#file-details *', (shown) => shown.length), 0);
  assert.equal(await page.$$eval('[id^="viewer-"]', (buttons) => buttons.length), 0);
  assert.equal(await page.getAttribute('#visualization', 'data-file'), null);
  // Nor does the reconstruction's state of the file that went.
  await page.waitForFunction(() => document.querySelector('#offline-status').textContent !== '', undefined, {
    timeout: 10000,
  });
  assert.equal(await page.textContent('#offline-status'), 'No acquisition is open');
  assert.ok(await page.isDisabled('#offline-reconstruct'));
  // No progress bar with nothing to reconstruct: an empty one read as a full one.
  assert.ok(!(await page.isVisible('#offline-progress')));
  await page.screenshot({ path: join(rig.outputDir, 'visualization_failed_open.png'), fullPage: true });
}

// An acquisition's images, each with its button to show it in the viewer: cycles counted from 1,
// each row's text apart from its button.
export async function anAcquisitionsImagesAreListedFromCycleOneApartFromTheirButtons(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 90000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-analysis\n');
  assert.equal(await rig.host.waitFor('ANALYSIS_', 90000, mark), 'ANALYSIS_OPEN');
  const page = await rig.open('/zv/acquisition/visualization');
  await page.waitForSelector('#visualization[data-loaded="true"]', { timeout: 30000 });
  await page.waitForSelector('#image-list li', { timeout: 30000 });
  const images = await page.$$eval('#image-list li', (items) => items.map((item) => item.firstChild.textContent));
  assert.ok(images.length >= 2, JSON.stringify(images));
  assert.ok(images.every((text) => /^Cycle [1-9]\d*, [A-Z]\d+(, field \d+)?, /.test(text)), JSON.stringify(images));
  // The file's first cycle is 0: shown as the first, 1.
  assert.ok(images.some((text) => text.startsWith('Cycle 1, ')), JSON.stringify(images));
  assert.deepEqual(await unfitTexts(page), []);
  await page.screenshot({ path: join(rig.outputDir, 'visualization_images.png') });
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
  assert.equal(await page.$eval('#file-last-cycle td', (cell) => cell.textContent), '3');
  // Back returns to the home page it came from.
  await page.click('#nav-back');
  await page.waitForSelector('#home', { timeout: 10000 });
}
