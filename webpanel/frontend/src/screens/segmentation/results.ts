// The stored results of the open segmentation.

import { call, Channel } from '../../channel';
import { button, childValue, el } from '../../dom';
import { navigate } from '../../router';
import { resultExtractionPanel } from '../dataOps';
import { RECORD_KEYS } from '../setupRecords';
import { answerOf, api, elements, LIMIT_MS } from './shared';

export function loadResultsScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const list = el('ul', { id: 'result-list' });
  const screen = el('main', { id: 'load-results' }, el('h1', {}, 'Analyses'), list);
  const refresh = async () => {
    const results = elements(await call(analytics, 'listSegmentationResults'));
    list.replaceChildren(
      ...results.map((result) => {
        const id = childValue<number>(result, RECORD_KEYS.result.id, -1);
        return el(
          'li',
          { 'data-result': String(id) },
          button(`open-result-${id}`, childValue<string>(result, RECORD_KEYS.result.name, ''), () =>
            navigate(`/zv/segmentation/visualization/v1?resultId=${id}`),
          ),
          el('span', {}, `${childValue<string>(result, RECORD_KEYS.result.protocol, '')} ${childValue(result, RECORD_KEYS.result.timestamp, '')}`),
          resultExtractionPanel(channel, id),
          button(`delete-result-${id}`, 'Delete', () => {
            if (!window.confirm('Are you sure you want to delete this analysis?')) {
              return;
            }
            void answerOf(analytics, 'resultDeleted', LIMIT_MS.deletion, () =>
              call(analytics, 'deleteSegmentationResult', id),
            ).then(
              ([success]) => success && void refresh(),
              (error: Error) => console.warn(`the analysis ${id} may not be deleted: ${error.message}`),
            );
          }),
        );
      }),
    );
  };
  void refresh();
  return screen;
}
