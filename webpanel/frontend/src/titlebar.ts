// The page's own title bar: the top 30 pixels, which the native view treats as the window's drag
// area apart from the rightmost 138 pixels, where the window buttons are.

import { call, Channel } from './channel';
import { button, el } from './dom';

export const TITLE_BAR_HEIGHT = 30;
export const WINDOW_BUTTONS_WIDTH = 138;

export function titleBar(channel: Channel): HTMLElement {
  const page = channel.objects.page;
  const minimize = button('window-minimize', '\u2013', () => {
    void call(page, 'showMinimized');
  });
  const maximize = button('window-maximize', '\u25a1', () => {
    void call(page, 'isMaximized').then((maximized) => call(page, maximized ? 'showNormal' : 'showMaximized'));
  });
  const close = button('window-close', '\u2715', () => {
    void call(page, 'close');
  });
  const buttons = el('div', { id: 'window-buttons' }, minimize, maximize, close);
  return el('header', { id: 'title-bar' }, el('span', { id: 'title-text' }, 'Kelvo'), buttons);
}
