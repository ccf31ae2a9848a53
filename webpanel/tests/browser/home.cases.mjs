// The start-up handshake, the home page in the mode the remembered preference gives, and the
// title bar's window buttons.
import assert from 'node:assert/strict';
import { join } from 'node:path';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
const groups = (page) => page.$$eval('.home-group', (sections) => sections.map((section) => section.id));
const setPreference = (page, value) =>
  page.evaluate(
    (text) => new Promise((done) => window.channel.objects.system.setHomePagePreference(text, () => done())),
    value,
  );

export async function theHandshakeIsReadyThenHomePageReady(rig) {
  const from = rig.host.mark();
  const page = await rig.open('/zv/home?homePagePreference=full');
  await homeReady(page);
  await rig.host.waitFor('HOME_PAGE_READY', 30000, from);
  const said = rig.host.lines.slice(from).filter((line) => line === 'READY' || line === 'HOME_PAGE_READY');
  assert.deepEqual(said, ['READY', 'HOME_PAGE_READY']);
  assert.equal(await page.title(), 'Kelvo');
  const startup = await page.evaluate(() => ({
    version: window.kelvoPage.state.startup.softwareVersion,
    flags: Object.keys(window.kelvoPage.state.startup.featureFlags).sort(),
  }));
  assert.match(startup.version, /^\d+\.\d+\.\d+\.\d+$/);
  assert.ok(startup.flags.includes('ComputePerWellFeature') && startup.flags.includes('DashboardV2'));
}

export async function theRememberedPreferenceChoosesTheHomePage(rig) {
  const rows = [
    { stored: null, screen: '#select-homepage-mode', groups: null },
    { stored: 'zv/home?homePagePreference=full', screen: '#home', groups: ['group-acquisition', 'group-analysis', 'group-configuration'] },
    { stored: 'zv/home?homePagePreference=light', screen: '#home', groups: ['group-analysis', 'group-modules'] },
    { stored: 'zvk1/home?homePagePreference=light', screen: '#home', groups: ['group-analysis', 'group-modules'] },
    { stored: 'zv/home?homePagePreference=Full', screen: '#select-homepage-mode', groups: null },
    { stored: 'zv/unknown', screen: '#select-homepage-mode', groups: null },
  ];
  for (const row of rows) {
    const setter = await rig.open('/zv/select-homepage-mode');
    await homeReady(setter);
    if (row.stored === null) {
      await setter.evaluate(() => new Promise((done) => window.channel.objects.system.resetHomePagePreference(() => done())));
    } else {
      await setPreference(setter, row.stored);
    }
    await setter.close();
    const page = await rig.open('');
    await homeReady(page);
    await page.waitForSelector(row.screen, { timeout: 10000 });
    if (row.groups) assert.deepEqual(await groups(page), row.groups, `stored ${row.stored}`);
    await page.close();
  }
}

export async function theFullHomePageListsItsEntriesAndThePicture(rig) {
  const page = await rig.open('/zv/home?homePagePreference=full');
  await homeReady(page);
  const labels = await page.$$eval('.home-group button', (buttons) => buttons.map((button) => button.textContent));
  assert.deepEqual(labels, [
    'Start Acquisition',
    'Load Acquisition Setup',
    'Visualize Acquisition',
    'Start Analysis',
    'Visualize Analysis',
    'Device',
    'Install Application Modules',
  ]);
  const bar = await page.$eval('#title-bar', (element) => element.getBoundingClientRect().height);
  assert.equal(bar, 30);
  const buttons = await page.$eval('#window-buttons', (element) => {
    const box = element.getBoundingClientRect();
    return { width: box.width, right: window.innerWidth - box.right };
  });
  assert.deepEqual(buttons, { width: 138, right: 0 });
  await page.screenshot({ path: join(rig.outputDir, 'home_full.png') });
  await page.click('#device');
  await page.waitForSelector('#configuration', { timeout: 10000 });
}

export async function theWindowButtonsCallThePage(rig) {
  const page = await rig.open('/zv/home?homePagePreference=light');
  await homeReady(page);
  let from = rig.host.mark();
  await page.click('#window-maximize');
  await rig.host.waitFor('PAGE showMaximized', 10000, from);
  assert.ok(rig.host.lines.slice(from).includes('PAGE isMaximized'));
  from = rig.host.mark();
  await page.click('#window-maximize');
  await rig.host.waitFor('PAGE showNormal', 10000, from);
  from = rig.host.mark();
  await page.click('#window-minimize');
  await rig.host.waitFor('PAGE showMinimized', 10000, from);
  from = rig.host.mark();
  await page.click('#window-close');
  await rig.host.waitFor('PAGE close', 10000, from);
}

// Home > Install Application Modules tells how each installation ended: a zip that holds no
// package is refused with the engine's reason, a module of the test package says what it installed.
export async function theInstallationOfAModuleIsToldOnTheHomePage(rig) {
  await rig.host.waitFor('ANALYTICS_READY', 90000);
  const empty = (await rig.host.waitFor('EMPTY_MODULE ')).slice('EMPTY_MODULE '.length);
  const user = (await rig.host.waitFor('USER_MODULE ')).slice('USER_MODULE '.length);
  const page = await rig.open('/zv/home?homePagePreference=full');
  await homeReady(page);
  const rows = [
    {
      module: empty,
      success: 'false',
      text: "Couldn't install any protocols. Are you sure you tried to install the correct file?",
    },
    { module: user, success: 'true', text: 'Application module installed: 1 protocol.' },
  ];
  for (const row of rows) {
    const from = rig.host.mark();
    rig.host.process.stdin.write(`answer-file-dialog ${row.module}\n`);
    await rig.host.waitFor('FILE_DIALOG_ARMED', 10000, from);
    await page.click('#install-modules');
    await rig.host.waitFor('FILE_DIALOG_ANSWERED ', 30000, from);
    await page.waitForSelector(`#home-modules-message[data-success="${row.success}"]`, { timeout: 30000 });
    assert.equal(await page.textContent('#home-modules-message'), row.text, row.module);
  }
  await page.screenshot({ path: join(rig.outputDir, 'home_module_installed.png') });
}
