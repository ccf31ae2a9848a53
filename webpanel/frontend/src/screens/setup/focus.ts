// The set-up screen's define-focus workflow: focus per location, its preview images, the check of
// added or removed focus wells.

import { DefineFocusBridge } from '../../bridges';
import { call, follow } from '../../channel';
import { button, childValue, el, PropertyJson } from '../../dom';
import { areasOf, copy, locationList, parseWell, RECORD_KEYS, wellLabel } from '../setupRecords';
import { input, labelled } from './common';
import { AreaPart } from './area';
import { StagePart } from './navigation';

/** What a failed focus measurement's code means to the user; the helper's own words for other
 * codes are for the log, not the screen. */
export function focusFailureText(code: string): string {
  const known: Record<string, string> = {
    SpotNotDetected: 'no focus found (the focus spot was not detected)',
  };
  return known[code] ?? 'no focus found: set the focus here again';
}

/** "Focus is mandatory on A, B, 3." from the rows and columns that lack a focus point; a refusal
 * that names none says the wells could not be checked. */
export function missingFocusText(missingRows: number[], missingCols: number[]): string {
  const names = [...missingCols.map((col) => String.fromCharCode(65 + col)), ...missingRows.map((row) => String(row + 1))];
  if (names.length === 0) {
    return 'The focus wells could not be checked: define the focus of the area first, then add or remove wells of it.';
  }
  return 'Focus is mandatory on ' + names.join(', ') + '.';
}

export interface FocusPart {
  section: HTMLElement;
  /** Loads the plate through the define-focus helper (the window's current plate), once. */
  loadPlate(uuid: string): Promise<void>;
}

/** The define-focus workflow: focus per location, the check of added or removed focus wells and
 * the white-light preview of the focus locations. */
export function focusPart(screen: HTMLElement, focus: DefineFocusBridge, stage: StagePart, area: AreaPart): FocusPart {
  const focusState = el('span', { id: 'focus-state' }, 'Not started');
  const focusResults = el('ul', { id: 'focus-results' });
  const focusZ = input('focus-z', '0', 'number');
  const focusValidation = el('span', { id: 'focus-validation' });
  const addWells = input('focus-add', '');
  const removeWells = input('focus-remove', '');
  const previewImages = el('div', { id: 'focus-preview-images' });
  const previewMessage = el('span', { id: 'focus-preview-message' });
  const setFocusButton = button('focus-set', 'Set focus', () => {
    setFocusButton.disabled = true;
    void call(focus, 'setFocus');
  });
  setFocusButton.disabled = true;
  const failed = (error: Error) => {
    focusState.textContent = error.message;
  };
  let focusTemplate: PropertyJson | undefined;
  // The plate last loaded through the define-focus helper (the window's current plate).
  let loadedPlate: string | undefined;
  const loadPlate = async (uuid: string) => {
    if (loadedPlate === uuid) {
      return;
    }
    await call(focus, 'unloadWellplate');
    await call(focus, 'wellplateLoaded', uuid);
    loadedPlate = uuid;
  };
  const nextLocation = async () => {
    if (await call(focus, 'done')) {
      const current = await call(focus, 'currentLocation');
      focusTemplate ??= copy(current);
      const failures = focusResults.querySelectorAll('.focus-failed').length;
      focusState.textContent =
        failures === 0
          ? 'Done'
          : `Done, without focus at ${failures} of ${focusResults.children.length} locations: define the focus again`;
      screen.dataset.focus = 'done';
      return;
    }
    focusState.textContent = 'Moving';
    await stage.stopped();
    await stage.showDepth();
    const total = await call(focus, 'totalLocationsToDo');
    // A location whose focus failed is asked again: it is still one of the total.
    const done = focusResults.querySelectorAll('.focus-ok').length;
    focusState.textContent = `Set the focus (${Math.min(done + 1, Math.max(total, 1))} of ${total})`;
    screen.dataset.focus = 'waiting';
    setFocusButton.disabled = false;
  };
  follow(screen, focus, 'focusDefined', (success: boolean, text: string, well: string, code: string) => {
    const address = JSON.parse(well) as PropertyJson;
    if (!success) {
      console.warn(`define focus: ${code} ${text}`);
    }
    const item = el(
      'li',
      { class: success ? 'focus-ok' : 'focus-failed', 'data-code': code },
      `${wellLabel(childValue(address, RECORD_KEYS.well.x, 0), childValue(address, RECORD_KEYS.well.y, 0))}: ${success ? 'in focus' : focusFailureText(code)}`,
    );
    focusResults.append(item);
    nextLocation().catch(failed);
  });
  const defineFocus = async () => {
    const setup = area.currentSetup();
    const plate = area.choices().plate;
    if (!setup || !plate) {
      return;
    }
    focusResults.replaceChildren();
    loadedPlate = undefined;
    await loadPlate(childValue<string>(plate, RECORD_KEYS.plate.uuid, ''));
    await stage.whenMovable();
    await call(focus, 'setParametrizedAreas', areasOf(setup));
    await nextLocation();
  };
  const validate = async () => {
    const added = addWells.value.split(',').map(parseWell).filter((w): w is { x: number; y: number } => w !== null);
    const removed = removeWells.value.split(',').map(parseWell).filter((w): w is { x: number; y: number } => w !== null);
    focusTemplate ??= await call(focus, 'currentLocation');
    const addedList = locationList(focusTemplate, added);
    const removedList = locationList(focusTemplate, removed);
    const report = await call(focus, 'validateFocusLocations', addedList, removedList);
    if (!report.valid) {
      focusValidation.textContent = missingFocusText(report.missingRows ?? [], report.missingCols ?? []);
      return;
    }
    focusValidation.textContent = 'Valid';
    await call(focus, 'updateFocusLocations', addedList, removedList);
    if (added.length > 0) {
      await nextLocation();
    }
  };
  follow(screen, focus, 'whiteLightImage', (image: string, well: string, isFocusPoint: boolean, afSuccess: boolean) => {
    const address = JSON.parse(well) as PropertyJson;
    const label = wellLabel(childValue(address, RECORD_KEYS.well.x, 0), childValue(address, RECORD_KEYS.well.y, 0));
    previewImages.append(
      el('figure', { class: 'preview-image', 'data-well': label, 'data-focus-point': String(isFocusPoint) },
        el('img', { src: 'data:image/png;base64,' + image, alt: label }),
        el('figcaption', {}, label + (afSuccess ? '' : ' (no autofocus)'))),
    );
  });
  follow(screen, focus, 'whiteLightPreviewFinished', (success: boolean, text: string) => {
    screen.dataset.preview = 'finished';
    previewMessage.textContent = success ? 'Preview finished' : text;
  });
  const section = el(
    'section',
    { id: 'setup-focus' },
    el('h2', {}, 'Define focus'),
    button('focus-define', 'Define focus', () => defineFocus().catch(failed)),
    focusState,
    el('br'),
    labelled('Height (um)', focusZ),
    button('focus-z-go', 'Move', () => void call(focus, 'moveZFocus', Number(focusZ.value))),
    setFocusButton,
    focusResults,
    labelled('Add wells', addWells),
    labelled('Remove wells', removeWells),
    button('focus-validate', 'Check', () => validate().catch(failed)),
    focusValidation,
    el('br'),
    button('focus-preview-start', 'Preview', () => {
      previewImages.replaceChildren();
      screen.dataset.preview = 'running';
      previewMessage.textContent = '';
      void call(focus, 'startWhiteLightPreview');
    }),
    button('focus-preview-cancel', 'Cancel preview', () => void call(focus, 'cancelWhiteLightPreview')),
    previewMessage,
    previewImages,
  );
  return { section, loadPlate };
}
