// The page model in use: state, presets and controller map, storage, and the
// page-wide operations every control ends with. Controls listen to its events
// to redraw; the bridge wraps save() to push changes to the engine.

import { loadRecord, recordText } from '../model/store.js';
import { KNOB, SLIDERS, STORE_KEY } from '../model/tables.js';
import { clamp, stepValue } from '../model/rules.js';
import { presetFromLevels, presetLevels } from '../model/presets.js';

function readStore(storage, key) {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function createApp(storage) {
  const { state, ccMap, presets } = loadRecord(readStore(storage, STORE_KEY));
  const listeners = new Map();

  // Stores a stepped and clamped value and runs its effect; true when it changed.
  function store(key, x) {
    const spec = KNOB[key] || SLIDERS[key];
    const v = spec ? stepValue(spec, x) : null;
    if (v === null) return false;
    if (state[key] === v) {
      app.emit('value', key);
      return false;
    }
    state[key] = v;
    app.emit('value', key);
    if (key === 'octave') app.allNotesOff();
    return true;
  }

  const app = {
    state,
    ccMap,
    presets,
    storage,
    applying: false,
    learn: null, // drawbar slot armed for MIDI learn, or null
    learnSys: null, // the first SysEx message captured while learning
    page: 1,

    on(type, fn) {
      if (!listeners.has(type)) listeners.set(type, []);
      listeners.get(type).push(fn);
    },
    emit(type, ...args) {
      for (const fn of listeners.get(type) || []) fn(...args);
    },

    writeStore() {
      try {
        storage?.setItem(STORE_KEY, recordText(app.state, app.ccMap, app.presets));
      } catch { /* storage full or refused: the page keeps working */ }
    },
    save() {
      app.writeStore();
    },

    status(text) {
      app.emit('status', String(text));
    },

    setLevel(i, l) {
      const level = clamp(Math.round(l), 0, 8);
      if (!Number.isInteger(i) || i < 0 || i >= state.levels.length || state.levels[i] === level) return;
      state.levels[i] = level;
      app.emit('level', i);
      app.save();
      app.emit('presets');
    },
    // All drawbars at once (a preset recall): one save for the lot.
    setLevels(levels) {
      let changed = false;
      levels.forEach((l, i) => {
        const level = clamp(Math.round(l), 0, 8);
        if (state.levels[i] !== level) {
          state.levels[i] = level;
          changed = true;
          app.emit('level', i);
        }
      });
      if (!changed) return;
      app.save();
      app.emit('presets');
    },

    // A knob or settings value: stepped and clamped, then its effect and save().
    setValue(key, x) {
      if (store(key, x)) app.save();
    },
    // Several values at once (the rotor's default speeds): one save for the lot.
    setValues(values) {
      let changed = false;
      for (const [key, x] of Object.entries(values)) changed = store(key, x) || changed;
      if (changed) app.save();
    },
    // A routing setting of the settings page (channel, split, DAW map, input).
    setSetting(key, value) {
      if (state[key] === value) return;
      state[key] = value;
      app.save();
      app.emit('setting', key);
    },
    // The sixteen channel switches; switching any channel off silences the notes first.
    setChannels(chOn) {
      const next = chOn.map((c) => (c ? 1 : 0));
      if (next.join() === state.chOn.join()) return;
      if (next.some((c, k) => !c && state.chOn[k])) app.allNotesOff();
      state.chOn = next;
      app.save();
      app.emit('channels');
    },
    setSwitch(key, on) {
      if (state[key] === !!on) return;
      state[key] = !!on;
      app.emit('switch', key);
      app.save();
    },
    setRotary(name) {
      if (state.rotary === name) return;
      state.rotary = name;
      app.emit('rotary');
      app.save();
    },
    setMode(mode) {
      state.mode = mode === 'channels' ? 'channels' : 'split';
      app.emit('mode');
      app.save();
      app.allNotesOff();
    },

    recallPreset(k, how) {
      const levels = presetLevels(app.presets[k]);
      if (!levels) return;
      app.setLevels(levels);
      app.onPresetRecall(k);
      if (how === 'numpad') app.status('P' + (k + 1) + ' recalled (numpad).');
    },
    storePreset(k) {
      app.presets[k] = presetFromLevels(state.levels);
      app.save();
      app.status('P' + (k + 1) + ' stored.');
      app.emit('presets');
      app.emit('stored', k);
    },

    // Replaced by the bridge: in the plug-in the engine plays.
    noteOn() {},
    noteOff() {},
    allNotesOff() {},
    onPresetRecall() {},
    // Right-click on a drawbar, MIDI forwarded while learning, "Clear MIDI mappings":
    // installed by the learn code.
    onDrawbarContext() {},
    midiIn() {},
    clearMappings() {},
    chooseFolder() {},
    defaultFolder() {},
  };
  return app;
}
