// The live-acquisition screen's account of where the run is: its cycle of how many, the location
// and tile it is at, and its visits done of those its settings plan.

import { childOf, childValue, el, PropertyJson } from '../../dom';
import { RECORD_KEYS } from '../setupRecords';

/** The well address of the location an acquisition stands at before its first visit. */
const NO_WELL = 2147483647;

/** "A1" for the well of a location (column letter from x, row number from y). */
export function wellName(location: PropertyJson | undefined): string {
  const well = childOf(location, RECORD_KEYS.location.well);
  const x = childValue<number>(well, RECORD_KEYS.well.x, -1);
  const y = childValue<number>(well, RECORD_KEYS.well.y, -1);
  // The acquisition's stand-in location before its first visit lies in no well.
  if (x < 0 || y < 0 || x >= NO_WELL || y >= NO_WELL) {
    return '';
  }
  return String.fromCharCode(65 + x) + String(y + 1);
}

export interface ProgressPart {
  cycleText: HTMLElement;
  locationText: HTMLElement;
  progressBar: HTMLProgressElement;
  progressText: HTMLElement;
  /** The run's locations in the order of its visits, from its settings. */
  locations(): PropertyJson[];
  /** The run's settings: its cycles and the locations it visits. */
  takeSettings(settings: PropertyJson): void;
  setVisits(done: number): void;
  setCycle(cycle: number): void;
  setLocation(location: PropertyJson, gridscanIndex?: number): void;
  /** Before a run: nothing done, nowhere yet. */
  clear(): void;
}

export function progressPart(screen: HTMLElement): ProgressPart {
  const cycleText = el('span', { id: 'live-cycle' }, '-');
  const locationText = el('span', { id: 'live-location' }, '-');
  const progressBar = el('progress', { id: 'live-progress', max: '100', value: '0' });
  const progressText = el('span', { id: 'live-progress-text' });
  let cycles = 0;
  // The run's locations in the order of its visits; a cycle visits each once.
  let locations: PropertyJson[] = [];
  let visitsDone = 0;
  const visitsPlanned = () => (cycles > 0 ? cycles * Math.max(locations.length, 1) : 0);
  const setVisits = (done: number) => {
    visitsDone = Math.max(visitsDone, done);
    const planned = visitsPlanned();
    if (planned > 0) {
      const shown = Math.min(visitsDone, planned);
      progressBar.max = planned;
      progressBar.value = shown;
      progressText.textContent = `${shown} of ${planned} visits done`;
    } else {
      // Until stopped: no end to measure against.
      progressBar.removeAttribute('value');
      progressText.textContent = `${visitsDone} visits done`;
    }
    screen.setAttribute('data-visits', String(visitsDone));
  };
  const setCycle = (cycle: number) => {
    cycleText.textContent = cycle < 0 ? '-' : cycles > 0 ? `${cycle + 1} of ${cycles}` : String(cycle + 1);
    screen.setAttribute('data-cycle', String(cycle));
  };
  const takeSettings = (settings: PropertyJson) => {
    cycles = childValue<number>(settings, RECORD_KEYS.settings.measurementNumber, 0);
    const list = childOf(settings, RECORD_KEYS.settings.locations);
    locations = Array.isArray(list?.value) ? (list?.value as PropertyJson[]) : [];
  };
  const setLocation = (location: PropertyJson, gridscanIndex?: number) => {
    const name = wellName(location);
    locationText.textContent = gridscanIndex === undefined || gridscanIndex < 0 ? name : `${name}, tile ${gridscanIndex + 1}`;
  };
  return {
    cycleText,
    locationText,
    progressBar,
    progressText,
    locations: () => locations,
    takeSettings,
    setVisits,
    setCycle,
    setLocation,
    clear() {
      visitsDone = 0;
      setCycle(-1);
      locationText.textContent = '-';
      progressBar.max = 100;
      progressBar.value = 0;
      progressText.textContent = '';
    },
  };
}
