// The acquisition set-ups kept by name: the list with each set-up's notes, one loaded into the
// form, saved again under a name with its notes (a new set-up when none is loaded), or deleted.

import { call, Channel } from '../channel';
import { button, childOf, el, PropertyJson } from '../dom';
import { RECORD_KEYS } from './setupRecords';

/** The record with another name and notes; the rest as it was loaded. */
function renamed(setup: PropertyJson, name: string, notes: string): PropertyJson {
  const copy = JSON.parse(JSON.stringify(setup)) as PropertyJson & { displayname?: string };
  copy.displayname = name;
  const userNotes = childOf(copy, RECORD_KEYS.setup.userNotes);
  if (userNotes) {
    userNotes.value = notes;
  }
  return copy;
}

export function loadSetupScreen(channel: Channel): HTMLElement {
  const presets = channel.objects.backend_data_storehouse;
  const list = el('ul', { id: 'setup-list' });
  const message = el('p', { id: 'setup-message', role: 'status' });
  // A failure in the colour of failures; any other news in the page's own.
  const tell = (text: string, failed: boolean) => {
    message.textContent = text;
    message.dataset.kind = failed ? 'error' : 'info';
  };
  const name = el('input', { id: 'setup-name', type: 'text' }) as HTMLInputElement;
  const notes = el('textarea', { id: 'setup-notes' }) as HTMLTextAreaElement;
  const loadedName = el('span', { id: 'setup-loaded' });
  let loaded: PropertyJson | undefined;
  const screen = el('main', { id: 'load-setup' }, el('h1', {}, 'Acquisition set-ups'));

  const reload = async () => {
    const entries = await call(presets, 'listAcquisitionSetupMetadatas');
    entries.sort((a, b) => a.setupName.localeCompare(b.setupName));
    list.replaceChildren(
      ...entries.map((entry) =>
        el(
          'li',
          { 'data-setup': entry.setupName },
          el('span', { class: 'setup-name' }, entry.setupName),
          el('span', { class: 'setup-notes' }, entry.userNotes),
          button(`load-setup-${entry.setupName}`, 'Load', () => void load(entry.setupName)),
          button(`delete-setup-${entry.setupName}`, 'Delete', () => {
            if (window.confirm(`Are you sure you want to delete the set-up ${entry.setupName}?`)) {
              void call(presets, 'deleteAcquisitionSetupMetadata', entry.setupName).then((removed) => {
                tell(removed ? '' : `The set-up ${entry.setupName} could not be deleted.`, !removed);
                return reload();
              });
            }
          }),
        ),
      ),
    );
  };

  const load = async (setupName: string) => {
    const setup = await call(presets, 'loadAcquisitionSetupMetadata', setupName);
    if (!setup || Object.keys(setup).length === 0) {
      tell(`The set-up ${setupName} cannot be loaded.`, true);
      return;
    }
    loaded = setup;
    loadedName.textContent = setupName;
    name.value = setupName;
    notes.value = String(childOf(setup, RECORD_KEYS.setup.userNotes)?.value ?? '');
    tell('', false);
  };

  const save = button('save-setup', 'Save', () => {
    if (!name.value.trim()) {
      tell('Name the set-up first.', true);
      return;
    }
    void (async () => {
      // Nothing loaded: a new set-up under that name, which the set-up screen can start from.
      const base = loaded ?? (await call(presets, 'newAcquisitionSetupMetadata'));
      const saved = await call(presets, 'saveAcquisitionSetupMetadata', renamed(base, name.value, notes.value));
      if (saved) {
        tell(`Saved ${name.value}.`, false);
      } else {
        const why = await call(presets, 'saveFailure');
        tell(`The set-up ${name.value} could not be saved${why ? `: ${why}` : ''}.`, true);
      }
      await reload();
    })();
  });

  void (async () => {
    try {
      await reload();
    } catch (error) {
      console.error(`load_setup: ${(error as Error).message}`);
    }
    screen.setAttribute('data-loaded', 'true');
  })();
  screen.append(
    list,
    el('p', {}, 'Loaded: ', loadedName),
    el('label', {}, 'Name ', name),
    el('label', {}, 'Notes ', notes),
    save,
    message,
  );
  return screen;
}
