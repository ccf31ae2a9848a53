// The data operations of an open acquisition from the page: "Auto Extract" of the host's small
// .xvol, phase by phase until its one end, the extracted folder shown through the desktop.
import assert from 'node:assert/strict';
import { join } from 'node:path';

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
  await page.evaluate(() => {
    const panel = document.querySelector('#auto-extract');
    window.zvSeen = [];
    const note = () => {
      const cancel = document.querySelector('#auto-extract-cancel');
      window.zvSeen.push([
        panel.dataset.state,
        document.querySelector('#auto-extract-status').textContent,
        document.querySelector('#auto-extract-phase').textContent,
        cancel.hidden ? '' : cancel.textContent,
      ].join('|'));
    };
    new MutationObserver(note).observe(panel, { subtree: true, childList: true, attributes: true, characterData: true });
  });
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
  assert.equal(await page.textContent('#auto-extract-status'), 'Extraction finished');
  assert.equal(await page.textContent('#auto-extract-phase'), 'Phase 4 of 4');
  assert.equal(await page.getAttribute('#auto-extract', 'data-phases'), '4');
  assert.equal(await page.isHidden('#auto-extract-cancel'), true);
  const seen = [...new Set(await page.evaluate(() => window.zvSeen))];
  const running = seen.filter((line) => line.startsWith('running|'));
  assert.deepEqual(
    [...new Set(running.map((line) => line.split('|')[2]).filter((phase) => phase))],
    ['Phase 1 of 4', 'Phase 2 of 4', 'Phase 3 of 4', 'Phase 4 of 4'],
    JSON.stringify(seen),
  );
  assert.ok(running.every((line) => line.split('|')[1] === 'Extracting' && line.endsWith('|Cancel extraction')), JSON.stringify(seen));
  assert.equal(seen.filter((line) => line.startsWith('done|')).length >= 1, true);
  const shown = await rig.host.waitFor('OPEN_URL ', 10000, started);
  assert.match(shown, /plate_extracted_data\/?$/);
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}
