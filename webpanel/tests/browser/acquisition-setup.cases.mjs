// The set-up screen on the emulated microscope: the plates of the catalogue, an area of two wells
// with its grid scan, the checks of its fields, the duration estimate of the set-up, and a start refused while no file to
// save to is named; then a two-well acquisition set up on the screen, focused, previewed, started
// and followed to its end, and the .xvol it wrote; then a user who has kept no set-up builds one
// from nothing, focuses it, starts it on the plate picked, and keeps it by a name.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { choosePlate, fillSetUp, focusEveryPoint, openSetUpScreen, startRun } from './liveScreen.mjs';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

// Runs first (cases run in name order): no plate has been loaded yet, no focus defined. Free
// navigation goes to a well of the plate picked, steps and changes the height from there, and a
// step or a height asked for before any well says why the stage did not move.
export async function theFreeNavigationMovesBeforeAnyFocusAndSaysWhyItDoesNot(rig) {
  const { page } = await openSetUpScreen(rig);
  await choosePlate(page, '96WP 6mm');
  // Wells added to a focus not defined yet: the check says what comes first, naming no well.
  await page.fill('#focus-add', 'B2');
  await page.click('#focus-validate');
  await page.waitForFunction(() => document.querySelector('#focus-validation').textContent !== '', undefined, {
    timeout: 30000,
  });
  assert.equal(
    await page.textContent('#focus-validation'),
    'The focus wells could not be checked: define the focus of the area first, then add or remove wells of it.',
  );
  await page.fill('#focus-add', '');
  const told = async (text) => {
    await page.waitForFunction((wanted) => document.querySelector('#setup-message').textContent === wanted, text, {
      timeout: 30000,
    });
  };
  await page.click('#nav-right');
  await told('The stage did not move: go to a well first (Go)');
  await page.evaluate(() => (document.querySelector('#setup-message').textContent = ''));
  await page.fill('#nav-z', '-100');
  await page.click('#nav-z-go');
  await told('The stage did not move: go to a well first (Go)');

  await page.fill('#nav-well', 'A1');
  await page.fill('#nav-number', '0');
  await page.click('#nav-go');
  await page.waitForFunction(() => document.querySelector('#nav-grid').textContent !== '-', undefined, {
    timeout: 30000,
  });
  assert.equal(await page.textContent('#setup-message'), '');
  const grid = await page.textContent('#nav-grid');
  // The height asked for is the depth shown once the stage has stopped.
  await page.click('#nav-z-go');
  await page.waitForFunction(() => document.querySelector('#stage-depth').textContent === '-100.0 um', undefined, {
    timeout: 30000,
  });
  await page.click('#nav-right');
  await page.waitForFunction((before) => document.querySelector('#nav-grid').textContent !== before, grid, {
    timeout: 30000,
  });
  assert.equal(await page.textContent('#setup-message'), '');
  assert.equal(await page.textContent('#stage-depth'), '-100.0 um');
}

export async function theSetUpScreenDescribesAnAreaAndRefusesAStartWithoutAFileToSaveTo(rig) {
  const { folder, page } = await openSetUpScreen(rig);
  // Nothing runs: Abort is offered only with an acquisition to end.
  assert.ok(await page.isDisabled('#setup-abort'));
  assert.ok(!(await page.isDisabled('#setup-start-acquisition')));

  // The 96-well plate, wells A1 and A2, a 2 x 2 grid scan, two cycles.
  const plates = await page.$$eval('#setup-plate option', (options) => options.map((o) => [o.value, o.textContent]));
  const plate96 = plates.find(([, name]) => /96/.test(name));
  assert.ok(plate96, JSON.stringify(plates));
  await page.selectOption('#setup-plate', plate96[0]);
  await page.fill('#setup-from', 'A1');
  await page.fill('#setup-to', 'A2');
  await page.fill('#setup-cycles', '2');
  await page.fill('#setup-period', '1');
  // The file to save to, picked in the system's file dialog.
  const picked = join(folder, 'picked.xvol');
  const from = rig.host.mark();
  rig.host.process.stdin.write(`answer-file-dialog ${picked}\n`);
  await rig.host.waitFor('FILE_DIALOG_ARMED', 10000, from);
  const armed = rig.host.mark();
  await page.click('#setup-browse-save-path');
  assert.equal(await rig.host.waitFor('FILE_DIALOG_', 30000, armed), 'FILE_DIALOG_ANSWERED Save the acquisition to');
  await page.waitForFunction((chosen) => document.querySelector('#setup-save-path').value === chosen, picked, {
    timeout: 10000,
  });
  await page.fill('#setup-save-path', join(folder, 'page.xvol'));
  // The grid scan is square: the screen asks for the fields per side and shows the grid that runs.
  assert.equal(await page.$('#setup-grid-height'), null);
  await page.fill('#setup-grid-side', '2');
  await page.dispatchEvent('#setup-grid-side', 'change');
  await page.waitForFunction(() => document.querySelector('#setup-fields').textContent === '4 (2 x 2)', undefined, {
    timeout: 10000,
  });
  await page.waitForFunction(() => document.querySelector('#setup-duration').dataset.total !== undefined, undefined, {
    timeout: 10000,
  });
  // Two cycles a second apart: the first cycle, each further one, and a total that is their sum.
  const estimate = await page.textContent('#setup-duration');
  const shown = /^first cycle (\d+\.\d) s, then (\d+\.\d) s a cycle( \(the period\))?, total (\d+\.\d) s(, not counting the calibration before the first cycle)?$/.exec(estimate);
  assert.ok(shown, estimate);
  assert.ok(Math.abs(Number(shown[1]) + Number(shown[2]) - Number(shown[4])) <= 0.11, estimate);
  assert.ok(Number(shown[2]) >= 1, estimate);
  // A period longer than a cycle paces the run: each further cycle takes the period.
  await page.fill('#setup-cycles', '3');
  await page.fill('#setup-period', '600');
  await page.dispatchEvent('#setup-period', 'change');
  await page.waitForFunction(() => document.querySelector('#setup-duration').textContent.includes('(the period)'), undefined, {
    timeout: 10000,
  });
  const paced = /^first cycle (\d+\.\d) s, then 600\.0 s a cycle \(the period\), total (\d+\.\d) s/.exec(
    await page.textContent('#setup-duration'),
  );
  assert.ok(paced, await page.textContent('#setup-duration'));
  assert.ok(Math.abs(Number(paced[1]) + 1200 - Number(paced[2])) <= 0.11, paced[0]);
  await page.fill('#setup-cycles', '2');
  await page.fill('#setup-period', '1');
  await page.dispatchEvent('#setup-period', 'change');
  await page.screenshot({ path: join(rig.outputDir, 'acquisition_setup.png'), fullPage: true });

  // Each field is checked as it is typed, with the limit it must keep; no estimate
  // is made of a set-up that would not run.
  const problems = [
    ['#setup-cycles', '-3', 'Cycles: "-3" is not a number of measurements (at least 1, or -1 until stopped)'],
    ['#setup-period', '-1', 'Period (s): "-1" is not a measurement period (a number of seconds, at least 0)'],
    ['#setup-grid-side', '1000', 'Grid scan: "1000" is not a number of fields per side (1 to 32: a grid scan holds at most 1024 positions)'],
    ['#setup-from', 'Z99', 'From well: Z99 is not a well of 96 wells (A1 to H12)'],
  ];
  const good = {};
  for (const [field, value] of problems) {
    good[field] = await page.inputValue(field);
    await page.fill(field, value);
    await page.waitForFunction((id) => !document.querySelector(`${id}-problem`).hidden, field, { timeout: 10000 });
    assert.equal(await page.getAttribute(field, 'aria-invalid'), 'true', field);
  }
  for (const [field, , text] of problems) {
    assert.equal(await page.textContent(`${field}-problem`), text.replace('96 wells', plate96[1]), field);
  }
  await page.dispatchEvent('#setup-grid-side', 'change');
  await page.waitForFunction(() => document.querySelector('#setup-duration').textContent === '-', undefined, { timeout: 10000 });
  assert.equal(await page.textContent('#setup-fields'), '-');
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent !== '', undefined, { timeout: 10000 });
  const refusal = await page.textContent('#setup-message');
  for (const [, , text] of problems) {
    assert.ok(refusal.includes(text.replace('96 wells', plate96[1])), refusal);
  }
  await page.locator('#setup-area').screenshot({ path: join(rig.outputDir, 'acquisition_setup_problems.png') });
  for (const [field] of problems) {
    await page.fill(field, good[field]);
    assert.equal(await page.isHidden(`${field}-problem`), true, field);
    assert.equal(await page.getAttribute(field, 'aria-invalid'), null, field);
  }
  // The refusal goes with the last field mended, before any other Start.
  assert.equal(await page.textContent('#setup-message'), '');
  await page.fill('#setup-grid-side', '3');
  await page.dispatchEvent('#setup-grid-side', 'change');
  await page.waitForFunction(() => document.querySelector('#setup-fields').textContent === '9 (3 x 3)', undefined, {
    timeout: 10000,
  });
  await page.waitForFunction(() => document.querySelector('#setup-duration').dataset.total !== undefined, undefined, {
    timeout: 10000,
  });

  // No file named to save to: the page refuses before anything stops, and says why.
  await page.fill('#setup-save-path', '');
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent.includes('(Save to)'), undefined, {
    timeout: 30000,
  });
  assert.equal(
    await page.textContent('#setup-message'),
    "Couldn't start the acquisition: choose the file to save it to (Save to)",
  );
  assert.ok(page.url().endsWith('#/zv/acquisition/new_setup'), page.url());
  assert.equal(await page.getAttribute('#live-view', 'data-streaming'), 'true');

  // Two wells without their focus: the refusal says where the focus is set.
  await page.fill('#setup-save-path', join(folder, 'unfocused.xvol'));
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent.includes('Missing focus'), undefined, {
    timeout: 60000,
  });
  assert.match(
    await page.textContent('#setup-message'),
    /^Couldn't start the acquisition: Missing focus at location A1 \(\d+\)\. Set it with Define focus, then start again\.$/,
  );
  // The first page of the browser asks for a site icon, which the page has none of.
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}

/** What the .xvol at path holds, read with Python's zipfile: the wells of its locations with their
 * frame counts, its image names, and the first damaged entry (null when every entry is sound). */
function xvolContents(path) {
  const script = `
import json, sys, zipfile
def child(group, name):
    return next(c for c in group["value"] if c["name"] == name)
with zipfile.ZipFile(sys.argv[1]) as archive:
    damaged = archive.testzip()
    index = json.loads(archive.read("index.json"))
    images = json.loads(archive.read("image_list.json"))
locations = []
for vol in child(index, "vol_metadata_list")["value"]:
    well = child(child(vol, "location"), "well")
    locations.append([child(well, "x")["value"], child(well, "y")["value"], child(vol, "number_of_frames")["value"]])
names = [child(image, "image_name")["value"] for image in images["value"]]
def find(node, name):
    if not isinstance(node, dict):
        return None
    if node.get("name") == name:
        return node.get("value")
    for c in node.get("value") if isinstance(node.get("value"), list) else []:
        found = find(c, name)
        if found is not None:
            return found
    return None
medium = [find(index, "mounting_medium_name"), find(index, "mounting_medium_ri")]
print(json.dumps({"damaged": damaged, "locations": sorted(locations), "images": sorted(names), "medium": medium}))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

// Runs after the case above (cases run in name order): it leaves a plate loaded.
export async function theSetUpScreenFocusesStartsAndWritesATwoWellAcquisition(rig) {
  const { folder, page } = await openSetUpScreen(rig);
  const file = join(folder, 'two wells.xvol');

  // The 96-well plate of the stage's kind, wells A1 and A2 (one column, two rows), one field
  // each, two cycles a second apart.
  await fillSetUp(page, { plate: '96WP 6mm', from: 'A1', to: 'A2', cycles: 2, period: 1, file });

  // Define focus: the stage goes to each focus point, and the user confirms it in focus there.
  assert.deepEqual(await focusEveryPoint(page, 2), ['Set the focus (1 of 2)', 'Set the focus (2 of 2)']);
  const results = await page.$$eval('#focus-results li', (items) =>
    items.map((item) => [item.textContent, item.dataset.code]),
  );
  assert.deepEqual(results, [
    ['A1: in focus', 'Success'],
    ['A2: in focus', 'Success'],
  ]);
  await page.screenshot({ path: join(rig.outputDir, 'acquisition_setup_focused.png'), fullPage: true });

  // The preview over the focus model: one image per location, scaled to 512 pixels wide.
  await page.click('#focus-preview-start');
  await page.waitForSelector('#setup[data-preview="finished"]', { timeout: 30000 });
  assert.equal(await page.textContent('#focus-preview-message'), 'Preview finished');
  await page.waitForFunction(
    () => [...document.querySelectorAll('#focus-preview-images img')].every((image) => image.complete),
    undefined,
    { timeout: 10000 },
  );
  const previews = await page.$$eval('#focus-preview-images figure', (figures) =>
    figures.map((figure) => [figure.dataset.well, figure.querySelector('img').naturalWidth]),
  );
  assert.deepEqual(previews, [
    ['A1', 512],
    ['A2', 512],
  ]);
  await page.locator('#setup-focus').screenshot({ path: join(rig.outputDir, 'focus_preview.png') });

  // Started, the page follows the acquisition on its live screen to the end.
  const from = rig.host.mark();
  await page.click('#setup-start-acquisition');
  await page.waitForSelector('#live-acquisition', { timeout: 30000 });
  assert.ok(page.url().endsWith('#/zv/acquisition/live_acquisition'), page.url());
  await rig.host.waitFor('ACQUIRED', 120000, from);
  await page.waitForSelector('#live-acquisition[data-state="finished"]', { timeout: 30000 });
  assert.equal(await page.textContent('#live-cycle'), '2 of 2');

  // The archive holds both locations, each with the DAPI image of both cycles.
  const written = xvolContents(file);
  assert.equal(written.damaged, null);
  assert.deepEqual(written.locations, [
    [0, 0, 2],
    [0, 1, 2],
  ]);
  assert.equal(written.images.length, 4, JSON.stringify(written.images));
  assert.ok(written.images.every((name) => name.endsWith('_DAPI')), JSON.stringify(written.images));
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}

/** Every kept set-up, removed through the page's channel, as they were (to put back). */
async function removeKeptSetUps(page) {
  return page.evaluate(async () => {
    const presets = window.channel.objects.backend_data_storehouse;
    const ask = (slot, ...args) => new Promise((done) => presets[slot](...args, done));
    const kept = [];
    for (const entry of await ask('listAcquisitionSetupMetadatas')) {
      kept.push(await ask('loadAcquisitionSetupMetadata', entry.setupName));
      await ask('deleteAcquisitionSetupMetadata', entry.setupName);
    }
    return kept;
  });
}

async function putBackSetUps(page, kept) {
  await page.evaluate(async (setups) => {
    const presets = window.channel.objects.backend_data_storehouse;
    for (const setup of setups) {
      await new Promise((done) => presets.saveAcquisitionSetupMetadata(setup, done));
    }
  }, kept);
}

// Runs after the cases above: the machine is idle again, the plate of their focus still loaded.
export async function theSetUpScreenStartsASetUpBuiltFromNothingByAUserWhoKeptNone(rig) {
  const folder = (await rig.host.waitFor('ACQUISITION_FOLDER ')).split(' ').slice(1).join(' ');
  const file = join(folder, 'fresh user.xvol');
  const keeper = await rig.open('/zv/acquisition/load_setup');
  await homeReady(keeper);
  const kept = await removeKeptSetUps(keeper);
  assert.ok(kept.length >= 1, 'the host keeps its seeded set-up');
  try {
    const { page } = await openSetUpScreen(rig);
    // Nothing kept: the screen starts from a new set-up, refractive index and DAPI at every visit.
    const templates = await page.$$eval('#setup-template option', (options) => options.map((o) => o.textContent));
    assert.deepEqual(templates, ['New set-up']);
    assert.ok(await page.isChecked('#channel-ri'));
    assert.ok(await page.isChecked('#channel-dapi'));
    assert.equal(await page.inputValue('#setup-save-path'), '');
    // The mounting medium offered as the acquisition window offers it: the registered media, the
    // one chosen last in either application, else the first (DMEM, the dish's).
    const media = await page.$$eval('#setup-medium option', (options) => options.map((o) => o.textContent));
    assert.ok(media.includes('1.3300: Water') && media.includes('1.3380: RPMI'), JSON.stringify(media));
    assert.equal(await page.$eval('#setup-medium', (select) => select.selectedOptions[0].textContent), '1.3370: DMEM');
    await page.selectOption('#setup-medium', 'RPMI');

    // One field of A1 of the 96-well plate of the stage's kind, DAPI only, one cycle.
    await choosePlate(page, '96WP 6mm');
    await page.fill('#setup-from', 'A1');
    await page.fill('#setup-to', 'A1');
    await page.fill('#setup-cycles', '1');
    await page.fill('#setup-period', '1');
    // With refractive-index volumes the run calibrates first, which the estimate says it leaves out.
    await page.dispatchEvent('#setup-period', 'change');
    // The estimate of the earlier choices may still show: wait for the one cycle's own.
    await page.waitForFunction(
      () => {
        const duration = document.querySelector('#setup-duration');
        return duration.dataset.calibration === 'not counted' && duration.textContent.startsWith('one cycle ');
      },
      undefined,
      { timeout: 10000 },
    );
    // One cycle: its time is the total.
    const single = /^one cycle (\d+\.\d) s, total (\d+\.\d) s, not counting the calibration before the first cycle$/.exec(
      await page.textContent('#setup-duration'),
    );
    assert.ok(single && single[1] === single[2], await page.textContent('#setup-duration'));
    await page.uncheck('#channel-ri');
    await page.waitForFunction(() => document.querySelector('#setup-duration').dataset.calibration === 'none', undefined, {
      timeout: 10000,
    });
    assert.match(await page.textContent('#setup-duration'), /^one cycle (\d+\.\d) s, total \1 s$/);
    await page.fill('#setup-save-path', file);
    await page.dispatchEvent('#setup-save-path', 'change');
    // The focus of its one location, set on the live image as the screen asks.
    await page.click('#focus-define');
    await page.waitForFunction(() => !document.querySelector('#focus-set').disabled, undefined, { timeout: 30000 });
    assert.equal(await page.textContent('#focus-state'), 'Set the focus (1 of 1)');
    await page.click('#focus-set');
    await page.waitForSelector('#setup[data-focus="done"]', { timeout: 30000 });
    await page.screenshot({ path: join(rig.outputDir, 'acquisition_setup_fresh_user.png'), fullPage: true });

    const from = await startRun(page, rig);
    await rig.host.waitFor('ACQUIRED', 120000, from);
    await page.waitForSelector('#live-acquisition[data-state="finished"]', { timeout: 30000 });
    const written = xvolContents(file);
    assert.equal(written.damaged, null);
    assert.deepEqual(written.locations, [[0, 0, 1]]);
    assert.equal(written.images.length, 1, JSON.stringify(written.images));
    assert.ok(written.images[0].endsWith('_DAPI'), JSON.stringify(written.images));
    // The medium chosen is the run's, and the one the next set-up offers first.
    assert.deepEqual(written.medium, ['RPMI', 1.338]);
    const last = await page.evaluate(
      () => new Promise((done) => window.channel.objects.mounting_mediums.lastChosenMountingMedium(done)),
    );
    assert.equal(last, 'RPMI');

    // Kept under a name from the set-ups screen, with nothing loaded there.
    const setups = await rig.open('/zv/acquisition/load_setup');
    await setups.waitForSelector('#load-setup[data-loaded="true"]', { timeout: 30000 });
    assert.match(await setups.textContent('#setup-list'), /^$/);
    await setups.fill('#setup-name', 'First set-up');
    await setups.click('#save-setup');
    await setups.waitForFunction(() => document.querySelector('#setup-message').textContent === 'Saved First set-up.', undefined, {
      timeout: 10000,
    });
    await setups.waitForSelector('[data-setup="First set-up"]', { timeout: 10000 });
    const errors = page.messages.filter(
      (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
    );
    assert.deepEqual(errors, []);
    await removeKeptSetUps(setups);
  } finally {
    await putBackSetUps(keeper, kept);
  }
}
