// Routing on the part of the address after the "#".

export const ROUTES = [
  '/zv/select-homepage-mode',
  '/zv/home',
  '/zv/configuration',
  '/zv/acquisition/new_setup',
  '/zv/acquisition/load_setup',
  '/zv/acquisition/live_acquisition',
  '/zv/acquisition/visualization',
  '/zv/segmentation/choose_protocol',
  '/zv/segmentation/new_setup',
  '/zv/segmentation/new_setup_fluo',
  '/zv/segmentation/preview',
  '/zv/segmentation/fluo_preview',
  '/zv/segmentation/visualization/v1',
  '/zv/segmentation/visualization/v2',
  '/zv/segmentation/visualization_fluo',
  '/zv/segmentation/load_segmentation_results',
] as const;

export type Route = (typeof ROUTES)[number];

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

export function isRoute(path: string): path is Route {
  return (ROUTES as readonly string[]).includes(path);
}

export function navigate(route: string): void {
  const target = route.startsWith('/') ? route : '/' + route;
  if (window.location.hash !== '#' + target) {
    window.location.hash = target;
  }
}
