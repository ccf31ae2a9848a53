// A refractive-index shot whose calibration fails on the optical bench's camera (darkened before
// the run): the live-acquisition screen shows the microscope's own error, word for word as the
// acquisition state reports it to the host.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export const hostArguments = ['--bench'];

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });

export async function aFailedCalibrationIsShownWithTheMicroscopesErrorText(rig) {
  const page = await rig.open('/zv/acquisition/live_acquisition');
  await homeReady(page);
  await page.waitForSelector('#live-acquisition[data-state="waiting"]', { timeout: 30000 });
  assert.ok(await page.isHidden('#live-error'));

  const from = rig.host.mark();
  rig.host.process.stdin.write('dark-camera\n');
  assert.equal(await rig.host.waitFor('CAMERA_DARK', 30000, from), 'CAMERA_DARK');
  rig.host.process.stdin.write('acquire-ri\n');
  const told = await rig.host.waitFor('MICROSCOPE_ERROR ', 50000, from);
  const problem = told.slice('MICROSCOPE_ERROR '.length);
  assert.match(problem, /^Calibration failure err\.\d\.\d$|^err\.\d\.\d Calibration failure$/);

  await page.waitForSelector('#live-error:not([hidden]) .live-error-problem', { timeout: 30000 });
  assert.deepEqual(await page.$$eval('#live-error .live-error-problem', (items) => items.map((i) => i.textContent)), [
    problem,
  ]);
  // What to do and why, as the microscope words them, under the problem.
  const details = await page.$$eval('#live-error .live-error-report p', (items) => items.map((i) => i.textContent));
  assert.ok(details.length >= 1 && details.every((text) => text.length > 0), JSON.stringify(details));
  assert.notEqual(await page.getAttribute('#live-acquisition', 'data-state'), 'acquiring');
  await page.screenshot({ path: join(rig.outputDir, 'live_acquisition_calibration_failure.png'), fullPage: true });
}
