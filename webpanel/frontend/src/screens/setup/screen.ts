// The acquisition set-up screen: the camera's live images while the user sets up the sample, the
// plate and the area of wells with its grid scan, free navigation by wells and half fields of view,
// the define-focus workflow (focus per location, its preview images, the check of added or removed
// focus wells), the fluorescence channel, the duration estimate, and the start and abort of the
// acquisition.

import { Channel } from '../../channel';
import { childValue, el } from '../../dom';
import { RECORD_KEYS } from '../setupRecords';
import { areaPart } from './area';
import { channelSection } from './channels';
import { areaSection, estimatePart } from './estimate';
import { focusPart } from './focus';
import { livePart } from './live';
import { navigationSection, stagePart } from './navigation';
import { platePart } from './plate';
import { startSection } from './start';

export function setupScreen(channel: Channel): HTMLElement {
  const acquisition = channel.objects.acquisition;
  const focus = channel.objects.define_focus_helper;
  const navigation = channel.objects.free_navigation;
  const movement = channel.objects.movement_control;

  const screen = el('main', { id: 'setup', 'data-route': '/zv/acquisition/new_setup' }, el('h1', {}, 'New set-up'));
  const live = livePart(channel, screen);
  screen.append(...live.elements);
  // Opened once the screen is in the document.
  queueMicrotask(() => void live.open());
  if (!acquisition || !focus || !navigation || !movement) {
    return screen;
  }

  const message = el('p', { id: 'setup-message' });
  const plate = platePart(channel.objects.wellplate_catalogue);
  const area = areaPart(
    channel.objects.backend_data_storehouse,
    channel.objects.storage,
    plate,
    message,
    channel.objects.mounting_mediums,
  );
  const estimate = estimatePart(acquisition, area);
  const stage = stagePart(screen, movement);
  const focusing = focusPart(screen, focus, stage, area);
  screen.append(
    areaSection(area, estimate),
    navigationSection(screen, navigation, stage, message, () =>
      focusing.loadPlate(childValue<string>(area.choices().plate, RECORD_KEYS.plate.uuid, '')),
    ),
    focusing.section,
    channelSection(channel, acquisition, area),
    startSection({
      screen,
      acquisition,
      idle: channel.objects.acquisition_idle_state,
      acquiring: channel.objects.acquisition_acquiring_state,
      area,
      estimate,
      live,
      focus: focusing,
      message,
    }),
  );
  void (async () => {
    await plate.load();
    await area.loadTemplates();
    await estimate.refreshGrid();
    screen.dataset.loaded = 'true';
  })().catch(area.failed);
  return screen;
}
