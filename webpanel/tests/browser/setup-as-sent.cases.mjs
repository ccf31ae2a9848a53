// The set-up a user starts on the set-up screen is the one that runs: a 2 x 2 grid scan over wells
// A1 and A2, with a spot off the centre of each well visited in free navigation, writes the locations in visiting
// order, the plate, the overlap and the grid scans that the acquisitions started from the screen
// have always written (held against their record, taken from such an acquisition).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

import { fillSetUp, focusEveryPoint, openSetUpScreen, startRun } from './liveScreen.mjs';

const RECORDED = join(dirname(fileURLToPath(import.meta.url)), '..', 'data', 'setup_as_sent_archive.json');

/** The set-up records of the .xvol at path, each as its stored JSON text: the locations, the plate,
 * the grid scans of the areas and the overlap; read with Python's zipfile. */
function storedSetUp(path) {
  const script = `
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as archive:
    index = json.loads(archive.read("index.json"))
def find(node, name):
    if isinstance(node, dict):
        if node.get("name") == name:
            return node
        node = node.get("value")
    if isinstance(node, list):
        for c in node:
            found = find(c, name)
            if found is not None:
                return found
    return None
settings = find(index, "acquisition_settings")
areas = find(settings, "parametrized_areas")["value"]
print(json.dumps({
    "locations": json.dumps(find(settings, "locations")),
    "wellplate": json.dumps(find(settings, "wellplate")),
    "gridscans": [json.dumps(find(area, "gridscan")) for area in areas],
    "overlap": json.dumps(find(index, "gridscan_overlap")),
}, indent=1))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

/** Goes to spot number of well in free navigation and waits until the stage stands there. */
async function visit(page, well, number) {
  await page.evaluate(() => (document.querySelector('#nav-grid').textContent = '-'));
  await page.fill('#nav-well', well);
  await page.fill('#nav-number', String(number));
  await page.click('#nav-go');
  await page.waitForFunction(() => document.querySelector('#nav-grid').textContent !== '-', undefined, {
    timeout: 30000,
  });
}

/** Steps a half field of view with the button and waits until the stage stands there. */
async function step(page, button) {
  const grid = await page.textContent('#nav-grid');
  await page.click(button);
  await page.waitForFunction((before) => document.querySelector('#nav-grid').textContent !== before, grid, {
    timeout: 30000,
  });
}

export async function aStartedSetUpWritesTheLocationsPlateOverlapAndGridScansItHasAlwaysWritten(rig) {
  const { folder, page } = await openSetUpScreen(rig);
  const file = join(folder, 'as sent.xvol');
  await fillSetUp(page, {
    plate: '96WP 6mm',
    from: 'A1',
    to: 'A2',
    cycles: 1,
    period: 1,
    file,
    channels: { ri: false, dapi: true },
    gridSide: 2,
  });

  // The focus of every point, confirmed where the stage stands.
  await focusEveryPoint(page, 8);

  // Then free navigation (a new focus forgets the spots visited before it): the focused spot of
  // each well, left a half field to the right of A1's centre and a half field below A2's.
  await visit(page, 'A1', 0);
  await step(page, '#nav-right');
  await visit(page, 'A2', 0);
  await step(page, '#nav-down');

  const from = await startRun(page, rig);
  await rig.host.waitFor('ACQUIRED', 120000, from);
  await page.waitForSelector('#live-acquisition[data-state="finished"]', { timeout: 30000 });
  const stored = storedSetUp(file);
  if (process.env.ZV_RECORD_SETUP_AS_SENT) {
    process.stdout.write(`${JSON.stringify(stored, null, 1)}\n`);
  }
  const recorded = JSON.parse(readFileSync(RECORDED, 'utf8'));
  // The visiting order: A1's spot, then A2's, each with its own offset from the well's centre.
  const locations = JSON.parse(stored.locations).value;
  assert.equal(locations.length, 2);
  assert.equal(stored.locations, recorded.locations);
  assert.equal(stored.wellplate, recorded.wellplate);
  assert.deepEqual(stored.gridscans, recorded.gridscans);
  assert.equal(JSON.parse(stored.gridscans[0]).value.length, 4);
  assert.equal(stored.overlap, recorded.overlap);
  const errors = page.messages.filter(
    (message) => message.startsWith('error') && !message.includes('Failed to load resource'),
  );
  assert.deepEqual(errors, []);
}
