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

  const app = {
    state,
    ccMap,
    presets,
    storage,
    applying: false,
    learn: null, // drawbar slot armed for MIDI learn, or null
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
      const spec = KNOB[key] || SLIDERS[key];
      const v = spec ? stepValue(spec, x) : null;
      if (v === null) return;
      if (state[key] === v) {
        app.emit('value', key);
        return;
      }
      state[key] = v;
      app.emit('value', key);
      if (key === 'octave') app.allNotesOff();
      app.save();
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
    // Right-click on a drawbar: MIDI learn, installed by the learn code.
    onDrawbarContext() {},
    // Engine MIDI forwarded while learning, installed by the learn code.
    midiIn() {},
    chooseFolder() {},
    defaultFolder() {},
  };
  return app;
}
