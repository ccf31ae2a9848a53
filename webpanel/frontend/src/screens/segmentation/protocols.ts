// The protocol choice of an analysis, with the installation of a protocol module.

import { call, Channel, follow } from '../../channel';
import { button, el } from '../../dom';
import { navigate } from '../../router';
import { ensureProjections } from '../dataOps';
import { analysis, answerOf, api, failureIn, LIMIT_MS, message } from './shared';

/** "2027-01-03T17:35:53.123" -> "2027-01-03 17:35": the install time as the user reads it. */
export function installDateText(iso: string): string {
  const match = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/.exec(iso ?? '');
  return match ? `${match[1]} ${match[2]}` : iso;
}

export function chooseProtocolScreen(channel: Channel): HTMLElement {
  const analytics = api(channel);
  const list = el('ul', { id: 'protocol-list' });
  const status = message('protocol-message');
  const screen = el('main', { id: 'choose-protocol' }, el('h1', {}, 'Choose a protocol'), list, status);

  const choose = async (number: number) => {
    status.textContent = 'Loading the protocol…';
    const [selected, text, metadata] = await answerOf(analytics, 'protocolLoadingFinished', LIMIT_MS.protocolLoading, () =>
      call(analytics, 'selectProtocol', number, analysis.parentResultId),
    );
    if (!selected) {
      status.textContent = text || 'The protocol could not be loaded';
      return;
    }
    const file = await call(channel.objects.storage, 'filePath');
    if (file.toLowerCase().endsWith('.xvol') && !(await ensureProjections(channel, status))) {
      return;
    }
    status.textContent = 'Preparing the segmentation…';
    const [prepared, why] = await answerOf(analytics, 'segmentationPreparationFinished', LIMIT_MS.preparation, () =>
      call(analytics, 'prepareSegmentation'),
    );
    if (!prepared) {
      // The user stays here with the reason: another protocol, or another file, may do.
      status.textContent = why ? `The segmentation could not be prepared: ${why}` : 'The segmentation could not be prepared.';
      screen.setAttribute('data-refused', 'true');
      return;
    }
    analysis.protocolNumber = number;
    const fluo = (metadata as Record<string, unknown>)?.protocol_type === 'Fluo';
    navigate(fluo ? '/zv/segmentation/new_setup_fluo' : '/zv/segmentation/new_setup');
  };

  const refresh = async () => {
    const protocols = await call(analytics, 'listInstalledProtocols');
    list.replaceChildren(
      ...protocols.map((protocol, number) =>
        el(
          'li',
          { 'data-protocol': String(number) },
          button(`protocol-${number}`, `${protocol.name} ${protocol.version}`, () => {
            void choose(number).catch(failureIn(status));
          }),
          el('span', { class: 'install-date' }, `installed ${installDateText(protocol.installDate)}`),
          button(`uninstall-${number}`, 'Uninstall', () => {
            void call(analytics, 'uninstallProtocol', number).then(() => refresh());
          }),
        ),
      ),
    );
    screen.setAttribute('data-protocols', String(protocols.length));
  };
  const install = button('install-module', 'Install Application Modules', () => {
    void call(analytics, 'openApplicationModuleFile', 'Install application module', '', 'Modules (*.zip)');
  });
  screen.append(install);
  follow(screen, analytics, 'applicationModuleLoaded', (success: boolean, text: string) => {
    status.textContent = success ? 'Application module installed' : text;
    void refresh();
  });

  void (async () => {
    if (!(await call(analytics, 'compatibleUtf8Settings'))) {
      status.textContent = 'The system code pages do not suit the segmentation tools.';
      if (window.confirm('Open the region settings to change them?')) {
        void call(analytics, 'openUtf8WindowsDialog');
      }
      return;
    }
    await refresh();
  })();
  return screen;
}
