// The set-up screen's stage and free navigation: by wells and half fields of view, and the focus
// height.

import { FreeNavigationBridge, MovementControlBridge } from '../../bridges';
import { call, follow, once, until } from '../../channel';
import { button, childValue, el } from '../../dom';
import { parseWell, RECORD_KEYS, wellAddress } from '../setupRecords';
import { input, labelled, MOVEMENT_LIMIT_MS } from './common';

export interface StagePart {
  depth: HTMLElement;
  showDepth(): Promise<void>;
  /** Resolves once the stage allows a movement. */
  whenMovable(): Promise<void>;
  /** Resolves at the end of the stage's next movement. */
  stopped(): Promise<unknown>;
}

/** The stage's depth, shown after each movement, and its waits. */
export function stagePart(screen: HTMLElement, movement: MovementControlBridge): StagePart {
  const depth = el('span', { id: 'stage-depth' }, '-');
  const showDepth = async () => {
    const position = await call(movement, 'position');
    const z = childValue<number>(position, RECORD_KEYS.position.depth, NaN);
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

/** What a refused step or height change says: the navigation moves from a well it went to. */
export const NOT_MOVED_WITHOUT_WELL = 'The stage did not move: go to a well first (Go)';

/** Free navigation by wells and half fields of view (also Ctrl and the arrow keys), and the focus
 * height; a failed movement is told in message. The plate chosen is the one navigated: loaded
 * first (ensurePlate), with or without a focus defined. */
export function navigationSection(
  screen: HTMLElement,
  navigation: FreeNavigationBridge,
  stage: StagePart,
  message: HTMLElement,
  ensurePlate: () => Promise<void> = async () => {},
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
    await ensurePlate();
    await stage.whenMovable();
    const grid = await call(navigation, 'currentGridIndexes');
    if (grid.x === undefined) {
      message.textContent = NOT_MOVED_WITHOUT_WELL;
      return;
    }
    if (!(await call(navigation, 'moveNHalfFOV', direction, 1))) {
      message.textContent = `The stage did not move ${direction}: the step would leave the plate's area`;
      return;
    }
    message.textContent = '';
    await stage.stopped();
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
      ensurePlate()
        .then(() => stage.whenMovable())
        .then(async () => {
          const stopped = stage.stopped();
          await call(navigation, 'moveToLocation', wellAddress(well.x, well.y), Number(navNumber.value));
          await stopped;
          message.textContent = '';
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
    button('nav-z-go', 'Move', () => {
      ensurePlate()
        .then(async () => {
          const stopped = stage.stopped();
          if (!(await call(navigation, 'moveZFocus', Number(navZ.value)))) {
            stopped.catch(() => undefined);
            message.textContent = NOT_MOVED_WITHOUT_WELL;
            return;
          }
          message.textContent = '';
          await stopped;
        })
        .catch(failed);
    }),
    el('span', {}, ' depth: '),
    stage.depth,
  );
}
