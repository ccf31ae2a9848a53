// The results screen's analysis groups: a new group of the result's locations under the name
// the user gives.

import { AnalyticsBridge } from '../../bridges';
import { call } from '../../channel';
import { button, childOf, el } from '../../dom';
import { RECORD_KEYS } from '../setupRecords';

export function analysisGroupsPart(analytics: AnalyticsBridge, resultId: number, status: HTMLElement): HTMLElement[] {
  const groupName = el('input', { id: 'group-name', type: 'text', value: 'Group' }) as HTMLInputElement;
  const addGroup = button('create-group', 'Create group', () => {
    void call(analytics, 'getSegmentationSetup', resultId).then(async (setup) => {
      const group = {
        type: 'group',
        name: 'analysis_group',
        displayname: '',
        value: [
          { type: 'int', name: 'id', displayname: '', value: 0 },
          { type: 'string', name: 'area_name', displayname: '', value: groupName.value },
          childOf(setup, RECORD_KEYS.segmentationSetup.locations),
        ],
      };
      const id = await call(analytics, 'createAnalysisGroup', group);
      status.textContent = id < 0 ? 'The group could not be created' : `Group ${id} created`;
    });
  });
  return [el('label', { class: 'group-name' }, 'New group ', groupName), addGroup];
}
