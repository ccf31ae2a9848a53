// Routing on the part of the address after the "#". Which routes the page has is the screen
// table's (screenTable.ts): the router goes to any, so that it depends on no screen.

export interface Location {
  path: string;
  query: URLSearchParams;
}

/** The route and query of a hash ("#/zv/home?homePagePreference=full" or "#zv/home?..."). */
export function parseHash(hash: string): Location {
  let text = hash.startsWith('#') ? hash.slice(1) : hash;
  if (text !== '' && !text.startsWith('/')) {
    text = '/' + text;
  }
  const mark = text.indexOf('?');
  const path = mark < 0 ? text : text.slice(0, mark);
  const query = new URLSearchParams(mark < 0 ? '' : text.slice(mark + 1));
  return { path, query };
}

/** The next change of route replaces the current entry of the history. */
let replacing = false;

/** Goes to the route: a new entry of the browser's history, or (replace) in place of the current
 * one, as the start-up's choice of the first screen is. */
export function navigate(route: string, options: { replace?: boolean } = {}): void {
  const target = route.startsWith('/') ? route : '/' + route;
  if (window.location.hash === '#' + target) {
    return;
  }
  if (options.replace) {
    replacing = true;
    window.location.replace('#' + target);
  } else {
    window.location.hash = target;
  }
}

/** How many screens of the page lie behind the current entry of the browser's history: each entry
 * the page adds carries its depth, so that Back never leaves the page. */
export function historyDepth(): number {
  const depth = (window.history.state as { zvDepth?: number } | null)?.zvDepth;
  return typeof depth === 'number' ? depth : 0;
}

let lastDepth = 0;

/** The depth of the last entry of the page's history: the browser drops the entries ahead of the
 * current one when the page adds one, and keeps them when it goes back or replaces one. Kept for
 * the session, so that a reload still knows what lies ahead. */
const FURTHEST_KEY = 'zvFurthestDepth';
let furthest = 0;

function setFurthest(depth: number): void {
  furthest = depth;
  try {
    window.sessionStorage.setItem(FURTHEST_KEY, String(depth));
  } catch {
    // Without session storage, a reload forgets what lies ahead: Forward stays off until then.
  }
}

/** Whether there is a screen of the page ahead of the current one to go forward to. */
export function canGoForward(): boolean {
  return historyDepth() < furthest;
}

/** Called on every change of route: an entry without a depth is one the page just added (or put
 * in place of the last one). */
export function recordHistoryEntry(): void {
  const state = window.history.state as { zvDepth?: number } | null;
  if (typeof state?.zvDepth !== 'number') {
    const added = !replacing;
    window.history.replaceState({ ...(state ?? {}), zvDepth: replacing ? lastDepth : lastDepth + 1 }, '');
    if (added) {
      setFurthest(historyDepth());
    }
  }
  replacing = false;
  lastDepth = historyDepth();
  if (furthest < lastDepth) {
    setFurthest(lastDepth);
  }
}

/** The first entry of the page: nothing behind it (after a reload, what was ahead stays). */
export function startHistory(): void {
  const state = window.history.state as { zvDepth?: number } | null;
  if (typeof state?.zvDepth !== 'number') {
    window.history.replaceState({ ...(state ?? {}), zvDepth: 0 }, '');
    setFurthest(0);
  } else {
    let stored = NaN;
    try {
      stored = Number(window.sessionStorage.getItem(FURTHEST_KEY));
    } catch {
      // No session storage: nothing known ahead.
    }
    furthest = Number.isFinite(stored) ? stored : 0;
  }
  lastDepth = historyDepth();
  if (furthest < lastDepth) {
    setFurthest(lastDepth);
  }
}
