// The data operations of open files from the page: "Auto Extract" of the host's small .xvol and
// the extraction of an analysis result, phase by phase until their one end, the extracted folder
// shown through the desktop; the projections an .xvol lacks, asked for before its segmentation,
// computed or cancelled; the export of the shown locations through the native export wizard.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';

/** Records in window.zvSeen what the extraction panel shows on its way, as it shows it. */
async function notePanel(page, id) {
  await page.evaluate((id) => {
    const panel = document.querySelector(`#${id}`);
    window.zvSeen = [];
    const note = () => {
      const cancel = document.querySelector(`#${id}-cancel`);
      window.zvSeen.push([
        panel.dataset.state,
        document.querySelector(`#${id}-status`).textContent,
        document.querySelector(`#${id}-phase`).textContent,
        cancel.hidden ? '' : cancel.textContent,
      ].join('|'));
    };
    new MutationObserver(note).observe(panel, { subtree: true, childList: true, attributes: true, characterData: true });
  }, id);
}

/** The distinct lines the panel showed, and the phases it showed while running. */
async function panelSeen(page) {
  const seen = [...new Set(await page.evaluate(() => window.zvSeen))];
  const running = seen.filter((line) => line.startsWith('running|'));
  return { seen, running, phases: [...new Set(running.map((line) => line.split('|')[2]).filter((phase) => phase))] };
}

/** Collects in window.zvSignals[signal] the arguments of each emission of a channel object's
 * signal. */
async function countSignal(page, object, signal) {
  await page.evaluate(
    ([object, signal]) => {
      window.zvSignals = window.zvSignals ?? {};
      window.zvSignals[signal] = [];
      window.channel.objects[object][signal].connect((...args) => window.zvSignals[signal].push(args));
    },
    [object, signal],
  );
}

/** Once the native side has answered a call made after every call and signal so far: the
 * channel carries them in order, so what was emitted before has arrived. */
function roundTrip(page) {
  return page.evaluate(() => new Promise((done) => window.channel.objects.storage.hasOpenFile(done)));
}

/** The answer of "data_ops_api" to whether the open .xvol holds its projections. */
function mipsComputed(page) {
  return page.evaluate(() => new Promise((done) => window.channel.objects.data_ops_api.mipsComputed(done)));
}

function pageErrors(page) {
  return page.messages.filter((message) => message.startsWith('error') && !message.includes('Failed to load resource'));
}

/** The host lines starting with prefix since mark. */
function linesSince(rig, mark, prefix) {
  return rig.host.lines.slice(mark).filter((line) => line.startsWith(prefix));
}

function filesBelow(folder) {
  return readdirSync(folder, { recursive: true })
    .map(String)
    .filter((file) => statSync(join(folder, file)).isFile())
    .sort();
}

export async function autoExtractShowsEachPhaseAndEndsOnceWithTheFolderShown(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 30000);
  // The cases before may have opened files of their own.
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-analysis\n');
  assert.equal(await rig.host.waitFor('ANALYSIS_', 30000, mark), 'ANALYSIS_OPEN');
  const page = await rig.open('/zv/acquisition/visualization');
  await page.waitForSelector('#visualization[data-loaded="true"]', { timeout: 30000 });
  assert.match(await page.getAttribute('#visualization', 'data-file'), /plate\.xvol$/);
  await page.waitForSelector('#auto-extract-start', { timeout: 10000 });
  assert.equal(await page.isHidden('#auto-extract-cancel'), true);

  // What the panel shows on its way, as it shows it: the small acquisition may be extracted
  // within a few frames.
  await notePanel(page, 'auto-extract');
  // The small acquisition is extracted within a few frames: its end is held back from the
  // panel until the picture of the running extraction is taken.
  await page.evaluate(() => {
    const dataOps = window.channel.objects.data_ops_api;
    const marker = () => {};
    dataOps.extractFinished.connect(marker);
    const index = Object.keys(dataOps.__objectSignals__).find((key) =>
      dataOps.__objectSignals__[key].includes(marker),
    );
    dataOps.extractFinished.disconnect(marker);
    const deliver = dataOps.signalEmitted;
    window.zvHeld = [];
    window.zvRelease = () => {
      dataOps.signalEmitted = deliver;
      for (const args of window.zvHeld) {
        deliver.call(dataOps, index, args);
      }
    };
    dataOps.signalEmitted = (signal, args) => {
      if (String(signal) === index) {
        window.zvHeld.push(args);
      } else {
        deliver.call(dataOps, signal, args);
      }
    };
  });
  const started = rig.host.mark();
  await page.click('#auto-extract-start');
  await page.waitForFunction(() => window.zvHeld.length === 1, undefined, { timeout: 50000 });
  assert.equal(await page.getAttribute('#auto-extract', 'data-state'), 'running');
  await page.screenshot({ path: join(rig.outputDir, 'extraction_in_progress.png'), fullPage: true });
  await page.evaluate(() => window.zvRelease());

  await page.waitForSelector('#auto-extract[data-state="done"]', { timeout: 50000 });
  // The end names the folder the desktop is asked to show.
  const extractedTo = decodeURIComponent(new URL((await rig.host.waitFor('OPEN_URL ', 10000, started)).slice('OPEN_URL '.length)).pathname);
  assert.equal(
    await page.textContent('#auto-extract-status'),
    `Extraction finished: the files are in ${extractedTo.replace(/\/$/, '')}`,
  );
  assert.match(extractedTo, /plate_extracted_data\/?$/);
  assert.equal(await page.textContent('#auto-extract-phase'), 'Phase 4 of 4');
  assert.equal(await page.getAttribute('#auto-extract', 'data-phases'), '4');
  assert.equal(await page.isHidden('#auto-extract-cancel'), true);
  const { seen, running, phases } = await panelSeen(page);
  assert.deepEqual(phases, ['Phase 1 of 4', 'Phase 2 of 4', 'Phase 3 of 4', 'Phase 4 of 4'], JSON.stringify(seen));
  assert.ok(running.every((line) => line.split('|')[1] === 'Extracting' && line.endsWith('|Cancel extraction')), JSON.stringify(seen));
  assert.equal(seen.filter((line) => line.startsWith('done|')).length >= 1, true);
  const shown = await rig.host.waitFor('OPEN_URL ', 10000, started);
  assert.match(shown, /plate_extracted_data\/?$/);
  assert.deepEqual(pageErrors(page), []);
}

export async function anAnalysisResultIsExtractedInItsThreePhasesAndEndsOnceWithTheFolderShown(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 30000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-results\n');
  const [, resultId, segFile] = (await rig.host.waitFor('RESULTS_OPEN ', 30000, mark)).split(' ');
  const folder = join(segFile, '..', 'file_extracted_data');
  const page = await rig.open('/zv/segmentation/load_segmentation_results');
  const id = `extract-result-${resultId}`;
  await page.waitForSelector(`#${id}-start`, { timeout: 30000 });
  assert.equal(await page.textContent(`#result-list li[data-result="${resultId}"] button`), 'R1');
  assert.equal(await page.isHidden(`#${id}-cancel`), true);
  await notePanel(page, id);
  await countSignal(page, 'data_ops_api', 'extractFinished');

  const started = rig.host.mark();
  await page.click(`#${id}-start`);
  await page.waitForSelector(`#${id}[data-state="done"]`, { timeout: 50000 });
  assert.equal(await page.textContent(`#${id}-status`), `Extraction finished: the files are in ${resolve(folder)}`);
  assert.equal(await page.textContent(`#${id}-phase`), 'Phase 3 of 3');
  assert.equal(await page.getAttribute(`#${id}`, 'data-phases'), '3');
  const { seen, running, phases } = await panelSeen(page);
  assert.deepEqual(phases, ['Phase 1 of 3', 'Phase 2 of 3', 'Phase 3 of 3'], JSON.stringify(seen));
  assert.ok(
    running.every((line) => line.split('|')[1] === 'Extracting' && line.endsWith('|Cancel extraction')),
    JSON.stringify(seen),
  );

  const shown = await rig.host.waitFor('OPEN_URL ', 10000, started);
  assert.match(shown, /\/file_extracted_data\/?$/);
  await roundTrip(page);
  assert.deepEqual(await page.evaluate(() => window.zvSignals.extractFinished), [[true, resolve(folder)]]);
  assert.equal(linesSince(rig, started, 'OPEN_URL ').length, 1);
  const results = join(folder, 'analytics', 'R1');
  assert.notDeepEqual(filesBelow(results), [], results);
  assert.deepEqual(pageErrors(page), []);
}

/** The analysis screen of a fresh copy of the host's acquisition that lacks its projections,
 * its protocol list shown, and the texts its status shows from now on in window.zvStatus. */
async function chooseProtocolWithoutProjections(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 30000);
  const mark = rig.host.mark();
  rig.host.process.stdin.write('open-without-projections\n');
  const opened = await rig.host.waitFor('PROJECTIONS_MISSING_', 30000, mark);
  assert.match(opened, /^PROJECTIONS_MISSING_OPEN /);
  const page = await rig.open('/zv/segmentation/choose_protocol');
  await page.waitForSelector('#choose-protocol[data-protocols="2"]', { timeout: 30000 });
  assert.equal(await mipsComputed(page), false);
  await page.evaluate(() => {
    const status = document.querySelector('#protocol-message');
    window.zvStatus = [];
    new MutationObserver(() => window.zvStatus.push(status.textContent)).observe(status, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  return { page, file: opened.slice('PROJECTIONS_MISSING_OPEN '.length) };
}

const QUESTION = 'The projections of this acquisition are missing. Compute them now?';

export async function missingProjectionsAreAskedForAndComputedBeforeTheSegmentation(rig) {
  const { page, file } = await chooseProtocolWithoutProjections(rig);
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push([dialog.type(), dialog.message()]);
    void dialog.accept();
  });
  // The open .xvol as the update has left it, asked as its end arrives: before the page goes on
  // to the segmentation, whose preparation takes the acquisition over (the channel answers in
  // order, and this handler comes before the page's own).
  await page.evaluate(() => {
    const dataOps = window.channel.objects.data_ops_api;
    window.zvUpdated = [];
    dataOps.xvolUpdatedWithMips.connect((...args) =>
      dataOps.mipsComputed((computed) => window.zvUpdated.push([...args, computed])),
    );
  });
  const started = rig.host.mark();
  await page.click('#protocol-0');
  // Computed, the acquisition read again from its updated file, then the segmentation prepared.
  await page.waitForSelector('#segmentation-setup[data-ready="true"]', { timeout: 50000 });
  assert.deepEqual(asked, [['confirm', QUESTION]]);
  const status = await page.evaluate(() => window.zvStatus);
  assert.deepEqual(
    status.filter((text) => text.includes('projections') || text.startsWith('Projections')),
    ['Computing the projections…', 'Projections computed'],
    JSON.stringify(status),
  );
  assert.deepEqual(await page.evaluate(() => window.zvUpdated), [[true, '', true]]);
  // Computed on a copy that replaced the file, which the system then read again.
  const loaded = linesSince(rig, started, 'XVOL_LOADED ');
  assert.equal(loaded.at(-1), `XVOL_LOADED ${file}`, JSON.stringify(loaded));
  assert.deepEqual(pageErrors(page), []);
}

export async function missingProjectionsDeclinedOrCancelledLeaveTheSegmentationUnstarted(rig) {
  const { page } = await chooseProtocolWithoutProjections(rig);
  const answers = ['dismiss', 'accept'];
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    void (answers.shift() === 'accept' ? dialog.accept() : dialog.dismiss());
  });
  const status = () => page.textContent('#protocol-message');

  // Declined: nothing is computed.
  await page.click('#protocol-0');
  await page.waitForFunction(
    () =>
      document.querySelector('#protocol-message').textContent ===
      'The segmentation needs the projections of the acquisition.',
    undefined,
    { timeout: 30000 },
  );
  assert.equal(await page.isVisible('#projections-cancel'), false);

  // Accepted, then cancelled while the first location's projections are computed: the update
  // holds there until the cancel has reached the native side.
  const mark = rig.host.mark();
  rig.host.process.stdin.write('hold-mips\n');
  await rig.host.waitFor('MIPS_HOLD_ARMED', 10000, mark);
  await countSignal(page, 'data_ops_api', 'xvolUpdatedWithMips');
  await page.click('#protocol-0');
  await rig.host.waitFor('MIPS_HELD', 30000, mark);
  assert.equal(await status(), 'Computing the projections…');
  await page.click('#projections-cancel');
  await roundTrip(page);
  rig.host.process.stdin.write('release-mips\n');
  await page.waitForFunction(
    () => document.querySelector('#protocol-message').textContent === 'The procedure was cancelled by the user.',
    undefined,
    { timeout: 30000 },
  );
  assert.deepEqual(asked, [QUESTION, QUESTION]);
  assert.equal(await page.isVisible('#projections-cancel'), false);
  assert.deepEqual(await page.evaluate(() => window.zvSignals.xvolUpdatedWithMips), [
    [false, 'The procedure was cancelled by the user.'],
  ]);
  assert.equal(await mipsComputed(page), false);
  // The segmentation was not prepared: the protocol choice stays.
  assert.match(page.url(), /#\/zv\/segmentation\/choose_protocol$/);
  assert.equal((await page.evaluate(() => window.zvStatus)).includes('Preparing the segmentation…'), false);
  assert.deepEqual(pageErrors(page), []);
}

export async function theExportOfTheShownLocationsEndsAcceptedWithItsFilesWritten(rig) {
  const xvol = (await rig.host.waitFor('EXPORT_XVOL ')).slice('EXPORT_XVOL '.length);
  const page = await rig.open('/zv/acquisition/visualization');
  await page.waitForSelector('#visualization[data-loaded="true"]', { timeout: 30000 });
  await page.fill('#open-path', xvol);
  await page.click('#open-file');
  await page.waitForFunction((file) => document.querySelector('#file-path td')?.textContent === file, xvol, {
    timeout: 30000,
  });
  await countSignal(page, 'export_core', 'exportFinished');
  await countSignal(page, 'export_core', 'exportStarted');
  await page.click('#export-data');
  // The wizard is open, nothing is exported yet: the page says where the choice is made.
  await page.waitForFunction(
    () => document.querySelector('#open-message').textContent === 'The export wizard is open: choose what to export there.',
    undefined,
    { timeout: 30000 },
  );
  await roundTrip(page);
  assert.deepEqual(await page.evaluate(() => window.zvSignals.exportStarted), []);
  // One wizard at a time.
  await page.click('#export-data');
  await page.waitForFunction(
    () => document.querySelector('#open-message').textContent === 'An export is already open.',
    undefined,
    { timeout: 30000 },
  );

  const mark = rig.host.mark();
  rig.host.process.stdin.write('accept-export\n');
  const answered = await rig.host.waitFor('EXPORT_', 50000, mark);
  assert.match(answered, /^EXPORT_ACCEPTED /);
  const folder = answered.slice('EXPORT_ACCEPTED '.length);
  // The end names the folder the wizard wrote into.
  await page.waitForFunction(
    (written) => document.querySelector('#open-message').textContent === `Export finished: the files are in ${written}`,
    folder,
    { timeout: 30000 },
  );
  await roundTrip(page);
  assert.deepEqual(await page.evaluate(() => window.zvSignals.exportStarted), [[]]);
  assert.deepEqual(await page.evaluate(() => window.zvSignals.exportFinished), [[true, folder]]);

  // Read back by libtiff's own tool: one 64-pixel-wide image or more per written file.
  const files = filesBelow(folder);
  assert.ok(files.length >= 2, JSON.stringify(files));
  for (const file of files) {
    assert.match(file, /\.tiff?$/);
    const read = spawnSync('tiffinfo', [join(folder, file)], { encoding: 'utf8' });
    assert.equal(read.status, 0, `${file}: ${read.stderr}`);
    assert.match(read.stdout, /Image Width: 64 Image Length: 64/, file);
  }
  assert.deepEqual(pageErrors(page), []);
}
