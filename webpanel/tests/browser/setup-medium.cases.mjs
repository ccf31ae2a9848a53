// The mounting medium of a set-up made on the New set-up screen, on the optical bench's camera: a
// medium other than the one offered first (DMEM, the bench's dish's) and far from water is chosen,
// a refractive-index shot of A1 is focused, started and stored, and the stored volume's
// background reads the medium chosen. The reconstruction takes the set-up's medium for the
// background it adds the cells' steps to, so a set-up that lost the choice (water, or the medium
// offered first) stores a volume whose background is off by more than twice the tolerance.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

import { choosePlate, openSetUpScreen, startRun } from './liveScreen.mjs';

export const hostArguments = ['--bench'];

/** The background of the first refractive-index volume of the .xvol at path, read with zipfile and
 * tifffile as the archive holds it (a 16-bit TIFF whose tag 65000 holds the indices of 0 and
 * 65535): the median of the voxels of the field without its apodised rim that lie near the most
 * frequent index, the cells' voxels standing above it left out. */
function storedBackground(path) {
  const script = `
import io, json, os, sys, zipfile
import numpy as np, tifffile
def groups(node, name):
    found = []
    if isinstance(node, dict):
        if node.get("name") == name:
            found.append(node)
        for c in node.get("value") if isinstance(node.get("value"), list) else []:
            found += groups(c, name)
    return found
def child(group, name):
    return next(c for c in group["value"] if c["name"] == name)
folder = os.path.splitext(sys.argv[1])[0] + "_vol_files"
vols = sorted(os.path.join(root, name) for root, _, names in os.walk(folder) for name in names if name.endswith(".vol"))
volume = None
with zipfile.ZipFile(vols[0]) as vol:
    for name in sorted(vol.namelist()):
        if volume is not None or not name.endswith("/index.json"):
            continue
        for record in groups(json.loads(vol.read(name)), "file"):
            if child(record, "frame_datatype")["value"] != "rivolume":
                continue
            frame = name.rsplit("/", 1)[0]
            with tifffile.TiffFile(io.BytesIO(vol.read(frame + "/" + child(record, "path")["value"]))) as tiff:
                low, high = tiff.pages[0].tags[65000].value
                volume = low + tiff.asarray().astype(np.float64) / 65535.0 * (high - low)
            break
if volume is None:
    raise SystemExit("no refractive-index volume in " + vols[0])
rim = volume.shape[1] // 16, volume.shape[2] // 16
inner = volume[:, rim[0]:volume.shape[1] - rim[0], rim[1]:volume.shape[2] - rim[1]].ravel()
counts, edges = np.histogram(inner, bins=np.arange(inner.min(), inner.max() + 0.0005, 0.0005))
peak = edges[np.argmax(counts)] + 0.00025
near = inner[np.abs(inner - peak) < 0.002]
print(json.dumps({"background": float(np.median(near)), "share": near.size / inner.size, "shape": volume.shape}))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path], { encoding: 'utf8' }));
}

export async function aShotOfASetUpMadeOnTheScreenHasTheBackgroundOfTheMediumChosen(rig) {
  const asked = rig.host.mark();
  rig.host.process.stdin.write('bench-medium\n');
  const dish = Number((await rig.host.waitFor('BENCH_MEDIUM ', 30000, asked)).split(' ')[1]);
  const { folder, page } = await openSetUpScreen(rig);
  const file = join(folder, 'broth.xvol');

  // A medium the stored background tells apart from water, from the medium offered first and from
  // the bench's dish.
  const offered = await page.$eval('#setup-medium', (select) => select.selectedOptions[0].textContent);
  const chosen = 1.342;
  for (const other of [1.33, Number(offered.split(':')[0]), dish]) assert.ok(Math.abs(chosen - other) >= 0.004, offered);
  await page.selectOption('#setup-medium', 'Terrific Broth');
  assert.equal(await page.$eval('#setup-medium', (select) => select.selectedOptions[0].textContent), '1.3420: Terrific Broth');

  // One field of A1, refractive index only, one cycle.
  await choosePlate(page, '96WP 6mm');
  await page.fill('#setup-from', 'A1');
  await page.fill('#setup-to', 'A1');
  await page.fill('#setup-cycles', '1');
  await page.fill('#setup-period', '1');
  if (!(await page.isChecked('#channel-ri'))) await page.check('#channel-ri');
  if (await page.isChecked('#channel-dapi')) await page.uncheck('#channel-dapi');
  await page.fill('#setup-save-path', file);
  await page.dispatchEvent('#setup-save-path', 'change');

  // The user finds the dish's cells where the emulated instrument has them in focus, 100 um below
  // the stage's origin, and sets the focus there.
  await page.click('#focus-define');
  await page.waitForFunction(() => !document.querySelector('#focus-set').disabled, undefined, { timeout: 30000 });
  await page.fill('#focus-z', '-100');
  await page.click('#focus-z-go');
  await page.waitForFunction(() => document.querySelector('#stage-depth').textContent === '-100.0 um', undefined, {
    timeout: 30000,
  });
  await page.click('#focus-set');
  await page.waitForSelector('#setup[data-focus="done"]', { timeout: 30000 });

  const from = await startRun(page, rig);
  const ended = await rig.host.waitFor('ACQUIRED', 120000, from);
  assert.equal(ended, 'ACQUIRED');
  await page.waitForSelector('#live-acquisition[data-state="finished"]', { timeout: 30000 });
  const failures = rig.host.lines.slice(from).filter((line) => line.startsWith('MICROSCOPE_ERROR'));
  assert.deepEqual(failures, []);

  const stored = storedBackground(file);
  console.log(`medium chosen ${chosen}, the dish's ${dish}: background ${JSON.stringify(stored)}`);
  // Most of the field is medium: the estimate is the background, not a cell's index.
  assert.ok(stored.share > 0.5, JSON.stringify(stored));
  assert.ok(Math.abs(stored.background - chosen) <= 0.002, JSON.stringify(stored));
  const errors = page.messages.filter((message) => message.startsWith('error') && !message.includes('Failed to load resource'));
  assert.deepEqual(errors, []);
}
