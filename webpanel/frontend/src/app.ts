// The page: connects to the native side, says it is ready, runs its start-up queries, then
// routes and reports its home page up.

import { call, Channel, connectChannel } from './channel';
import { el, PropertyJson } from './dom';
import { fluoChannels } from './fluoChannels';
import { navigationBar } from './nav';
import { navigate, parseHash, recordHistoryEntry, startHistory } from './router';
import { homeRouteFromPreference } from './screens/home';
import { requestFileOpening } from './screens/visualization';
import { isRoute, screenOf } from './screenTable';
import { titleBar } from './titlebar';

export interface StartupData {
  softwareVersion: string;
  featureFlags: Record<string, boolean>;
  microscopeDescription: PropertyJson;
  capabilities: PropertyJson;
}

/** What the page knows after its start-up queries; read by the later screens and the tests. */
export const state: { startup?: StartupData; homePageReported: boolean } = { homePageReported: false };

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
  // Asked for before any screen is built; the screens that name channels wait on this answer.
  void fluoChannels(channel).catch(() => undefined);
  const view = el('div', { id: 'view' });
  const bar = navigationBar(channel);
  root.replaceChildren(titleBar(channel), bar.element, view);
  const render = () => {
    const { path, query } = parseHash(window.location.hash);
    if (!isRoute(path)) {
      return;
    }
    bar.update(path, query);
    view.replaceChildren(screenOf(path).build(channel, query));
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
