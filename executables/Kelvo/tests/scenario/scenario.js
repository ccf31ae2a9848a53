// The front end of the scripted runs, loaded in developer mode from a server on 127.0.0.1: Qt's
// web-channel client on the address and token the application injects, then the steps of
// window.scenario.mode, each told as a page warning "SCENARIO <step>" (the application logs the
// page's warnings). A close button in the top right corner closes the window as the title bar's
// does.
//   "acquire": ready, homePageReady; white light on and off; the stored set-up
//     window.scenario.setup, its plate and areas through the define-focus workflow, a focus at
//     each point ("focus <n> of <total> <outcome>"), first brought to the height
//     window.scenario.focusZ (micrometres) when the configuration gives one; the acquisition started; "image cycle <n>
//     <type>" for each image stored, then where the stage stands ("stage at <x> <y> <z>", metres);
//     the microscope's error that failed the run or its calibration ("error <problem>"); and the
//     run's end ("acquisition ended").
//   "recover": ready, homePageReady; a file the application asks to load is loaded and the
//     outcome told ("recovery requested <path>", "file loaded <true|false> <path> last cycle
//     <n>").
'use strict';

(function () {
  const say = (text) => console.warn('SCENARIO ' + text);
  const fail = (error) => console.error('SCENARIO FAILED ' + (error && error.stack ? error.stack : String(error)));

  /** Calls a slot and resolves with its answer. */
  const call = (object, slot, ...args) => new Promise((resolve) => object[slot](...args, resolve));
  /** Resolves with the arguments of the next emission of the signal (followed from now on). */
  const next = (object, signal) =>
    new Promise((resolve) => {
      const handler = (...args) => {
        object[signal].disconnect(handler);
        resolve(args);
      };
      object[signal].connect(handler);
    });
  /** The child of a property record at the path of names. */
  const child = (record, ...names) =>
    names.reduce((group, name) => {
      const found = group && Array.isArray(group.value) ? group.value.find((c) => c.name === name) : undefined;
      if (!found) throw new Error('no ' + names.join('/') + ' in the record');
      return found;
    }, record);

  async function whenReady(acquisition) {
    const changed = next(acquisition, 'readyStatusChanged');
    if (!(await call(acquisition, 'isReady'))) await changed;
  }

  async function whenMovable(movement) {
    const allowed = next(movement, 'movementAllowed');
    if (!(await call(movement, 'canDoTranslation'))) await allowed;
  }

  async function whiteLight(o) {
    const lit = next(o.acquisition_whitelight_state, 'entered');
    await call(o.acquisition, 'startWhitelight');
    if (!(await call(o.acquisition_whitelight_state, 'isActive'))) await lit;
    say('white light on');
    // Returns once the machine is idle again.
    await call(o.acquisition, 'stopWhitelight');
    if (!(await call(o.acquisition_idle_state, 'isActive'))) throw new Error('the white light did not stop');
    say('white light off');
  }

  async function defineFocus(o, setup) {
    const focus = o.define_focus_helper;
    const movement = o.movement_control;
    await call(focus, 'unloadWellplate');
    await call(focus, 'wellplateLoaded', child(setup, 'acquisition_settings', 'wellplate', 'uuid').value);
    await whenMovable(movement);
    let arrived = next(movement, 'movementStopped');
    await call(focus, 'setParametrizedAreas', child(setup, 'acquisition_settings', 'parametrized_areas'));
    const total = await call(focus, 'totalLocationsToDo');
    if (total < 1) throw new Error('no focus point');
    for (let point = 1; !(await call(focus, 'done')); point += 1) {
      if (point > total) throw new Error('more focus points than ' + total);
      await arrived;
      await whenMovable(movement);
      if (typeof window.scenario.focusZ === 'number') {
        // As a user brings the cells into focus by eye before setting the focus.
        const moved = next(movement, 'movementStopped');
        if (!(await call(focus, 'moveZFocus', window.scenario.focusZ))) throw new Error('the focus cannot move');
        await moved;
        await whenMovable(movement);
      }
      arrived = next(movement, 'movementStopped');
      const defined = next(focus, 'focusDefined');
      await call(focus, 'setFocus');
      // A point the autofocus found no spot at keeps the height set there, as for the user.
      const [success, text, , code] = await defined;
      if (!success && code !== 'SpotNotDetected') throw new Error('focus point ' + point + ': ' + code + ' ' + text);
      say('focus ' + point + ' of ' + total + ' ' + code);
    }
  }

  async function acquire(o) {
    await whenReady(o.acquisition);
    await whiteLight(o);
    const names = (await call(o.backend_data_storehouse, 'listAcquisitionSetupMetadatas')).map((s) => s.setupName);
    if (!names.includes(window.scenario.setup)) throw new Error('no set-up ' + window.scenario.setup + ' in ' + names);
    const setup = await call(o.backend_data_storehouse, 'loadAcquisitionSetupMetadata', window.scenario.setup);
    await defineFocus(o, setup);
    o.acquisition_acquiring_state.newAvailableImage.connect(async (cycle, location, gridscanIndex, type) => {
      say('image cycle ' + cycle + ' ' + type);
      const at = await call(o.movement_control, 'position');
      say('stage at ' + ['width', 'height', 'depth'].map((axis) => child(at, axis).value).join(' '));
    });
    o.acquisition_acquiring_state.errorReported.connect((problem) => say('error ' + problem));
    o.acquisition_acquiring_state.exited.connect(() => say('acquisition ended'));
    // As the page does: the native side completes the set-up (the spots, the plate, the grids) first.
    const [completed, filled] = await call(o.acquisition, 'completeSetup', setup);
    if (!completed) throw new Error("the set-up wasn't completed: " + filled);
    const [started, text] = await call(o.acquisition, 'startAcquiring', filled);
    if (!started) throw new Error("the acquisition didn't start: " + text);
    say('acquisition started');
  }

  function followLoadRequests(o) {
    o.storage.fileLoadingRequested.connect((path) => {
      say('recovery requested ' + path);
      void call(o.storage, 'loadFile', path);
    });
    o.storage.fileLoaded.connect(async (success) => {
      const path = await call(o.storage, 'filePath');
      const cycle = await call(o.storage, 'lastAcquisitionCycle');
      say('file loaded ' + success + ' ' + path + ' last cycle ' + cycle);
    });
  }

  async function run(o) {
    document.getElementById('window-close').addEventListener('click', () => void call(o.page, 'close'));
    if (window.scenario.mode === 'recover') followLoadRequests(o);
    await call(o.system, 'ready');
    say('ready');
    await call(o.system, 'homePageReady');
    say('home page ready');
    if (window.scenario.mode === 'acquire') await acquire(o);
  }

  const url = new URL(window.zv_channel_url);
  url.searchParams.set('token', window.zv_channel_token);
  const socket = new WebSocket(url.toString());
  socket.addEventListener('error', () => fail('the web channel cannot be reached'));
  socket.addEventListener('open', () => {
    new QWebChannel(socket, (channel) => run(channel.objects).catch(fail));
  });
})();
