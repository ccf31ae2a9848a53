// The results screen's snapshots: the plots saved as one SVG picture where the user chooses, and
// the folder of the last one opened.

import { AnalyticsBridge, StorageBridge } from '../../bridges';
import { call } from '../../channel';
import { button } from '../../dom';
import { plotsPicture } from './charts';

export function snapshotsPart(
  analytics: AnalyticsBridge,
  storage: StorageBridge,
  screen: HTMLElement,
  plots: { groupPlots: HTMLElement; wellPlots: HTMLElement },
  status: HTMLElement,
): HTMLElement[] {
  let lastSaved = '';
  const { groupPlots, wellPlots } = plots;
  const save = button('save-snapshot', 'Save plots', () => {
    if (!screen.querySelector('svg.plot')) {
      return;
    }
    void call(storage, 'getSaveFileName', 'Save the plots', 'plotSnapshots', 'SVG (*.svg)', '').then(
      async (file) => {
        if (!file) {
          return;
        }
        const text = plotsPicture([
          { heading: 'Per group', element: groupPlots },
          { heading: 'Per well', element: wellPlots },
        ]);
        const saved = await call(analytics, 'savePlotSnapshot', file, btoa(unescape(encodeURIComponent(text))));
        status.textContent = saved ? `Saved ${file}` : 'The plots could not be saved';
        if (saved) {
          lastSaved = file;
        }
      },
    );
  });
  const openFolder = button('open-snapshot-folder', 'Open folder', () => {
    if (lastSaved) {
      void call(analytics, 'openFolder', lastSaved);
    }
  });
  return [save, openFolder];
}
