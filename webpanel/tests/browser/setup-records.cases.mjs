// The set-up screen's records: a kept set-up whose settings lack a child the screen sets is told on
// the screen (at its loading and at a start, which goes no further) instead of being sent without
// it, and a new set-up then works.
import assert from 'node:assert/strict';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
const message = (page) => page.textContent('#setup-message');

export async function aKeptSetUpThatLacksAChildTheScreenSetsIsToldOnTheScreen(rig) {
  const page = await rig.open('/zv/home?homePagePreference=full');
  await homeReady(page);
  // The set-up store answers the kept set-up without its period, as a set-up of another form would.
  await page.evaluate(() => {
    const presets = window.channel.objects.backend_data_storehouse;
    const load = presets.loadAcquisitionSetupMetadata;
    presets.loadAcquisitionSetupMetadata = (name, done) =>
      load(name, (setup) => {
        const settings = setup.value.find((child) => child.name === 'acquisition_settings');
        settings.value = settings.value.filter((child) => child.name !== 'measurement_period');
        done(setup);
      });
  });
  await page.evaluate(() => {
    window.location.hash = '#/zv/acquisition/new_setup';
  });
  await page.waitForFunction(() => document.querySelector('#setup-message')?.textContent, undefined, { timeout: 30000 });
  assert.equal(await page.inputValue('#setup-template'), 'Seed');
  assert.equal(await message(page), 'The set-up cannot be used: acquisition_settings has no measurement_period');
  assert.equal(await page.getAttribute('#setup-duration', 'data-total'), null);

  // A start makes the same set-up: refused with the reason, on this screen.
  await page.fill('#setup-save-path', '/nowhere/kept.xvol');
  await page.evaluate(() => {
    document.querySelector('#setup-message').textContent = '';
  });
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent, undefined, { timeout: 30000 });
  assert.equal(await message(page), "Couldn't start the acquisition: acquisition_settings has no measurement_period");
  assert.ok(page.url().endsWith('#/zv/acquisition/new_setup'), page.url());

  // A new set-up has every child: the message goes and the estimate comes.
  await page.selectOption('#setup-template', '');
  await page.waitForFunction(() => document.querySelector('#setup-duration').dataset.total, undefined, { timeout: 30000 });
  assert.equal(await message(page), '');
  const errors = page.messages.filter((line) => line.startsWith('error') && !line.includes('Failed to load resource'));
  assert.deepEqual(errors, []);
}
