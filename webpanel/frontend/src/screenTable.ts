// The page's screens, one row each: the route it is shown at, the title the navigation bar gives
// it and its builder. The routes the page routes to, the navigation bar's titles and the app's
// builders come from this table alone: a screen is added by adding its row.

import { Channel } from './channel';
import { configurationScreen } from './screens/configuration';
import { homeScreen, modeChoiceScreen } from './screens/home';
import { liveAcquisitionScreen } from './screens/live/screen';
import { loadSetupScreen } from './screens/loadSetup';
import { plotsScreen } from './screens/segmentation/plots';
import { previewScreen } from './screens/segmentation/preview';
import { chooseProtocolScreen } from './screens/segmentation/protocols';
import { loadResultsScreen } from './screens/segmentation/results';
import { fluoSetupScreen, setupScreen as segmentationSetupScreen } from './screens/segmentation/setup';
import { setupScreen } from './screens/setup/screen';
import { visualizationScreen } from './screens/visualization';

export interface ScreenRow {
  route: string;
  title: string;
  build: (channel: Channel, query: URLSearchParams) => HTMLElement;
}

/** A result's plots: the result named by the query. */
const plots = (channel: Channel, query: URLSearchParams) => plotsScreen(channel, Number(query.get('resultId') ?? '-1'));

export const SCREENS = [
  { route: '/zv/select-homepage-mode', title: 'Home page mode', build: modeChoiceScreen },
  {
    route: '/zv/home',
    title: 'Home',
    build: (channel, query) => homeScreen(channel, query.get('homePagePreference') === 'light' ? 'light' : 'full'),
  },
  { route: '/zv/configuration', title: 'Device', build: configurationScreen },
  { route: '/zv/acquisition/new_setup', title: 'New set-up', build: setupScreen },
  { route: '/zv/acquisition/load_setup', title: 'Acquisition set-ups', build: loadSetupScreen },
  { route: '/zv/acquisition/live_acquisition', title: 'Live acquisition', build: liveAcquisitionScreen },
  { route: '/zv/acquisition/visualization', title: 'Visualize acquisition', build: visualizationScreen },
  { route: '/zv/segmentation/choose_protocol', title: 'Choose a protocol', build: chooseProtocolScreen },
  { route: '/zv/segmentation/new_setup', title: 'Analysis set-up', build: segmentationSetupScreen },
  { route: '/zv/segmentation/new_setup_fluo', title: 'Fluorescence analysis set-up', build: fluoSetupScreen },
  { route: '/zv/segmentation/preview', title: 'Clusters', build: previewScreen },
  { route: '/zv/segmentation/fluo_preview', title: 'Fluorescence analysis set-up', build: fluoSetupScreen },
  { route: '/zv/segmentation/visualization/v1', title: 'Results', build: plots },
  { route: '/zv/segmentation/visualization/v2', title: 'Results', build: plots },
  { route: '/zv/segmentation/visualization_fluo', title: 'Results', build: plots },
  { route: '/zv/segmentation/load_segmentation_results', title: 'Visualize analysis', build: loadResultsScreen },
] as const satisfies readonly ScreenRow[];

/** A route of the table. */
export type Route = (typeof SCREENS)[number]['route'];

export function isRoute(path: string): path is Route {
  return (SCREENS as readonly ScreenRow[]).some((screen) => screen.route === path);
}

/** The row of a route of the table. */
export function screenOf(route: Route): ScreenRow {
  const row = (SCREENS as readonly ScreenRow[]).find((screen) => screen.route === route);
  if (!row) {
    // Only a route of the table is a Route.
    throw new Error(`no screen at ${route}`);
  }
  return row;
}
