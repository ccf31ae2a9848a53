// The visualization of a stored acquisition: its offline reconstruction through
// "offline_reconstruction" (whether frames are pending, start, progress, cancel, and the error of
// a job that ended without success).

import { call, Channel, follow } from '../channel';
import { button, el } from '../dom';

export function offlineReconstructionPanel(channel: Channel): HTMLElement {
  const offline = channel.objects.offline_reconstruction;
  const status = el('span', { id: 'offline-status' });
  const bar = el('progress', { id: 'offline-progress', max: '100', value: '0' });
  const error = el('div', { id: 'offline-error', role: 'alert' });
  const panel = el('section', { id: 'offline-reconstruction', 'data-state': 'idle' });
  const setState = (state: 'idle' | 'pending' | 'running' | 'done', text: string) => {
    panel.setAttribute('data-state', state);
    status.textContent = text;
    start.disabled = state !== 'pending';
    cancel.disabled = state !== 'running';
  };
  const refresh = async () => {
    if (await call<boolean>(offline, 'isReconstructing')) {
      setState('running', 'Reconstructing');
    } else if (await call<boolean>(offline, 'hasUnreconstructedFrames')) {
      setState('pending', 'Some frames are not reconstructed');
    } else {
      setState('done', 'Every frame is reconstructed');
    }
  };
  const start = button('offline-reconstruct', 'Reconstruct', () => {
    error.textContent = '';
    bar.value = 0;
    void call<boolean>(offline, 'reconstruct').then((accepted) => {
      if (!accepted) {
        error.textContent = 'Internal error: the reconstruction could not be started.';
      }
    });
  });
  const cancel = button('offline-cancel', 'Cancel', () => void call<boolean>(offline, 'cancel'));
  panel.append(el('h2', {}, 'Offline reconstruction'), status, bar, start, cancel, error);
  setState('idle', '');
  if (!offline) {
    status.textContent = 'Offline reconstruction is not available';
    start.disabled = true;
    return panel;
  }
  follow(panel, offline, 'started', () => setState('running', 'Reconstructing'));
  follow(panel, offline, 'progress', (percent: number) => (bar.value = percent));
  follow(panel, offline, 'error', (message: string) => (error.textContent = message));
  follow(panel, offline, 'finished', () => void refresh());
  void refresh();
  return panel;
}

export function visualizationScreen(channel: Channel): HTMLElement {
  return el(
    'main',
    { id: 'acquisition-visualization', 'data-route': '/zv/acquisition/visualization' },
    el('h1', {}, 'Visualize Acquisition'),
    offlineReconstructionPanel(channel),
  );
}
