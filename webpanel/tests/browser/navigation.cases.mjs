// The navigation bar on every screen: each screen reached from the home page and left again by
// its Back and Home buttons; the browser's back and forward, and Alt+Left and Alt+Right, follow the
// routes and never leave the page.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { unfitTexts } from './textFit.mjs';

const homeReady = (page) => page.waitForSelector('#app[data-home-page-ready="true"]', { timeout: 30000 });
const HOME = '/zv/home?homePagePreference=full';
const route = (page) => page.evaluate(() => window.location.hash.slice(1));
const onRoute = (page, expected) =>
  page.waitForFunction((wanted) => window.location.hash === '#' + wanted, expected, { timeout: 10000 });

// Every route of the page with the element its screen shows.
const SCREENS = [
  ['/zv/select-homepage-mode', '#select-homepage-mode'],
  ['/zv/configuration', '#configuration'],
  ['/zv/acquisition/new_setup', '#setup'],
  ['/zv/acquisition/load_setup', '#load-setup'],
  ['/zv/acquisition/live_acquisition', '#live-acquisition'],
  ['/zv/acquisition/visualization', '#visualization'],
  ['/zv/segmentation/choose_protocol', '#choose-protocol'],
  ['/zv/segmentation/new_setup', '#segmentation-setup'],
  ['/zv/segmentation/new_setup_fluo', '#segmentation-setup-fluo'],
  ['/zv/segmentation/fluo_preview', '#segmentation-setup-fluo'],
  ['/zv/segmentation/preview', '#segmentation-preview'],
  ['/zv/segmentation/visualization/v1?resultId=-1', '#segmentation-plots'],
  ['/zv/segmentation/visualization/v2?resultId=-1', '#segmentation-plots'],
  ['/zv/segmentation/visualization_fluo?resultId=-1', '#segmentation-plots'],
  ['/zv/segmentation/load_segmentation_results', '#load-results'],
];

export async function eachEntryOfTheHomePageLeadsToItsScreenAndBackHome(rig) {
  const page = await rig.open(HOME);
  await homeReady(page);
  // Nothing behind the first screen: Back cannot leave the page.
  assert.ok(await page.isDisabled('#nav-back'));
  assert.ok(await page.isDisabled('#nav-home'));
  const entries = [
    ['#start-acquisition', '#setup', 'New set-up'],
    ['#load-acquisition-setup', '#load-setup', 'Acquisition set-ups'],
    ['#visualize-acquisition', '#visualization', 'Visualize acquisition'],
    ['#start-analysis', '#choose-protocol', 'Choose a protocol'],
    ['#visualize-analysis', '#load-results', 'Visualize analysis'],
    ['#device', '#configuration', 'Device'],
  ];
  for (const [entry, screen, title] of entries) {
    await page.click(entry);
    await page.waitForSelector(screen, { timeout: 10000 });
    assert.equal(await page.textContent('#nav-title'), title);
    assert.ok(await page.isEnabled('#nav-back'), entry);
    await page.click('#nav-back');
    await page.waitForSelector('#home', { timeout: 10000 });
    assert.equal(await route(page), HOME, entry);
  }
  // Home from a screen two steps away.
  await page.click('#start-analysis');
  await page.waitForSelector('#choose-protocol', { timeout: 10000 });
  await page.evaluate(() => (window.location.hash = '/zv/segmentation/load_segmentation_results'));
  await page.waitForSelector('#load-results', { timeout: 10000 });
  await page.screenshot({ path: join(rig.outputDir, 'navigation_bar.png') });
  await page.click('#nav-home');
  await page.waitForSelector('#home', { timeout: 10000 });
  assert.equal(await route(page), HOME);
}

export async function everyScreenHasTheBarAndItsTextsFitAndItsHomeButtonGoesHome(rig) {
  const page = await rig.open(HOME);
  await homeReady(page);
  for (const [target, screen] of SCREENS) {
    await page.evaluate((hash) => (window.location.hash = hash), target);
    await page.waitForSelector(screen, { timeout: 10000 });
    assert.ok(await page.isVisible('#nav-bar'), target);
    assert.ok(await page.isEnabled('#nav-back'), target);
    assert.ok(await page.isEnabled('#nav-home'), target);
    // Its texts neither cut off nor run together.
    assert.deepEqual(await unfitTexts(page), [], target);
    await page.click('#nav-home');
    await page.waitForSelector('#home', { timeout: 10000 });
    assert.equal(await route(page), HOME, target);
  }
}

// The page's screen table is its list of screens: each route of the table is a screen above (or
// the home page), shown under the table's title in the bar; a route of none shows no screen.
export async function everyRouteOfTheScreenTableShowsItsScreenUnderItsTitle(rig) {
  const table = readFileSync(new URL('../../frontend/src/screenTable.ts', import.meta.url), 'utf8');
  const rows = new Map([...table.matchAll(/\{\s*route: '([^']+)',\s*title: '([^']+)'/g)].map((row) => [row[1], row[2]]));
  const routes = new Set([...SCREENS.map(([target]) => target.split('?')[0]), '/zv/home']);
  assert.deepEqual([...rows.keys()].sort(), [...routes].sort());
  const page = await rig.open(HOME);
  await homeReady(page);
  assert.equal(await page.textContent('#nav-title'), rows.get('/zv/home'));
  for (const [target, screen] of SCREENS) {
    await page.evaluate((hash) => (window.location.hash = hash), target);
    await page.waitForSelector(screen, { timeout: 10000 });
    assert.equal(await page.textContent('#nav-title'), rows.get(target.split('?')[0]), target);
  }
  // No screen of the table answers another route: the last screen stays as it was.
  await page.evaluate(() => (window.location.hash = '/zv/no-such-screen'));
  await onRoute(page, '/zv/no-such-screen');
  assert.ok(await page.isVisible('#load-results'));
  assert.equal(await page.locator('main').count(), 1);
}

export async function theBrowsersHistoryAndAltArrowsFollowTheRoutes(rig) {
  const page = await rig.open(HOME);
  await homeReady(page);
  await page.click('#visualize-analysis');
  await page.waitForSelector('#load-results', { timeout: 10000 });
  await page.click('#nav-home');
  await page.waitForSelector('#home', { timeout: 10000 });
  await page.click('#device');
  await page.waitForSelector('#configuration', { timeout: 10000 });

  // Alt+Left twice: home, then the analyses; Alt+Right: home again.
  await page.keyboard.press('Alt+ArrowLeft');
  await onRoute(page, HOME);
  await page.keyboard.press('Alt+ArrowLeft');
  await onRoute(page, '/zv/segmentation/load_segmentation_results');
  await page.waitForSelector('#load-results', { timeout: 10000 });
  await page.keyboard.press('Alt+ArrowRight');
  await onRoute(page, HOME);
  await page.waitForSelector('#home', { timeout: 10000 });

  // The browser's own back and forward.
  await page.goBack();
  await page.waitForSelector('#load-results', { timeout: 10000 });
  await page.goForward();
  await page.waitForSelector('#home', { timeout: 10000 });
  await page.goForward();
  await page.waitForSelector('#configuration', { timeout: 10000 });

  // Back to the first screen, where Back stops: the page stays. The history's entry changes
  // first; the bar follows once the screen is shown, and Back is read from the bar only then.
  const barFollows = () =>
    page.waitForFunction(
      () => document.querySelector('#nav-back').disabled === (window.history.state.zvDepth === 0),
      undefined,
      { timeout: 10000 },
    );
  await barFollows();
  for (let step = 0; step < 6 && !(await page.isDisabled('#nav-back')); step += 1) {
    const depth = await page.evaluate(() => window.history.state.zvDepth);
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForFunction((before) => window.history.state.zvDepth < before, depth, { timeout: 10000 });
    await barFollows();
  }
  await page.keyboard.press('Alt+ArrowLeft');
  await onRoute(page, HOME);
  await page.waitForSelector('#home', { timeout: 10000 });
  await barFollows();
  assert.ok(await page.isDisabled('#nav-back'));
  await page.click('#nav-back', { force: true });
  assert.equal(await route(page), HOME);
  assert.ok(page.url().startsWith(rig.base), page.url());
}

// Forward is offered only where there is a screen to go forward to: none on a fresh page or on
// the newest screen, one after Back, none again once another screen was opened from there (the
// browser drops what lay ahead); a reload keeps what lies ahead.
export async function forwardIsEnabledOnlyWithAScreenAhead(rig) {
  const page = await rig.open(HOME);
  await homeReady(page);
  const forward = async () => !(await page.isDisabled('#nav-forward'));
  const barOn = (selector) => page.waitForSelector(`#nav-bar[data-route="${selector}"]`, { timeout: 10000 });
  assert.equal(await forward(), false);
  await page.click('#device');
  await barOn('/zv/configuration');
  assert.equal(await forward(), false);
  await page.click('#nav-back');
  await barOn('/zv/home');
  assert.equal(await forward(), true);
  await page.screenshot({ path: join(rig.outputDir, 'navigation_forward.png') });

  // What lies ahead survives a reload.
  await page.reload();
  await homeReady(page);
  await barOn('/zv/home');
  assert.equal(await forward(), true);

  await page.click('#nav-forward');
  await barOn('/zv/configuration');
  assert.equal(await forward(), false);
  // Alt+Right on the newest screen stays there.
  await page.keyboard.press('Alt+ArrowRight');
  assert.equal(await route(page), '/zv/configuration');

  // Back, then another screen: the one that was ahead is gone.
  await page.click('#nav-back');
  await barOn('/zv/home');
  assert.equal(await forward(), true);
  await page.click('#visualize-analysis');
  await barOn('/zv/segmentation/load_segmentation_results');
  assert.equal(await forward(), false);
  await page.goBack();
  await barOn('/zv/home');
  assert.equal(await forward(), true);
}
