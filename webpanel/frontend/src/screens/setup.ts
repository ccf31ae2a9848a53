// The acquisition set-up screen: the camera's live images while the user sets up the sample, the
// plate and the area of wells with its grid scan, free navigation by wells and half fields of view,
// the define-focus workflow (focus per location, its preview images, the check of added or removed
// focus wells), the fluorescence channel, the duration estimate, and the start and abort of the
// acquisition.

import {
  AcquisitionBridge,
  DefineFocusBridge,
  FreeNavigationBridge,
  IdleStateBridge,
  MovementControlBridge,
  PlateEntry,
  SetupStoreBridge,
  StorageBridge,
  WellplateCatalogueBridge,
} from '../bridges';
import { call, Channel, follow, once, until } from '../channel';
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

/** The longest the instrument takes to come back to idle. */
const IDLE_LIMIT_MS = 2 * 60 * 1000;
/** The longest the stage takes to allow a movement, or to end one. */
const MOVEMENT_LIMIT_MS = 60 * 1000;

/** Ends the white-light live mode through the acquisition object, when the page has one. */
async function stopWhiteLight(channel: Channel): Promise<void> {
  const acquisition = channel.objects.acquisition;
  if (acquisition && typeof acquisition.stopWhitelight === 'function') {
    await call(acquisition, 'stopWhitelight');
  }
}

/** Resolves once the instrument is idle, at once when it is, else after meanwhile has run. */
function untilIdle(idle: IdleStateBridge | undefined, meanwhile: () => Promise<void> = async () => {}): Promise<void> {
  if (!idle) {
    return Promise.resolve();
  }
  return until(idle, 'entered', () => call(idle, 'isActive'), IDLE_LIMIT_MS, meanwhile);
}

/** Starts the white-light live mode once the instrument is idle, if the view still wants it. */
async function startWhiteLight(channel: Channel, wanted: () => boolean): Promise<void> {
  const acquisition = channel.objects.acquisition;
  if (!acquisition || typeof acquisition.startWhitelight !== 'function') {
    return;
  }
  await untilIdle(channel.objects.acquisition_idle_state);
  if (wanted()) {
    await call(acquisition, 'startWhitelight');
  }
}

function input(id: string, value: string, type = 'text'): HTMLInputElement {
  return el('input', { id, type, value });
}

function labelled(text: string, field: HTMLElement): HTMLElement {
  return el('label', {}, text + ' ', field);
}

/** What a failed focus measurement's code means to the user. */
export function focusFailureText(code: string): string {
  const known: Record<string, string> = {
    SpotNotDetected: 'no focus found (the focus spot was not detected)',
  };
  return known[code] ?? `no focus found (${code || 'unknown reason'})`;
}

/** A refused start, with the way out when a location lacks its focus. */
export function startRefusalText(text: string): string {
  const refusal = "Couldn't start the acquisition: " + text;
  return text.startsWith('Missing focus at location') ? `${refusal}. Set it with Define focus, then start again.` : refusal;
}

/** "Focus is mandatory on A, B, 3." from the rows and columns that lack a focus point. */
export function missingFocusText(missingRows: number[], missingCols: number[]): string {
  const names = [...missingCols.map((col) => String.fromCharCode(65 + col)), ...missingRows.map((row) => String(row + 1))];
  return 'Focus is mandatory on ' + names.join(', ') + '.';
}

// ---- live view ----

interface LivePart {
  elements: HTMLElement[];
  open(): Promise<void>;
  /** Closes the view (a start needs the camera); resolves once it is closed. */
  close(): Promise<void>;
}

/** The live view: white light once its stream is open and the instrument idle; closed for a
 * start (or by the user) and opened again on demand. Leaving the screen closes it. */
function livePart(channel: Channel, screen: HTMLElement): LivePart {
  const liveSlot = el('div', { id: 'live-slot' });
  let live: LiveView | null = null;
  let closing: Promise<void> = Promise.resolve();
  const closeButton = button('close-live', 'Close live view', () => void close());
  const openButton = button('open-live', 'Open live view', () => void open());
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
  const open = async () => {
    await closing;
    if (live || !screen.isConnected) {
      return;
    }
    const view = liveView(
      channel,
      () => stopWhiteLight(channel),
      () => {
        startWhiteLight(channel, () => live === view).catch((error: Error) =>
          console.warn(`white light: ${error.message}`),
        );
      },
    );
    live = view;
    liveSlot.replaceChildren(view.element);
    closeButton.hidden = false;
    openButton.hidden = true;
  };
  window.addEventListener('hashchange', () => void close(), { once: true });
  return { elements: [liveSlot, closeButton, openButton], open, close };
}

// ---- plate ----

interface PlatePart {
  select: HTMLSelectElement;
  /** The plate chosen; undefined before the catalogue is known. */
  chosen(): PropertyJson | undefined;
  load(): Promise<void>;
}

/** The plates of the catalogue, by name. */
function platePart(catalogue: WellplateCatalogueBridge | undefined): PlatePart {
  let plates: PlateEntry[] = [];
  const select = el('select', { id: 'setup-plate' });
  return {
    select,
    chosen: () => plates[Number(select.value)]?.wellplate,
    async load() {
      plates = catalogue ? await call(catalogue, 'list', false) : [];
      select.replaceChildren(
        ...plates.map((entry, index) =>
          el('option', { value: String(index) }, childValue<string>(entry.wellplate, 'name', `plate ${index + 1}`)),
        ),
      );
    },
  };
}

// ---- area and acquisition settings ----

interface AreaPart {
  plate: PlatePart;
  /** The set-up the screen starts from: a new one, or one the user kept. */
  templateSelect: HTMLSelectElement;
  fromWell: HTMLInputElement;
  toWell: HTMLInputElement;
  /** Fields per side: the grid scan that runs is square. */
  gridSide: HTMLInputElement;
  cycles: HTMLInputElement;
  period: HTMLInputElement;
  savePath: HTMLInputElement;
  /** Picks the file to save to in the system's file dialog. */
  browseSavePath: HTMLButtonElement;
  dapi: HTMLInputElement;
  refractiveIndex: HTMLInputElement;
  gridscan: PropertyJson | undefined;
  /** The wells of the area and the plate. */
  choices(): { from: { x: number; y: number }; to: { x: number; y: number }; plate: PropertyJson | undefined };
  /** The set-up the screen describes; undefined before the template and the plates are known. */
  currentSetup(): PropertyJson | undefined;
  /** Lists the kept set-ups and takes the first (a new one when none is kept). */
  loadTemplates(): Promise<void>;
  /** The chosen set-up as the template: its save path and channels shown. */
  useTemplate(): Promise<void>;
}

function areaPart(
  presets: SetupStoreBridge | undefined,
  storage: StorageBridge | undefined,
  plate: PlatePart,
  message: HTMLElement,
): AreaPart {
  let template: PropertyJson | undefined;
  const dapi = el('input', { id: 'channel-dapi', type: 'checkbox' });
  dapi.checked = true;
  const area: AreaPart = {
    plate,
    templateSelect: el('select', { id: 'setup-template' }),
    fromWell: input('setup-from', 'A1'),
    toWell: input('setup-to', 'A1'),
    gridSide: input('setup-grid-side', '1', 'number'),
    cycles: input('setup-cycles', '2', 'number'),
    period: input('setup-period', '2', 'number'),
    savePath: input('setup-save-path', ''),
    browseSavePath: button('setup-browse-save-path', 'Browse…', () => {
      void call(storage, 'getSaveFileName', 'Save the acquisition to', 'acquisitionSavePath', 'Acquisitions (*.xvol)', area.savePath.value)
        .then((chosen) => {
          if (chosen) {
            area.savePath.value = chosen;
            area.savePath.dispatchEvent(new Event('change'));
          }
        })
        .catch((error: Error) => {
          message.textContent = `The file dialog could not be opened: ${error.message}`;
        });
    }),
    dapi,
    refractiveIndex: el('input', { id: 'channel-ri', type: 'checkbox' }),
    gridscan: undefined,
    choices() {
      const from = parseWell(area.fromWell.value) ?? { x: 0, y: 0 };
      const to = parseWell(area.toWell.value) ?? from;
      return { from, to, plate: plate.chosen() };
    },
    currentSetup() {
      const { from, to, plate: chosen } = area.choices();
      if (!template || !chosen) {
        return undefined;
      }
      const setup = applyChoices(template, {
        plate: chosen,
        from,
        to,
        gridscan: area.gridscan,
        cycles: Number(area.cycles.value),
        periodSeconds: Number(area.period.value),
        dapi: area.dapi.checked,
        refractiveIndex: area.refractiveIndex.checked,
      });
      if (area.savePath.value) {
        setValue(at(setup, 'acquisition_settings', 'save_path'), area.savePath.value);
      }
      return setup;
    },
    async loadTemplates() {
      const stored = presets ? await call(presets, 'listAcquisitionSetupMetadatas') : [];
      area.templateSelect.replaceChildren(
        el('option', { value: '' }, 'New set-up'),
        ...stored.map((entry) => el('option', { value: entry.setupName }, entry.setupName)),
      );
      // A kept set-up first, as before; a user who has kept none starts from a new one.
      area.templateSelect.value = stored[0]?.setupName ?? '';
      await area.useTemplate();
    },
    async useTemplate() {
      const name = area.templateSelect.value;
      const chosen = !presets
        ? undefined
        : name
          ? await call(presets, 'loadAcquisitionSetupMetadata', name)
          : await call(presets, 'newAcquisitionSetupMetadata');
      template = chosen && Object.keys(chosen).length > 0 ? chosen : undefined;
      if (!template) {
        message.textContent = `The set-up ${name || 'New set-up'} cannot be read.`;
        return;
      }
      message.textContent = '';
      const stored = childValue<string>(at(template, 'acquisition_settings'), 'save_path', '');
      if (stored && stored !== 'nowhere') {
        area.savePath.value = stored;
      }
      const first = firstArea(template);
      area.refractiveIndex.checked = childValue<number>(first, 'ri_fire_each', 0) > 0;
      const fluo = at(first, 'fluo_parameter_list');
      area.dapi.checked = Array.isArray(fluo?.value) && (fluo?.value as unknown[]).length > 0;
    },
  };
  return area;
}

// ---- the fields' checks ----

/** A grid scan holds at most 1024 positions: 32 fields per side. */
export const MAX_GRID_SIDE = 32;

export interface FieldProblem {
  field: HTMLInputElement;
  text: string;
}

/** What a number field holds: undefined when it holds no number ("abc", empty). */
function numberIn(field: HTMLInputElement): number | undefined {
  if (field.validity.badInput || field.value.trim() === '') {
    return undefined;
  }
  const value = Number(field.value);
  return Number.isFinite(value) ? value : undefined;
}

function shown(field: HTMLInputElement): string {
  return field.validity.badInput || field.value.trim() === '' ? 'no number' : `"${field.value}"`;
}

/** The well a field names, checked against the plate's rows (numbers) and columns (letters). */
function wellProblem(label: string, field: HTMLInputElement, plate: PropertyJson | undefined): FieldProblem | undefined {
  const well = parseWell(field.value);
  const rows = childValue<number>(plate, 'rows', 0);
  const columns = childValue<number>(plate, 'columns', 0);
  const name = childValue<string>(plate, 'name', 'the plate');
  if (!well) {
    return { field, text: `${label}: "${field.value}" is not a well name (a letter and a number, such as A1)` };
  }
  if (plate && (well.x >= columns || well.y >= rows)) {
    const last = wellLabel(Math.max(columns - 1, 0), Math.max(rows - 1, 0));
    return { field, text: `${label}: ${field.value.trim()} is not a well of ${name} (A1 to ${last})` };
  }
  return undefined;
}

/** Every field of the area that the acquisition would refuse, with the limit of its property. */
export function areaProblems(area: AreaPart): FieldProblem[] {
  const problems: FieldProblem[] = [];
  const plate = area.plate.chosen();
  for (const [label, field] of [
    ['From well', area.fromWell],
    ['To well', area.toWell],
  ] as const) {
    const problem = wellProblem(label, field, plate);
    if (problem) {
      problems.push(problem);
    }
  }
  const side = numberIn(area.gridSide);
  if (side === undefined || !Number.isInteger(side) || side < 1 || side > MAX_GRID_SIDE) {
    problems.push({
      field: area.gridSide,
      text: `Grid scan: ${shown(area.gridSide)} is not a number of fields per side (1 to ${MAX_GRID_SIDE}: a grid scan holds at most ${MAX_GRID_SIDE * MAX_GRID_SIDE} positions)`,
    });
  }
  const cycles = numberIn(area.cycles);
  if (cycles === undefined || !Number.isInteger(cycles) || (cycles < 1 && cycles !== -1)) {
    problems.push({
      field: area.cycles,
      text: `Cycles: ${shown(area.cycles)} is not a number of measurements (at least 1, or -1 until stopped) for measurement_number`,
    });
  }
  const period = numberIn(area.period);
  if (period === undefined || period < 0) {
    problems.push({
      field: area.period,
      text: `Period (s): ${shown(area.period)} is not a measurement period (a number of seconds, at least 0) for measurement_period`,
    });
  }
  return problems;
}

/** Shows each problem beside its field (and none beside the others); true when there is none. */
function showProblems(fields: HTMLInputElement[], problems: FieldProblem[]): boolean {
  for (const field of fields) {
    const problem = problems.find((candidate) => candidate.field === field);
    const note = document.getElementById(`${field.id}-problem`);
    if (problem) {
      field.setAttribute('aria-invalid', 'true');
    } else {
      field.removeAttribute('aria-invalid');
    }
    if (note) {
      note.textContent = problem?.text ?? '';
      note.hidden = !problem;
    }
  }
  return problems.length === 0;
}

/** A labelled field with the place where its problem is told. */
function checkedField(text: string, field: HTMLInputElement): HTMLElement {
  const note = el('span', { id: `${field.id}-problem`, class: 'field-problem', role: 'alert', hidden: '' });
  field.setAttribute('aria-describedby', note.id);
  return el('span', { class: 'checked-field' }, labelled(text, field), note);
}

// ---- duration estimate ----

interface EstimatePart {
  fields: HTMLElement;
  duration: HTMLElement;
  /** Checks the fields, shows their problems; true when there is none. */
  check(): boolean;
  /** The grid scan of the sizes given, then the duration. */
  refreshGrid(): Promise<void>;
  refreshDuration(): Promise<void>;
}

/** The grid scan's fields and the duration of the set-up, again at every change of the area. */
function estimatePart(acquisition: AcquisitionBridge, area: AreaPart): EstimatePart {
  const fields = el('span', { id: 'setup-fields' }, '1');
  const duration = el('span', { id: 'setup-duration' }, '-');
  const checked = [area.fromWell, area.toWell, area.gridSide, area.cycles, area.period];
  const check = () => showProblems(checked, areaProblems(area));
  const refreshDuration = async () => {
    // No estimate of a set-up that would not run.
    if (!check()) {
      duration.textContent = '-';
      delete duration.dataset.cycle;
      delete duration.dataset.total;
      return;
    }
    const setup = area.currentSetup();
    if (!setup) {
      return;
    }
    const estimate = await call(acquisition, 'estimateDuration', setup);
    // The instrument's times of the visits: a run with refractive-index volumes first calibrates
    // at its first location, which the estimate does not count.
    const calibrated = (areasOf(setup)?.value as PropertyJson[] | undefined)?.some(
      (candidate) => childValue<number>(candidate, 'ri_fire_each', 0) !== 0,
    );
    duration.textContent =
      estimate.cycleDuration === undefined
        ? '-'
        : `cycle ${(estimate.cycleDuration / 1000).toFixed(1)} s, total ${((estimate.totalDuration ?? 0) / 1000).toFixed(1)} s` +
          (calibrated ? ', not counting the calibration before the first cycle' : '');
    duration.dataset.calibration = calibrated ? 'not counted' : 'none';
    duration.dataset.cycle = String(estimate.cycleDuration ?? '');
    duration.dataset.total = String(estimate.totalDuration ?? '');
  };
  const refreshGrid = async () => {
    if (areaProblems(area).some((problem) => problem.field === area.gridSide)) {
      fields.textContent = '-';
      await refreshDuration();
      return;
    }
    // Square: the acquisition keeps the largest square grid of the fields it is given.
    const side = Number(area.gridSide.value);
    const gridscan = await call(acquisition, 'generateApproximativeGridscan', side, side);
    area.gridscan = gridscan;
    const count = Array.isArray(gridscan?.value) ? (gridscan.value as unknown[]).length : 0;
    fields.textContent = `${count} (${side} x ${side})`;
    fields.dataset.count = String(count);
    await refreshDuration();
  };
  for (const field of [area.fromWell, area.toWell, area.cycles, area.period, area.plate.select, area.dapi, area.refractiveIndex]) {
    field.addEventListener('change', () => void refreshDuration());
  }
  // Told as it is typed, before the estimate that follows a change.
  for (const field of checked) {
    field.addEventListener('input', () => void check());
  }
  area.gridSide.addEventListener('change', () => void refreshGrid());
  area.templateSelect.addEventListener('change', () => void area.useTemplate().then(refreshDuration));
  return { fields, duration, check, refreshGrid, refreshDuration };
}

function areaSection(area: AreaPart, estimate: EstimatePart): HTMLElement {
  return el(
    'section',
    { id: 'setup-area' },
    el('h2', {}, 'Plate and area'),
    labelled('Start from', area.templateSelect),
    el('br'),
    labelled('Plate', area.plate.select),
    checkedField('From well', area.fromWell),
    checkedField('To well', area.toWell),
    el('br'),
    checkedField('Grid scan: fields per side', area.gridSide),
    el('span', {}, ' fields: '),
    estimate.fields,
    el('br'),
    checkedField('Cycles', area.cycles),
    checkedField('Period (s)', area.period),
    labelled('Save to', area.savePath),
    area.browseSavePath,
    el('br'),
    el('span', {}, 'Duration: '),
    estimate.duration,
  );
}

// ---- stage and free navigation ----

interface StagePart {
  depth: HTMLElement;
  showDepth(): Promise<void>;
  /** Resolves once the stage allows a movement. */
  whenMovable(): Promise<void>;
  /** Resolves at the end of the stage's next movement. */
  stopped(): Promise<unknown>;
}

/** The stage's depth, shown after each movement, and its waits. */
function stagePart(screen: HTMLElement, movement: MovementControlBridge): StagePart {
  const depth = el('span', { id: 'stage-depth' }, '-');
  const showDepth = async () => {
    const position = await call(movement, 'position');
    const z = childValue<number>(position, 'z', NaN);
    depth.textContent = Number.isNaN(z) ? '-' : `${(z * 1e6).toFixed(1)} um`;
  };
  follow(screen, movement, 'movementStopped', () => void showDepth());
  return {
    depth,
    showDepth,
    whenMovable: () => until(movement, 'movementAllowed', () => call(movement, 'canDoTranslation'), MOVEMENT_LIMIT_MS),
    stopped: () => once(movement, 'movementStopped', MOVEMENT_LIMIT_MS),
  };
}

/** Free navigation by wells and half fields of view (also Ctrl and the arrow keys), and the focus
 * height; a failed movement is told in message. */
function navigationSection(
  screen: HTMLElement,
  navigation: FreeNavigationBridge,
  stage: StagePart,
  message: HTMLElement,
): HTMLElement {
  const navWell = input('nav-well', 'A1');
  const navNumber = input('nav-number', '0', 'number');
  const navGrid = el('span', { id: 'nav-grid' }, '-');
  const navZ = input('nav-z', '0', 'number');
  const failed = (error: Error) => {
    message.textContent = `The stage did not move: ${error.message}`;
  };
  const refreshGridIndexes = async () => {
    const indexes = await call(navigation, 'currentGridIndexes');
    navGrid.textContent = indexes.x === undefined ? '-' : `${indexes.x}, ${indexes.y}`;
  };
  const step = async (direction: 'up' | 'down' | 'right' | 'left') => {
    await stage.whenMovable();
    if (await call(navigation, 'moveNHalfFOV', direction, 1)) {
      await stage.stopped();
    }
    await refreshGridIndexes();
  };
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
      step(keys[event.key]).catch(failed);
    }
  };
  window.addEventListener('keydown', onKey);
  return el(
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
      stage
        .whenMovable()
        .then(async () => {
          await call(navigation, 'moveToLocation', wellAddress(well.x, well.y), Number(navNumber.value));
          await stage.stopped();
          await refreshGridIndexes();
        })
        .catch(failed);
    }),
    button('nav-left', 'Left', () => step('left').catch(failed)),
    button('nav-right', 'Right', () => step('right').catch(failed)),
    button('nav-up', 'Up', () => step('up').catch(failed)),
    button('nav-down', 'Down', () => step('down').catch(failed)),
    el('span', {}, ' grid: '),
    navGrid,
    el('br'),
    labelled('Focus height (um)', navZ),
    button('nav-z-go', 'Move', () => void call(navigation, 'moveZFocus', Number(navZ.value))),
    el('span', {}, ' depth: '),
    stage.depth,
  );
}

// ---- define focus ----

interface FocusPart {
  section: HTMLElement;
  /** Loads the plate through the define-focus helper (the window's current plate), once. */
  loadPlate(uuid: string): Promise<void>;
}

/** The define-focus workflow: focus per location, the check of added or removed focus wells and
 * the white-light preview of the focus locations. */
function focusPart(screen: HTMLElement, focus: DefineFocusBridge, stage: StagePart, area: AreaPart): FocusPart {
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
    focusState.textContent = `Set the focus (${focusResults.children.length + 1} of ${total})`;
    screen.dataset.focus = 'waiting';
    setFocusButton.disabled = false;
  };
  follow(screen, focus, 'focusDefined', (success: boolean, text: string, well: string, code: string) => {
    const address = JSON.parse(well) as PropertyJson;
    const item = el(
      'li',
      { class: success ? 'focus-ok' : 'focus-failed', 'data-code': code },
      `${wellLabel(childValue(address, 'x', 0), childValue(address, 'y', 0))}: ${success ? 'in focus' : focusFailureText(code)}${text ? ' ' + text : ''}`,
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
    await loadPlate(childValue<string>(plate, 'uuid', ''));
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

// ---- channels ----

/** The refractive-index and DAPI channels of the area, and the fluorescence live mode and shot. */
function channelSection(channel: Channel, acquisition: AcquisitionBridge, area: AreaPart): HTMLElement {
  const exposure = input('channel-exposure', '20', 'number');
  const fluoParameters = (): PropertyJson | undefined => {
    const setup = area.currentSetup();
    const areas = setup ? areasOf(setup) : undefined;
    const list = at(Array.isArray(areas?.value) ? (areas?.value as PropertyJson[])[0] : undefined, 'fluo_parameter_list');
    const first = Array.isArray(list?.value) ? copy((list?.value as PropertyJson[])[0]) : undefined;
    setValue(at(first, 'exposure'), Number(exposure.value) / 1000);
    return first;
  };
  let fluoOn = false;
  return el(
    'section',
    { id: 'setup-channels' },
    el('h2', {}, 'Channels'),
    labelled('Refractive index', area.refractiveIndex),
    labelled('DAPI', area.dapi),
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
}

// ---- start and abort ----

/** Stops the live modes and resolves once the instrument is idle. */
async function ensureIdle(acquisition: AcquisitionBridge, idle: IdleStateBridge | undefined): Promise<void> {
  await untilIdle(idle, async () => {
    await call(acquisition, 'stopWhitelight');
    await call(acquisition, 'stopFluo');
  });
}

interface StartContext {
  screen: HTMLElement;
  acquisition: AcquisitionBridge;
  idle: IdleStateBridge | undefined;
  area: AreaPart;
  estimate: EstimatePart;
  live: LivePart;
  focus: FocusPart;
  message: HTMLElement;
}

/** The instrument's readiness, the start of the acquisition the screen describes and its abort. */
function startSection({ screen, acquisition, idle, area, estimate, live, focus, message }: StartContext): HTMLElement {
  const ready = el('span', { id: 'setup-ready' }, '-');
  const start = async () => {
    const problems = areaProblems(area);
    if (problems.length > 0) {
      message.textContent = "Couldn't start the acquisition: " + problems.map((problem) => problem.text).join('; ');
      return;
    }
    // Grid scan as shown: the one of the fields per side now in the field.
    await estimate.refreshGrid();
    const setup = area.currentSetup();
    if (!setup) {
      message.textContent = "Couldn't start the acquisition: the set-up is not ready";
      return;
    }
    if (!area.savePath.value.trim()) {
      message.textContent = "Couldn't start the acquisition: choose the file to save it to (Save to)";
      return;
    }
    message.textContent = '';
    await live.close();
    await ensureIdle(acquisition, idle);
    // The plate picked is the plate the acquisition runs on, focus defined or not.
    await focus.loadPlate(childValue<string>(area.choices().plate, 'uuid', ''));
    const [started, text] = await call(acquisition, 'startAcquiring', setup);
    if (started) {
      navigate('/zv/acquisition/live_acquisition');
    } else {
      message.textContent = startRefusalText(text);
    }
  };
  follow(screen, acquisition, 'readyStatusChanged', (isReady: boolean) => {
    ready.textContent = isReady ? 'Ready' : 'Waiting for the device';
  });
  void call(acquisition, 'isReady').then((isReady) => {
    ready.textContent = isReady ? 'Ready' : 'Waiting for the device';
  });
  return el(
    'section',
    { id: 'setup-start' },
    el('h2', {}, 'Acquisition'),
    ready,
    el('br'),
    button('setup-start-acquisition', 'Start', () => {
      start().catch((error: Error) => {
        message.textContent = "Couldn't start the acquisition: " + error.message;
      });
    }),
    button('setup-abort', 'Abort', () => void call(acquisition, 'abortAcquisition')),
    message,
  );
}

export function setupScreen(channel: Channel): HTMLElement {
  const acquisition = channel.objects.acquisition;
  const focus = channel.objects.define_focus_helper;
  const navigation = channel.objects.free_navigation;
  const movement = channel.objects.movement_control;

  const screen = el('main', { id: 'setup', 'data-route': '/zv/acquisition/new_setup' }, el('h1', {}, 'New set-up'));
  const live = livePart(channel, screen);
  screen.append(...live.elements);
  // Opened once the screen is in the document.
  queueMicrotask(() => void live.open());
  if (!acquisition || !focus || !navigation || !movement) {
    return screen;
  }

  const message = el('p', { id: 'setup-message' });
  const plate = platePart(channel.objects.wellplate_catalogue);
  const area = areaPart(channel.objects.backend_data_storehouse, channel.objects.storage, plate, message);
  const estimate = estimatePart(acquisition, area);
  const stage = stagePart(screen, movement);
  const focusing = focusPart(screen, focus, stage, area);
  screen.append(
    areaSection(area, estimate),
    navigationSection(screen, navigation, stage, message),
    focusing.section,
    channelSection(channel, acquisition, area),
    startSection({
      screen,
      acquisition,
      idle: channel.objects.acquisition_idle_state,
      area,
      estimate,
      live,
      focus: focusing,
      message,
    }),
  );
  void (async () => {
    await plate.load();
    await area.loadTemplates();
    await estimate.refreshGrid();
    screen.dataset.loaded = 'true';
  })();
  return screen;
}
