// The link to the plug-in: every page change goes to the engine as a "ui" message,
// every "engine" message is applied to the page without being echoed back.

import { cfgFromState, changedParams, libStatusText, paramsFromState, progressText, readCfg, readParams } from '../model/exchange.js';

const RETRY_MS = 50;
const LEARN_POLL_MS = 100;

export function startBridge(app, win = window) {
  let backend = null;
  let lastP = null;
  let lastCfg = '';
  let lastLearn = false;
  let lastSize = -1;

  function send(msg) {
    try {
      if (backend) backend.emitEvent('ui', msg);
    } catch { /* the message is dropped */ }
  }

  function pushChanges() {
    if (app.applying) return;
    const params = paramsFromState(app.state);
    const changed = changedParams(lastP, params);
    lastP = params;
    if (changed) send({ t: 'params', v: changed });
    const cfg = cfgFromState(app.state, app.presets, app.ccMap);
    if (cfg !== lastCfg) {
      lastCfg = cfg;
      send({ t: 'cfg', json: cfg });
    }
  }

  function applyParams(v) {
    app.applying = true;
    try {
      for (const u of readParams(v)) {
        if (u.kind === 'level') app.setLevel(u.slot, u.value);
        else if (u.kind === 'knob' || u.kind === 'slider') app.setValue(u.key, u.value);
        else if (u.kind === 'switch') app.setSwitch(u.key, u.value);
        else if (u.kind === 'rotary' && u.value !== app.state.rotary) app.setRotary(u.value);
      }
    } catch (err) {
      console.error('applying engine values', err);
    } finally {
      app.applying = false;
      lastP = paramsFromState(app.state);
    }
  }

  function applyCfg(text) {
    const patch = readCfg(text);
    if (!patch) return;
    app.applying = true;
    try {
      const s = app.state;
      for (const key of ['mode', 'split', 'upperCh', 'lowerCh', 'dawCC', 'chOn', 'sysMap']) {
        if (key in patch) s[key] = patch[key];
      }
      if (patch.presets) app.presets = patch.presets;
      if (patch.ccMap) app.ccMap = patch.ccMap;
      app.emit('cfg');
      app.writeStore();
    } catch (err) {
      console.error('applying engine configuration', err);
    } finally {
      app.applying = false;
      lastCfg = cfgFromState(app.state, app.presets, app.ccMap);
    }
  }

  function showLib(lib) {
    if (!lib || typeof lib !== 'object') return;
    app.emit('lib', lib);
    app.status(libStatusText(lib));
  }

  function text(x) {
    return typeof x === 'string' ? x : typeof x === 'number' ? String(x) : '';
  }

  function onEngine(m) {
    if (!m || typeof m !== 'object' || typeof m.t !== 'string') return;
    switch (m.t) {
      case 'init':
        applyParams(m.params ?? {});
        if (typeof m.cfg === 'string' && m.cfg !== '') {
          applyCfg(m.cfg);
        } else {
          lastCfg = '';
          pushChanges();
        }
        showLib(m.lib);
        if (m.standalone === true) app.emit('standalone', () => send({ t: 'audioSettings' }));
        break;
      case 'p': applyParams(m.v); break;
      case 'lib': showLib(m.lib); break;
      case 'progress': app.status(progressText(m.done, m.total)); break;
      case 'status': app.status(text(m.msg)); break;
      case 'notes': app.showNotes(m.on); break;
      case 'midi': app.emit('midi'); break;
      case 'midiIn':
        if (Number.isInteger(app.learn)) app.midiIn(m.b, 'host');
        break;
      default: break;
    }
  }

  // 1. preset recalls are reported to the engine (for its MIDI output)
  win.onPresetRecall = (i) => {
    if (!app.applying) send({ t: 'preset', i });
  };
  app.onPresetRecall = (i) => win.onPresetRecall(i);
  // 2. the page has no sound of its own to silence
  // 3. the plug-in window sizes the page: always fit, no zoom box
  app.setZoom('fit', false);
  document.getElementById('zoomBox').hidden = true;
  // 4. remember what the engine has, push every saved change
  lastP = paramsFromState(app.state);
  lastCfg = '';
  const save = app.save;
  app.save = () => {
    save();
    pushChanges();
  };
  // 5. notes and panic go to the engine; keys light from its "notes"
  app.noteOn = (n) => send({ t: 'note', n, on: true });
  app.noteOff = (n) => send({ t: 'note', n, on: false });
  app.allNotesOff = () => send({ t: 'panic' });
  // 6. learn state, looked at every 100 ms
  setInterval(() => {
    const armed = Number.isInteger(app.learn);
    if (armed === lastLearn) return;
    lastLearn = armed;
    send({ t: 'learn', on: armed });
  }, LEARN_POLL_MS);
  // 7. the sample folder is chosen by the plug-in
  app.chooseFolder = () => send({ t: 'chooseFolder' });
  app.defaultFolder = () => send({ t: 'defaultFolder' });
  app.emit('plugin');
  // 8. MIDI comes from the host
  app.emit('midiStatus', 'MIDI: from host');

  // 9. wait for the bridge object, then announce the page
  const content = document.getElementById('content');
  function sendSize() {
    const h = Math.round(content.offsetHeight);
    if (h === lastSize) return;
    lastSize = h;
    send({ t: 'size', h });
  }
  function connect() {
    const b = win.__JUCE__ && win.__JUCE__.backend;
    if (!b || typeof b.emitEvent !== 'function' || typeof b.addEventListener !== 'function') {
      setTimeout(connect, RETRY_MS);
      return;
    }
    backend = b;
    b.addEventListener('engine', (m) => {
      try {
        onEngine(m);
      } catch (err) {
        console.error('engine message', err);
      }
    });
    send({ t: 'ready' });
    sendSize();
    if (typeof ResizeObserver === 'function') new ResizeObserver(sendSize).observe(content);
  }
  connect();

  return { send, pushChanges, applyParams, applyCfg, onEngine, showLib };
}
