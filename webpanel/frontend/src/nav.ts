// The navigation bar under the title bar, on every screen: Home, Back and Forward through the
// browser's history of routes (also Alt+Left and Alt+Right), each enabled only when there is a
// screen of the page to go to, and the name of the screen shown.

import { call, Channel } from './channel';
import { button, el } from './dom';
import { canGoForward, historyDepth, navigate } from './router';
import { homeRouteFromPreference } from './screens/home';
import { Route, screenOf } from './screenTable';

export interface NavigationBar {
  element: HTMLElement;
  /** Follows the route now shown (query: its query text, for the home page's mode). */
  update(route: Route, query: URLSearchParams): void;
}

export function navigationBar(channel: Channel): NavigationBar {
  // The home page of the mode last shown; before any, the one the stored preference names.
  let home: string | undefined;
  const goHome = async () => {
    home ??= homeRouteFromPreference(await call(channel.objects.system, 'getHomePagePreference'));
    navigate(home);
  };
  const back = () => {
    if (historyDepth() > 0) {
      window.history.back();
    }
  };
  const forward = () => {
    if (canGoForward()) {
      window.history.forward();
    }
  };
  const homeButton = button('nav-home', 'Home', () => void goHome());
  const backButton = button('nav-back', '\u2190 Back', back);
  const forwardButton = button('nav-forward', 'Forward \u2192', forward);
  const title = el('span', { id: 'nav-title' });
  window.addEventListener('keydown', (event) => {
    if (!event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) {
      return;
    }
    if (event.key === 'ArrowLeft') {
      event.preventDefault();
      back();
    } else if (event.key === 'ArrowRight') {
      event.preventDefault();
      forward();
    }
  });
  const element = el('nav', { id: 'nav-bar' }, homeButton, backButton, forwardButton, title);
  return {
    element,
    update(route, query) {
      if (route === '/zv/home') {
        home = `/zv/home?homePagePreference=${query.get('homePagePreference') === 'light' ? 'light' : 'full'}`;
      }
      homeButton.disabled = route === '/zv/home';
      backButton.disabled = historyDepth() === 0;
      forwardButton.disabled = !canGoForward();
      title.textContent = screenOf(route).title;
      element.dataset.route = route;
    },
  };
}
