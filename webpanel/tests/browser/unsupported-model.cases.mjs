// A model this software does not drive: the analysis application starts, and its home page says
// so where acquiring starts, not only in the device's details.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export const hostArguments = ['--kelvo-models', '--zv', 'ZVK4', '--fluo', 'MOCK', '--stage', 'MOCK'];

export async function theHomePageTellsThatTheModelIsNotSupported(rig) {
  const page = await rig.open('/zv/home?homePagePreference=full');
  await page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
  await page.waitForSelector('#home-device-warning:not([hidden])', { timeout: 30000 });
  assert.equal(
    await page.textContent('#home-device-warning'),
    "This microscope's model is not supported in this software: it cannot acquire with it.",
  );
  assert.equal(await page.getAttribute('#home-device-warning', 'role'), 'alert');
  await page.screenshot({ path: join(rig.outputDir, 'home_unsupported_model.png') });
}
