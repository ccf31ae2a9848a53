// The acquisition set-up screen: the camera's live images while the user sets up the sample, the
// plate and the area of wells with its grid scan, free navigation by wells and half fields of view,
// the define-focus workflow (focus per location, its preview images, the check of added or removed
// focus wells), the fluorescence channel, the duration estimate, and the start and abort of the
// acquisition.

import { call, Channel, ChannelObject, follow } from '../channel';
import { button, childValue, el, PropertyJson } from '../dom';
import { navigate } from '../router';
import { LiveView, liveView } from '../streams/liveView';
import {
  applyChoices,
  areasOf,
  at,
  copy,
  firstArea,
  locationList,
  parseWell,
  setValue,
  wellAddress,
  wellLabel,
} from './setupRecords';

/** Ends the white-light live mode through the acquisition object, when the page has one. */
async function stopWhiteLight(channel: Channel): Promise<void> {
  const acquisition = channel.objects.acquisition;
  if (acquisition && typeof acquisition.stopWhitelight === 'function') {
    await call(acquisition, 'stopWhitelight');
  }
}

/** Starts the white-light live mode once the instrument is idle, if the view still wants it. */
async function startWhiteLight(channel: Channel, wanted: () => boolean): Promise<void> {
  const acquisition = channel.objects.acquisition;
  const idle = channel.objects.acquisition_idle_state;
  if (!acquisition || typeof acquisition.startWhitelight !== 'function') {
    return;
  }
  if (idle && !(await call<boolean>(idle, 'isActive'))) {
    await once(idle, 'entered');
  }
  if (wanted()) {
    await call(acquisition, 'startWhitelight');
  }
}

/** Resolves once the signal of object is emitted. */
function once(object: ChannelObject, signal: string): Promise<unknown[]> {
  return new Promise((resolve) => {
    const handler = (...args: unknown[]) => {
      object[signal].disconnect(handler);
      resolve(args);
    };
    object[signal].connect(handler);
  });
}

function input(id: string, value: string, type = 'text'): HTMLInputElement {
  return el('input', { id, type, value });
}

function labelled(text: string, field: HTMLElement): HTMLElement {
  return el('label', {}, text + ' ', field);
}

/** "Focus is mandatory on A, B, 3." from the rows and columns that lack a focus point. */
export function missingFocusText(missingRows: number[], missingCols: number[]): string {
  const names = [...missingCols.map((col) => String.fromCharCode(65 + col)), ...missingRows.map((row) => String(row + 1))];
  return 'Focus is mandatory on ' + names.join(', ') + '.';
}

interface PlateEntry {
  wellplate: PropertyJson;
  features: PropertyJson;
}

export function setupScreen(channel: Channel): HTMLElement {
  const acquisition = channel.objects.acquisition;
  const focus = channel.objects.define_focus_helper;
  const navigation = channel.objects.free_navigation;
  const movement = channel.objects.movement_control;
  const catalogue = channel.objects.wellplate_catalogue;
  const presets = channel.objects.backend_data_storehouse;
  const idle = channel.objects.acquisition_idle_state;

  // The live view: white light once its stream is open and the instrument idle; closed for a
  // start (or by the user) and opened again on demand.
  const liveSlot = el('div', { id: 'live-slot' });
  let live: LiveView | null = null;
  let closing: Promise<void> = Promise.resolve();
  const closeButton = button('close-live', 'Close live view', () => void close());
  const openButton = button('open-live', 'Open live view', () => void openLive());
  openButton.hidden = true;
  const close = async () => {
    const view = live;
    if (view) {
      live = null;
      closeButton.hidden = true;
      openButton.hidden = false;
      closing = view.close();
    }
    await closing;
  };
  const openLive = async () => {
    await closing;
    if (live || !screen.isConnected) {
      return;
    }
    const view = liveView(
      channel,
      () => stopWhiteLight(channel),
      () => void startWhiteLight(channel, () => live === view),
    );
    live = view;
    liveSlot.replaceChildren(view.element);
    closeButton.hidden = false;
    openButton.hidden = true;
  };
  // Leaving the screen closes the view.
  window.addEventListener('hashchange', () => void close(), { once: true });

  const screen = el('main', { id: 'setup', 'data-route': '/zv/acquisition/new_setup' }, el('h1', {}, 'New set-up'));
  screen.append(liveSlot, closeButton, openButton);
  // Opened once the screen is in the document.
  queueMicrotask(() => void openLive());
  if (!acquisition || !focus || !navigation || !movement) {
    return screen;
  }

  // ---- plate, area and acquisition settings ----
  let template: PropertyJson | undefined;
  let plates: PlateEntry[] = [];
  let gridscan: PropertyJson | undefined;
  const plateSelect = el('select', { id: 'setup-plate' });
  const fromWell = input('setup-from', 'A1');
  const toWell = input('setup-to', 'A1');
  const gridWidth = input('setup-grid-width', '1', 'number');
  const gridHeight = input('setup-grid-height', '1', 'number');
  const fields = el('span', { id: 'setup-fields' }, '1');
  const cycles = input('setup-cycles', '2', 'number');
  const period = input('setup-period', '2', 'number');
  const savePath = input('setup-save-path', '');
  const dapi = el('input', { id: 'channel-dapi', type: 'checkbox' });
  dapi.checked = true;
  const refractiveIndex = el('input', { id: 'channel-ri', type: 'checkbox' });
  // The set-up the screen starts from: a new one, or one the user kept.
  const templateSelect = el('select', { id: 'setup-template' });
  const duration = el('span', { id: 'setup-duration' }, '-');
  const ready = el('span', { id: 'setup-ready' }, '-');
  const message = el('p', { id: 'setup-message' });

  const choices = () => {
    const from = parseWell(fromWell.value) ?? { x: 0, y: 0 };
    const to = parseWell(toWell.value) ?? from;
    const plate = plates[Number(plateSelect.value)]?.wellplate;
    return { from, to, plate };
  };
  /** The set-up the screen describes; undefined before the template and the plates are known. */
  const currentSetup = (): PropertyJson | undefined => {
    const { from, to, plate } = choices();
    if (!template || !plate) {
      return undefined;
    }
    const setup = applyChoices(template, {
      plate,
      from,
      to,
      gridscan,
      cycles: Number(cycles.value),
      periodSeconds: Number(period.value),
      dapi: dapi.checked,
      refractiveIndex: refractiveIndex.checked,
    });
    if (savePath.value) {
      setValue(at(setup, 'acquisition_settings', 'save_path'), savePath.value);
    }
    return setup;
  };
  const refreshDuration = async () => {
    const setup = currentSetup();
    if (!setup) {
      return;
    }
    const estimate = await call<{ cycleDuration?: number; totalDuration?: number }>(acquisition, 'estimateDuration', setup);
    duration.textContent =
      estimate.cycleDuration === undefined
        ? '-'
        : `cycle ${(estimate.cycleDuration / 1000).toFixed(1)} s, total ${((estimate.totalDuration ?? 0) / 1000).toFixed(1)} s`;
    duration.dataset.cycle = String(estimate.cycleDuration ?? '');
    duration.dataset.total = String(estimate.totalDuration ?? '');
  };
  const refreshGrid = async () => {
    gridscan = await call<PropertyJson>(
      acquisition,
      'generateApproximativeGridscan',
      Number(gridWidth.value),
      Number(gridHeight.value),
    );
    fields.textContent = String(Array.isArray(gridscan?.value) ? (gridscan.value as unknown[]).length : 0);
    await refreshDuration();
  };
  for (const field of [fromWell, toWell, cycles, period, plateSelect, dapi, refractiveIndex]) {
    field.addEventListener('change', () => void refreshDuration());
  }
  gridWidth.addEventListener('change', () => void refreshGrid());
  gridHeight.addEventListener('change', () => void refreshGrid());

  const load = async () => {
    plates = catalogue ? await call<PlateEntry[]>(catalogue, 'list', false) : [];
    plateSelect.replaceChildren(
      ...plates.map((entry, index) =>
        el('option', { value: String(index) }, childValue<string>(entry.wellplate, 'name', `plate ${index + 1}`)),
      ),
    );
    const stored = presets ? await call<{ setupName: string }[]>(presets, 'listAcquisitionSetupMetadatas') : [];
    templateSelect.replaceChildren(
      el('option', { value: '' }, 'New set-up'),
      ...stored.map((entry) => el('option', { value: entry.setupName }, entry.setupName)),
    );
    // A kept set-up first, as before; a user who has kept none starts from a new one.
    templateSelect.value = stored[0]?.setupName ?? '';
    await useTemplate();
    await refreshGrid();
    screen.dataset.loaded = 'true';
  };
  /** The chosen set-up as the template: its save path and channels shown. */
  const useTemplate = async () => {
    const name = templateSelect.value;
    const chosen = !presets
      ? undefined
      : name
        ? await call<PropertyJson>(presets, 'loadAcquisitionSetupMetadata', name)
        : await call<PropertyJson>(presets, 'newAcquisitionSetupMetadata');
    template = chosen && Object.keys(chosen).length > 0 ? chosen : undefined;
    if (!template) {
      message.textContent = `The set-up ${name || 'New set-up'} cannot be read.`;
      return;
    }
    message.textContent = '';
    const stored = childValue<string>(at(template, 'acquisition_settings'), 'save_path', '');
    if (stored && stored !== 'nowhere') {
      savePath.value = stored;
    }
    const area = firstArea(template);
    refractiveIndex.checked = childValue<number>(area, 'ri_fire_each', 0) > 0;
    const fluo = at(area, 'fluo_parameter_list');
    dapi.checked = Array.isArray(fluo?.value) && (fluo?.value as unknown[]).length > 0;
  };
  templateSelect.addEventListener('change', () => void useTemplate().then(refreshDuration));

  const setupSection = el(
    'section',
    { id: 'setup-area' },
    el('h2', {}, 'Plate and area'),
    labelled('Start from', templateSelect),
    el('br'),
    labelled('Plate', plateSelect),
    labelled('From well', fromWell),
    labelled('To well', toWell),
    el('br'),
    labelled('Grid scan', gridWidth),
    labelled('by', gridHeight),
    el('span', {}, ' fields: '),
    fields,
    el('br'),
    labelled('Cycles', cycles),
    labelled('Period (s)', period),
    labelled('Save to', savePath),
    el('br'),
    el('span', {}, 'Duration: '),
    duration,
  );

  // ---- free navigation ----
  const navWell = input('nav-well', 'A1');
  const navNumber = input('nav-number', '0', 'number');
  const navGrid = el('span', { id: 'nav-grid' }, '-');
  const navZ = input('nav-z', '0', 'number');
  const depth = el('span', { id: 'stage-depth' }, '-');
  const refreshGridIndexes = async () => {
    const indexes = await call<{ x?: number; y?: number }>(navigation, 'currentGridIndexes');
    navGrid.textContent = indexes.x === undefined ? '-' : `${indexes.x}, ${indexes.y}`;
  };
  const showDepth = async () => {
    const position = await call<PropertyJson>(movement, 'position');
    const z = childValue<number>(position, 'z', NaN);
    depth.textContent = Number.isNaN(z) ? '-' : `${(z * 1e6).toFixed(1)} um`;
  };
  const whenMovable = async () => {
    if (!(await call<boolean>(movement, 'canDoTranslation'))) {
      await once(movement, 'movementAllowed');
    }
  };
  const step = async (direction: 'up' | 'down' | 'right' | 'left') => {
    await whenMovable();
    if (await call<boolean>(navigation, 'moveNHalfFOV', direction, 1)) {
      await once(movement, 'movementStopped');
    }
    await refreshGridIndexes();
  };
  follow(screen, movement, 'movementStopped', () => void showDepth());
  const navigationSection = el(
    'section',
    { id: 'setup-navigation' },
    el('h2', {}, 'Free navigation'),
    labelled('Well', navWell),
    labelled('Location', navNumber),
    button('nav-go', 'Go', () => {
      const well = parseWell(navWell.value);
      if (!well) {
        return;
      }
      void whenMovable().then(async () => {
        await call(navigation, 'moveToLocation', wellAddress(well.x, well.y), Number(navNumber.value));
        await once(movement, 'movementStopped');
        await refreshGridIndexes();
      });
    }),
    button('nav-left', 'Left', () => void step('left')),
    button('nav-right', 'Right', () => void step('right')),
    button('nav-up', 'Up', () => void step('up')),
    button('nav-down', 'Down', () => void step('down')),
    el('span', {}, ' grid: '),
    navGrid,
    el('br'),
    labelled('Focus height (um)', navZ),
    button('nav-z-go', 'Move', () => void call(navigation, 'moveZFocus', Number(navZ.value))),
    el('span', {}, ' depth: '),
    depth,
  );
  const keys: Record<string, 'up' | 'down' | 'right' | 'left'> = {
    ArrowUp: 'up',
    ArrowDown: 'down',
    ArrowRight: 'right',
    ArrowLeft: 'left',
  };
  const onKey = (event: KeyboardEvent) => {
    if (!screen.isConnected) {
      window.removeEventListener('keydown', onKey);
      return;
    }
    if (event.ctrlKey && keys[event.key]) {
      event.preventDefault();
      void step(keys[event.key]);
    }
  };
  window.addEventListener('keydown', onKey);

  // ---- define focus ----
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
    if (await call<boolean>(focus, 'done')) {
      const current = await call<PropertyJson>(focus, 'currentLocation');
      focusTemplate ??= copy(current);
      focusState.textContent = 'Done';
      screen.dataset.focus = 'done';
      return;
    }
    focusState.textContent = 'Moving';
    await once(movement, 'movementStopped');
    await showDepth();
    const total = await call<number>(focus, 'totalLocationsToDo');
    focusState.textContent = `Set the focus (${focusResults.children.length + 1} of ${total})`;
    screen.dataset.focus = 'waiting';
    setFocusButton.disabled = false;
  };
  follow(screen, focus, 'focusDefined', (success: boolean, text: string, well: string, code: string) => {
    const address = JSON.parse(well) as PropertyJson;
    const item = el(
      'li',
      { class: success ? 'focus-ok' : 'focus-failed', 'data-code': code },
      `${wellLabel(childValue(address, 'x', 0), childValue(address, 'y', 0))}: ${success ? 'in focus' : code}${text ? ' ' + text : ''}`,
    );
    focusResults.append(item);
    void nextLocation();
  });
  const defineFocus = async () => {
    const setup = currentSetup();
    const plate = choices().plate;
    if (!setup || !plate) {
      return;
    }
    focusResults.replaceChildren();
    loadedPlate = undefined;
    await loadPlate(childValue<string>(plate, 'uuid', ''));
    await whenMovable();
    await call(focus, 'setParametrizedAreas', areasOf(setup));
    await nextLocation();
  };
  const validate = async () => {
    const added = addWells.value.split(',').map(parseWell).filter((w): w is { x: number; y: number } => w !== null);
    const removed = removeWells.value.split(',').map(parseWell).filter((w): w is { x: number; y: number } => w !== null);
    focusTemplate ??= await call<PropertyJson>(focus, 'currentLocation');
    const addedList = locationList(focusTemplate, added);
    const removedList = locationList(focusTemplate, removed);
    const report = await call<{ valid: boolean; missingRows: number[]; missingCols: number[] }>(
      focus,
      'validateFocusLocations',
      addedList,
      removedList,
    );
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
    const label = wellLabel(childValue(address, 'x', 0), childValue(address, 'y', 0));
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
  const focusSection = el(
    'section',
    { id: 'setup-focus' },
    el('h2', {}, 'Define focus'),
    button('focus-define', 'Define focus', () => void defineFocus()),
    focusState,
    el('br'),
    labelled('Height (um)', focusZ),
    button('focus-z-go', 'Move', () => void call(focus, 'moveZFocus', Number(focusZ.value))),
    setFocusButton,
    focusResults,
    labelled('Add wells', addWells),
    labelled('Remove wells', removeWells),
    button('focus-validate', 'Check', () => void validate()),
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

  // ---- channels ----
  const exposure = input('channel-exposure', '20', 'number');
  const fluoParameters = (): PropertyJson | undefined => {
    const setup = currentSetup();
    const areas = setup ? areasOf(setup) : undefined;
    const list = at(Array.isArray(areas?.value) ? (areas?.value as PropertyJson[])[0] : undefined, 'fluo_parameter_list');
    const first = Array.isArray(list?.value) ? copy((list?.value as PropertyJson[])[0]) : undefined;
    setValue(at(first, 'exposure'), Number(exposure.value) / 1000);
    return first;
  };
  let fluoOn = false;
  const channelSection = el(
    'section',
    { id: 'setup-channels' },
    el('h2', {}, 'Channels'),
    labelled('Refractive index', refractiveIndex),
    labelled('DAPI', dapi),
    labelled('Exposure (ms)', exposure),
    button('channel-live', 'Fluorescence live', () => {
      const parameters = fluoParameters();
      if (fluoOn) {
        fluoOn = false;
        void call(acquisition, 'stopFluo');
      } else if (parameters) {
        fluoOn = true;
        void stopWhiteLight(channel).then(() => call(acquisition, 'startFluo', parameters));
      }
    }),
    button('channel-shot', 'Shot', () => {
      const parameters = fluoParameters();
      if (parameters) {
        void call(acquisition, 'fluoShot', parameters);
      }
    }),
  );

  // ---- start and abort ----
  const ensureIdle = async () => {
    if (idle && !(await call<boolean>(idle, 'isActive'))) {
      const entered = once(idle, 'entered');
      await call(acquisition, 'stopWhitelight');
      await call(acquisition, 'stopFluo');
      if (!(await call<boolean>(idle, 'isActive'))) {
        await entered;
      }
    }
  };
  const start = async () => {
    const setup = currentSetup();
    if (!setup) {
      message.textContent = "Couldn't start the acquisition: the set-up is not ready";
      return;
    }
    if (!savePath.value.trim()) {
      message.textContent = "Couldn't start the acquisition: choose the file to save it to (Save to)";
      return;
    }
    message.textContent = '';
    await close();
    await ensureIdle();
    // The plate picked is the plate the acquisition runs on, focus defined or not.
    await loadPlate(childValue<string>(choices().plate, 'uuid', ''));
    const [started, text] = await call<[boolean, string]>(acquisition, 'startAcquiring', setup);
    if (started) {
      navigate('/zv/acquisition/live_acquisition');
    } else {
      message.textContent = "Couldn't start the acquisition: " + text;
    }
  };
  follow(screen, acquisition, 'readyStatusChanged', (isReady: boolean) => {
    ready.textContent = isReady ? 'Ready' : 'Waiting for the device';
  });
  void call<boolean>(acquisition, 'isReady').then((isReady) => {
    ready.textContent = isReady ? 'Ready' : 'Waiting for the device';
  });
  const startSection = el(
    'section',
    { id: 'setup-start' },
    el('h2', {}, 'Acquisition'),
    ready,
    el('br'),
    button('setup-start-acquisition', 'Start', () => void start()),
    button('setup-abort', 'Abort', () => void call(acquisition, 'abortAcquisition')),
    message,
  );

  screen.append(setupSection, navigationSection, focusSection, channelSection, startSection);
  void load();
  return screen;
}

