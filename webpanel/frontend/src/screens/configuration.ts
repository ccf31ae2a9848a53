// The device configuration: the microscope's description and capabilities, the fluorescence
// filter configuration, the white-light gain, the mounting media and the well plates.

import { FluoChannelEntry } from '../bridges';
import { call, Channel } from '../channel';
import { button, childOf, childValue, el, PropertyJson } from '../dom';
import { fluoChannels } from '../fluoChannels';
import { RECORD_KEYS } from './setupRecords';

function row(label: string, value: string, id: string): HTMLElement {
  return el('tr', { id }, el('th', {}, label), el('td', {}, value));
}

/** "dapi_fitc_tritc" -> "DAPI, FITC, TRITC": a filter configuration by its channels, each word
 * a channel's stored or display name in any case, written as the channel table writes it; a name
 * of other words as it is. */
export function fluoConfigurationLabel(name: string, channels: FluoChannelEntry[]): string {
  const names = new Map<string, string>();
  for (const { stored, display } of channels) {
    names.set(stored.toLowerCase(), stored);
    names.set(display.toLowerCase(), display);
  }
  const parts = name.split('_');
  return parts.every((part) => names.has(part.toLowerCase()))
    ? parts.map((part) => names.get(part.toLowerCase())).join(', ')
    : name;
}

function yesNo(value: boolean): string {
  return value ? 'yes' : 'no';
}

async function descriptionSection(channel: Channel): Promise<HTMLElement> {
  const description = await call(channel.objects.device_informations, 'microscopeDescription');
  return el(
    'section',
    { id: 'config-description' },
    el('h2', {}, 'Microscope'),
    el(
      'table',
      {},
      row('Model', childValue(description, RECORD_KEYS.description.model, ''), 'description-model'),
      row('Serial number', childValue(description, RECORD_KEYS.description.serial, ''), 'description-serial'),
      row('Firmware', childValue(description, RECORD_KEYS.description.firmware, ''), 'description-firmware'),
      row('Electronics', childValue(description, RECORD_KEYS.description.electronics, ''), 'description-electronics'),
    ),
  );
}

async function capabilitiesSection(channel: Channel): Promise<HTMLElement> {
  const devices = channel.objects.device_informations;
  const capabilities = await call(devices, 'capabilities');
  const configurations = (childOf(capabilities, RECORD_KEYS.capabilities.fluoConfigurations)?.value as PropertyJson[] | undefined) ?? [];
  const selected = childValue(capabilities, RECORD_KEYS.capabilities.selectedFluoConfiguration, '');
  // Without the table, the configurations keep their own names.
  const channels = await fluoChannels(channel).catch((): FluoChannelEntry[] => []);
  const picker = el('select', { id: 'fluo-configuration' });
  for (const configuration of configurations) {
    const name = childValue(configuration, RECORD_KEYS.fluoConfiguration.name, '');
    const option = el('option', { value: name }, fluoConfigurationLabel(name, channels));
    if (name === selected) {
      option.setAttribute('selected', '');
    }
    picker.append(option);
  }
  picker.addEventListener('change', () => {
    void call(devices, 'changeFluoConfiguration', (picker as HTMLSelectElement).value);
  });
  const gain = el('input', { id: 'wl-gain', type: 'number', step: '0.1', min: '0' }) as HTMLInputElement;
  const gainMessage = el('span', { id: 'wl-gain-message', role: 'alert' });
  gain.value = String(await call(devices, 'getWLGain'));
  gain.addEventListener('change', () => {
    const wanted = Number(gain.value);
    if (gain.value.trim() === '' || !Number.isFinite(wanted) || wanted < 0) {
      gainMessage.textContent = `The white-light gain must be a number of at least 0, not ${gain.value.trim() || 'nothing'}.`;
      gain.setAttribute('aria-invalid', 'true');
      return;
    }
    gainMessage.textContent = '';
    gain.removeAttribute('aria-invalid');
    // What the instrument kept, which a refusal leaves as it was.
    void call(devices, 'updateAndSetWLGain', wanted)
      .then(() => call(devices, 'getWLGain'))
      .then((kept) => {
        if (kept !== wanted) {
          gainMessage.textContent = `The instrument kept the white-light gain ${kept}, not ${wanted}.`;
        }
      });
  });
  return el(
    'section',
    { id: 'config-capabilities' },
    el('h2', {}, 'Capabilities'),
    el(
      'table',
      {},
      row('Model', childValue(capabilities, RECORD_KEYS.capabilities.model, ''), 'capability-model'),
      row('Compatible', yesNo(childValue(capabilities, RECORD_KEYS.capabilities.compatible, false)), 'capability-compatible'),
      row('Microscope', yesNo(childValue(capabilities, RECORD_KEYS.capabilities.microscope, false)), 'capability-microscope'),
      row('Fluorescence', yesNo(childValue(capabilities, RECORD_KEYS.capabilities.fluo, false)), 'capability-fluo'),
      row('Stage', yesNo(childValue(capabilities, RECORD_KEYS.capabilities.stage, false)), 'capability-stage'),
    ),
    el('label', {}, 'Fluorescence configuration ', picker),
    el('label', {}, 'White-light gain ', gain),
    gainMessage,
  );
}

async function mediaSection(channel: Channel): Promise<HTMLElement> {
  const media = channel.objects.mounting_mediums;
  const list = el('ul', { id: 'media-list' });
  const message = el('p', { id: 'media-message' });
  const reload = async () => {
    const registered = await call(media, 'registeredMountingMediums');
    list.replaceChildren(
      ...Object.entries(registered).map(([name, index]) =>
        el(
          'li',
          {},
          `${name}: ${index}`,
          button(`delete-medium-${name}`, 'Delete', () => {
            if (window.confirm(`Are you sure you want to delete medium ${name}?`)) {
              void call(media, 'unregisterMountingMedium', name).then(async (removed) => {
                if (removed) {
                  await reload();
                }
              });
            }
          }),
        ),
      ),
    );
  };
  const name = el('input', { id: 'medium-name', type: 'text' }) as HTMLInputElement;
  const index = el('input', { id: 'medium-index', type: 'number', step: '0.001' }) as HTMLInputElement;
  const add = button('add-medium', 'Add', () => {
    const refractiveIndex = Number(index.value);
    if (!name.value.trim()) {
      message.textContent = 'A medium needs a name.';
      return;
    }
    if (index.value.trim() === '' || !Number.isFinite(refractiveIndex) || refractiveIndex < 1) {
      message.textContent = `The refractive index of ${name.value.trim()} must be a number of at least 1, not ${index.value.trim() || 'nothing'}.`;
      return;
    }
    // The range a medium's index may take is the native side's: its reason is shown as it says it.
    void call(media, 'refractiveIndexProblem', name.value.trim(), refractiveIndex).then(async (problem) => {
      if (problem) {
        message.textContent = problem;
        return;
      }
      const added = await call(media, 'registerMountingMedium', name.value, refractiveIndex);
      message.textContent = added ? '' : `A medium named ${name.value} exists already.`;
      await reload();
    });
  });
  await reload();
  return el(
    'section',
    { id: 'config-media' },
    el('h2', {}, 'Mounting media'),
    list,
    el('label', {}, 'Name ', name),
    el('label', {}, 'Refractive index ', index),
    add,
    message,
  );
}

async function platesSection(channel: Channel): Promise<HTMLElement> {
  const entries = await call(channel.objects.wellplate_catalogue, 'list', true);
  const selectable = entries.filter((entry) => childValue(entry.wellplate, RECORD_KEYS.plate.userSelectable, true));
  return el(
    'section',
    { id: 'config-plates' },
    el('h2', {}, 'Well plates'),
    el(
      'ul',
      { id: 'plate-list' },
      ...selectable.map((entry) =>
        el('li', {}, `${childValue(entry.wellplate, RECORD_KEYS.plate.name, '')} (max grid scan ${childValue(entry.features, RECORD_KEYS.plateFeatures.maxGridscan, 0)})`),
      ),
    ),
  );
}

export function configurationScreen(channel: Channel): HTMLElement {
  const screen = el('main', { id: 'configuration' }, el('h1', {}, 'Device configuration'));
  void (async () => {
    for (const section of [descriptionSection, capabilitiesSection, mediaSection, platesSection]) {
      try {
        screen.append(await section(channel));
      } catch (error) {
        console.error(`configuration: ${(error as Error).message}`);
      }
    }
    screen.setAttribute('data-loaded', 'true');
  })();
  return screen;
}
