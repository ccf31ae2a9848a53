// The live view of the set-up screen on the emulated camera's white light, which the screen starts
// itself: the page shows each image of the live stream and acknowledges it, so that the images keep
// coming; closed, and after a start refused by the instrument, it opens again.
import assert from 'node:assert/strict';
import { join } from 'node:path';

export async function theLiveViewShowsTheCameraAndKeepsAcknowledging(rig) {
  const page = await rig.open('/zv/acquisition/new_setup');
  await page.waitForSelector('#live-view[data-streaming="true"]', { timeout: 30000 });
  await page.waitForFunction(() => Number(document.querySelector('#live-view').dataset.received) >= 1, undefined, {
    timeout: 30000,
  });
  const first = Number(await page.$eval('#live-view', (view) => view.dataset.received));
  // Each acknowledgement lets the next image come: the count grows while the stream runs.
  await page.waitForFunction(
    (seen) => Number(document.querySelector('#live-view').dataset.received) >= seen + 3,
    first,
    { timeout: 30000 },
  );
  // The emulated camera's 1024 x 1024 white light, reduced to 512 pixels wide.
  const size = await page.$eval('#live-image', (image) => [image.naturalWidth, image.naturalHeight]);
  assert.deepEqual(size, [512, 512]);
  const lit = await page.$eval('#live-image', (image) => {
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
    let brightest = 0;
    for (let i = 0; i < pixels.length; i += 4) brightest = Math.max(brightest, pixels[i]);
    return brightest;
  });
  assert.ok(lit > 0, 'the camera image is not black');
  await page.screenshot({ path: join(rig.outputDir, 'live-view.png'), fullPage: true });

  await page.click('#close-live');
  await page.waitForSelector('#live-view[data-streaming="false"]', { timeout: 10000 });
  assert.ok(await page.isHidden('#close-live'));

  // Opened again: a new stream, white light again, images again.
  const reopen = async () => {
    await page.click('#open-live');
    await page.waitForSelector('#live-view[data-streaming="true"]', { timeout: 30000 });
    await page.waitForFunction(() => Number(document.querySelector('#live-view').dataset.received) >= 2, undefined, {
      timeout: 30000,
    });
  };
  await reopen();

  // A start the instrument refuses (a file it cannot make) closes the view first: it opens again.
  await page.waitForSelector('#setup[data-loaded="true"]', { timeout: 30000 });
  await page.fill('#setup-save-path', '/nonexistent-folder/refused.xvol');
  await page.click('#setup-start-acquisition');
  await page.waitForFunction(() => document.querySelector('#setup-message').textContent !== '', undefined, {
    timeout: 30000,
  });
  assert.match(await page.textContent('#setup-message'), /^Couldn't start the acquisition: /);
  assert.ok(page.url().endsWith('#/zv/acquisition/new_setup'), page.url());
  await page.waitForSelector('#live-view[data-streaming="false"]', { timeout: 10000 });
  await reopen();
  await page.click('#close-live');
  await page.waitForSelector('#live-view[data-streaming="false"]', { timeout: 10000 });
  assert.ok(!page.messages.some((line) => line.includes('Server is already streaming')), page.messages.join('\n'));
}
