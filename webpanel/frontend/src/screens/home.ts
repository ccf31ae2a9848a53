// The home page: its entries in groups. The full mode offers acquisition, analysis and
// configuration; the light mode only analysis and the installation of application modules.

import { call, Channel, follow } from '../channel';
import { button, childValue, el, PropertyJson } from '../dom';
import { navigate } from '../router';
import { RECORD_KEYS } from './setupRecords';

export type HomeMode = 'light' | 'full';

interface Entry {
  id: string;
  label: string;
  route: string;
}

const ACQUISITION: Entry[] = [
  { id: 'start-acquisition', label: 'Start Acquisition', route: '/zv/acquisition/new_setup' },
  { id: 'load-acquisition-setup', label: 'Load Acquisition Setup', route: '/zv/acquisition/load_setup' },
  { id: 'visualize-acquisition', label: 'Visualize Acquisition', route: '/zv/acquisition/visualization' },
];
const ANALYSIS: Entry[] = [
  { id: 'start-analysis', label: 'Start Analysis', route: '/zv/segmentation/choose_protocol' },
  { id: 'visualize-analysis', label: 'Visualize Analysis', route: '/zv/segmentation/load_segmentation_results' },
];
const DEVICE: Entry = { id: 'device', label: 'Device', route: '/zv/configuration' };

function group(id: string, title: string, entries: HTMLElement[]): HTMLElement {
  return el('section', { class: 'home-group', id }, el('h2', {}, title), ...entries);
}

function entry(item: Entry): HTMLElement {
  return button(item.id, item.label, () => navigate(item.route));
}

/** What the page says of a module's installation: how many protocols it installed, or the
 * engine's reason. */
export function moduleInstalledText(success: boolean, text: string, installed: number): string {
  if (!success) {
    return text || 'The application module could not be installed.';
  }
  return `Application module installed: ${installed} protocol${installed === 1 ? '' : 's'}.`;
}

export function homeScreen(channel: Channel, mode: HomeMode): HTMLElement {
  const analytics = channel.objects.kelvo_analytics_api;
  // Hidden until there is something to tell: the home page looks as before.
  const modulesMessage = el('p', { id: 'home-modules-message', role: 'status', hidden: '' });
  const tell = (text: string) => {
    modulesMessage.textContent = text;
    modulesMessage.hidden = !text;
  };
  const modules = button('install-modules', 'Install Application Modules', () => {
    tell('');
    modulesMessage.removeAttribute('data-success');
    call(analytics, 'openApplicationModuleFile', 'Install application module', '', 'Application modules (*.zip)')
      .then((chosen) => {
        // The engine's answer may already be shown.
        if (chosen && !modulesMessage.textContent) {
          tell('Installing the application module…');
        }
      })
      .catch((error: Error) => {
        tell(`The application module could not be installed: ${error.message}`);
        modulesMessage.setAttribute('data-success', 'false');
      });
  });
  const switchMode = button('switch-home-mode', mode === 'full' ? 'Light mode' : 'Full mode', () => {
    void call(channel.objects.system, 'resetHomePagePreference');
    navigate(`/zv/home?homePagePreference=${mode === 'full' ? 'light' : 'full'}`);
  });
  const groups: HTMLElement[] = [];
  if (mode === 'full') {
    groups.push(group('group-acquisition', 'Acquisition', ACQUISITION.map(entry)));
  }
  groups.push(group('group-analysis', 'Analysis', ANALYSIS.map(entry)));
  if (mode === 'full') {
    groups.push(group('group-configuration', 'Configuration', [entry(DEVICE), modules]));
  } else {
    groups.push(group('group-modules', 'Application Modules', [modules]));
  }
  const screen = el('main', { id: 'home', 'data-mode': mode }, ...groups, modulesMessage, switchMode);
  if (analytics) {
    follow(screen, analytics, 'applicationModuleLoaded', (success: boolean, text: string, installed: number) => {
      tell(moduleInstalledText(success, text, installed));
      modulesMessage.setAttribute('data-success', String(success));
    });
  }
  if (mode === 'full') {
    screen.prepend(deviceWarning(channel, screen));
  }
  return screen;
}

/** The microscope's model when this software does not drive it; '' otherwise. A refused
 * microscope may be known by no model name ("none"). */
export function unsupportedModel(capabilities: PropertyJson | undefined): string {
  if (childValue<boolean>(capabilities, RECORD_KEYS.capabilities.compatible, true)) {
    return '';
  }
  const model = childValue<string>(capabilities, RECORD_KEYS.capabilities.model, '');
  return model && model !== 'none' ? `Your device model ${model}` : "This microscope's model";
}

/** Told on the home page, where acquiring starts: a model this software does not drive. */
function deviceWarning(channel: Channel, screen: HTMLElement): HTMLElement {
  const warning = el('section', { id: 'home-device-warning', role: 'alert', hidden: '' });
  const devices = channel.objects.device_informations;
  const show = (capabilities: PropertyJson) => {
    const model = unsupportedModel(capabilities);
    warning.textContent = model
      ? `${model} is not supported in this software: it cannot acquire with it.`
      : '';
    warning.hidden = !model;
  };
  if (devices) {
    follow(screen, devices, 'capabilitiesChanged', show);
    void call(devices, 'capabilities').then(show);
  }
  return warning;
}

/** The home route that the remembered preference names. */
export function homeRouteFromPreference(preference: string): string {
  const mark = preference.indexOf('?');
  const query = new URLSearchParams(mark < 0 ? '' : preference.slice(mark + 1));
  if (!query.has('homePagePreference')) {
    return '/zv/select-homepage-mode';
  }
  return `/zv/home?homePagePreference=${query.get('homePagePreference') === 'light' ? 'light' : 'full'}`;
}

export function modeChoiceScreen(channel: Channel): HTMLElement {
  const remember = el('input', { id: 'remember-mode', type: 'checkbox' });
  const choose = (mode: HomeMode) => () => {
    const route = `zv/home?homePagePreference=${mode}`;
    if ((remember as HTMLInputElement).checked) {
      void call(channel.objects.system, 'setHomePagePreference', route);
    }
    navigate('/' + route);
  };
  return el(
    'main',
    { id: 'select-homepage-mode' },
    el('h1', {}, 'Choose your home page'),
    button('choose-light', 'Light: analysis only', choose('light')),
    button('choose-full', 'Full: acquisition, analysis and configuration', choose('full')),
    el('label', {}, remember, 'Remember my choice'),
  );
}
