// The page: connects to the native side, says it is ready, runs its start-up queries, then
// routes and reports its home page up.

import { call, Channel, connectChannel } from './channel';
import { el, PropertyJson } from './dom';
import { navigationBar } from './nav';
import { isRoute, navigate, parseHash, recordHistoryEntry, Route, startHistory } from './router';
import { configurationScreen } from './screens/configuration';
import { homeRouteFromPreference, homeScreen, modeChoiceScreen } from './screens/home';
import { setupScreen } from './screens/setup/screen';
import { liveAcquisitionScreen } from './screens/live/screen';
import { loadSetupScreen } from './screens/loadSetup';
import { requestFileOpening, visualizationScreen } from './screens/visualization';
import { plotsScreen } from './screens/segmentation/plots';
import { previewScreen } from './screens/segmentation/preview';
import { chooseProtocolScreen } from './screens/segmentation/protocols';
import { loadResultsScreen } from './screens/segmentation/results';
import { fluoSetupScreen, setupScreen as segmentationSetupScreen } from './screens/segmentation/setup';
import { titleBar } from './titlebar';

export interface StartupData {
  softwareVersion: string;
  featureFlags: Record<string, boolean>;
  microscopeDescription: PropertyJson;
  capabilities: PropertyJson;
}

/** What the page knows after its start-up queries; read by the later screens and the tests. */
export const state: { startup?: StartupData; homePageReported: boolean } = { homePageReported: false };

function placeholder(route: Route): HTMLElement {
  return el('main', { class: 'placeholder', 'data-route': route }, el('h1', {}, route));
}

function screenFor(channel: Channel, route: Route, query: URLSearchParams): HTMLElement {
  switch (route) {
    case '/zv/select-homepage-mode':
      return modeChoiceScreen(channel);
    case '/zv/home':
      return homeScreen(channel, query.get('homePagePreference') === 'light' ? 'light' : 'full');
    case '/zv/configuration':
      return configurationScreen(channel);
    case '/zv/acquisition/new_setup':
      return setupScreen(channel);
    case '/zv/acquisition/live_acquisition':
      return liveAcquisitionScreen(channel);
    case '/zv/acquisition/load_setup':
      return loadSetupScreen(channel);
    case '/zv/acquisition/visualization':
      return visualizationScreen(channel);
    case '/zv/segmentation/choose_protocol':
      return chooseProtocolScreen(channel);
    case '/zv/segmentation/new_setup':
      return segmentationSetupScreen(channel);
    case '/zv/segmentation/new_setup_fluo':
    case '/zv/segmentation/fluo_preview':
      return fluoSetupScreen(channel);
    case '/zv/segmentation/preview':
      return previewScreen(channel);
    case '/zv/segmentation/visualization/v1':
    case '/zv/segmentation/visualization/v2':
    case '/zv/segmentation/visualization_fluo':
      return plotsScreen(channel, Number(query.get('resultId') ?? '-1'));
    case '/zv/segmentation/load_segmentation_results':
      return loadResultsScreen(channel);
    default:
      return placeholder(route);
  }
}

async function startupQueries(channel: Channel): Promise<StartupData> {
  const devices = channel.objects.device_informations;
  const system = channel.objects.system;
  const [microscopeDescription, capabilities] = await Promise.all([
    call(devices, 'microscopeDescription'),
    call(devices, 'capabilities'),
  ]);
  const softwareVersion = await call(system, 'softwareVersion');
  const featureFlags = await call(system, 'featureFlags');
  return { softwareVersion, featureFlags, microscopeDescription, capabilities };
}

/** The route to open when the address names none, or the home page without its mode. */
async function resolveHome(channel: Channel): Promise<void> {
  const { path, query } = parseHash(window.location.hash);
  if (isRoute(path) && (path !== '/zv/home' || query.has('homePagePreference'))) {
    return;
  }
  const preference = await call(channel.objects.system, 'getHomePagePreference');
  // In place of the address without a route: Back never returns to it.
  navigate(homeRouteFromPreference(preference), { replace: true });
}

export async function start(root: HTMLElement): Promise<void> {
  const connecting = connectChannel();
  if (!connecting) {
    return;
  }
  const channel = await connecting;
  const view = el('div', { id: 'view' });
  const bar = navigationBar(channel);
  root.replaceChildren(titleBar(channel), bar.element, view);
  const render = () => {
    const { path, query } = parseHash(window.location.hash);
    if (!isRoute(path)) {
      return;
    }
    bar.update(path, query);
    view.replaceChildren(screenFor(channel, path, query));
  };
  startHistory();
  window.addEventListener('hashchange', () => {
    recordHistoryEntry();
    render();
  });
  // A file the application was asked to open (named on its command line, recovered after a
  // crash): opened on the acquisition's screen. Listened to before the home page is reported,
  // when the application asks.
  const storage = channel.objects.storage;
  if (storage?.fileLoadingRequested) {
    storage.fileLoadingRequested.connect((path: string) => {
      requestFileOpening(path);
      if (parseHash(window.location.hash).path === '/zv/acquisition/visualization') {
        render();
      } else {
        navigate('/zv/acquisition/visualization');
      }
    });
  }
  await resolveHome(channel);
  render();
  // The first view is mounted.
  await call(channel.objects.system, 'ready');
  state.startup = await startupQueries(channel);
  await call(channel.objects.system, 'homePageReady');
  state.homePageReported = true;
  root.setAttribute('data-home-page-ready', 'true');
}
