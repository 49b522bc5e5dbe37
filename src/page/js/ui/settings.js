// Page 2, the settings: MIDI routing, the sixteen channel switches, the sample
// folder, release and tuning, the rotor speeds and the information box.

import { KNOB, SLIDERS, VERSION } from '../model/tables.js';
import { noteName, releaseText, rpmText, readout } from '../model/rules.js';
import { byId, el } from './dom.js';

const SPLIT_LOW = 37;
const SPLIT_HIGH = 73;

function fillOptions(select, items) {
  select.textContent = '';
  select.append(...items.map(([value, text]) => el('option', { value: String(value), text })));
}

// A select shows the state's value even when the engine sent one outside its list.
function showValue(select, value, text) {
  const v = String(value);
  if (![...select.options].some((o) => o.value === v)) {
    select.querySelector('option[data-extra]')?.remove();
    select.append(el('option', { value: v, text, 'data-extra': '1' }));
  }
  select.value = v;
}

function initRouting(app) {
  const s = app.state;
  const inSel = byId('inSel');
  const modeSel = byId('modeSel');
  const upperSel = byId('upperSel');
  const upperLabel = byId('upperLabel');
  const splitSel = byId('splitSel');
  const lowerSel = byId('lowerSel');
  const daw = byId('dawCC');
  const channels = Array.from({ length: 16 }, (_, k) => [k + 1, String(k + 1)]);
  fillOptions(upperSel, [[0, 'Omni'], ...channels]);
  fillOptions(lowerSel, channels);

  // In the plug-in MIDI comes from the host only: "All" is the one input there is.
  if (s.inSel !== 'all') {
    s.inSel = 'all';
    app.writeStore();
  }
  inSel.addEventListener('change', () => app.setSetting('inSel', inSel.value));

  modeSel.addEventListener('change', () => app.setMode(modeSel.value));
  upperSel.addEventListener('change', () => {
    app.setSetting('upperCh', Number(upperSel.value));
    app.emit('mode');
  });
  lowerSel.addEventListener('change', () => {
    app.setSetting('lowerCh', Number(lowerSel.value));
    app.emit('mode');
  });
  splitSel.addEventListener('change', () => {
    app.setSetting('split', Number(splitSel.value));
    app.allNotesOff();
    app.emit('mode');
  });
  daw.addEventListener('change', () => {
    app.setSetting('dawCC', daw.checked);
    app.status(daw.checked ? 'DAW control map ON.' : 'DAW control map OFF.');
  });

  return function draw() {
    const channelsMode = s.mode === 'channels';
    inSel.value = 'all';
    modeSel.value = channelsMode ? 'channels' : 'split';
    upperLabel.textContent = channelsMode ? 'Upper' : 'Channel';
    byId('splitField').hidden = channelsMode;
    byId('lowerField').hidden = !channelsMode;
    const names = [];
    for (let n = SPLIT_LOW; n <= SPLIT_HIGH; n++) names.push([n, noteName(n, s.conv)]);
    fillOptions(splitSel, names);
    showValue(splitSel, s.split, noteName(s.split, s.conv));
    showValue(upperSel, s.upperCh, String(s.upperCh));
    showValue(lowerSel, s.lowerCh, String(s.lowerCh));
    daw.checked = s.dawCC;
  };
}

function initChannels(app) {
  const grid = byId('chGrid');
  const summary = byId('chSummary');
  const buttons = Array.from({ length: 16 }, (_, k) => {
    const word = el('span', { class: 'ch-word' });
    const btn = el('button', { class: 'ch-btn', type: 'button', 'data-ch': String(k + 1) },
      el('span', { class: 'ch-tag', text: 'CH' }), el('span', { class: 'ch-num', text: String(k + 1) }), word);
    btn.addEventListener('click', () => {
      const next = app.state.chOn.slice();
      next[k] = next[k] ? 0 : 1;
      app.setChannels(next);
    });
    grid.append(btn);
    return { btn, word };
  });
  byId('chAllOn').addEventListener('click', () => app.setChannels(new Array(16).fill(1)));
  byId('chAllOff').addEventListener('click', () => app.setChannels(new Array(16).fill(0)));

  return function draw() {
    const on = app.state.chOn;
    buttons.forEach(({ btn, word }, k) => {
      btn.classList.toggle('on', !!on[k]);
      btn.setAttribute('aria-pressed', String(!!on[k]));
      btn.setAttribute('aria-label', 'MIDI channel ' + (k + 1) + (on[k] ? ' on' : ' off'));
      word.textContent = on[k] ? 'ON' : 'OFF';
    });
    const count = on.filter((c) => c).length;
    summary.textContent = count === 16 ? 'all 16 on' : count + ' / 16 on';
    summary.classList.toggle('warn', count < 16);
  };
}

// The settings sliders: release, tuning (through the hidden tuning knob) and the rotor speeds.
const SLIDER_ROWS = [
  { key: 'release', input: 'rel', out: 'relRead', spec: SLIDERS.release, text: releaseText },
  { key: 'tune', input: 'tuneSlider', out: 'tuneRead', spec: KNOB.tune, text: (v) => readout(KNOB.tune, v) },
  { key: 'lesSlow', input: 'lesSlow', out: 'lesSlowRead', spec: SLIDERS.lesSlow, text: rpmText },
  { key: 'lesFast', input: 'lesFast', out: 'lesFastRead', spec: SLIDERS.lesFast, text: rpmText },
];

function initSliders(app) {
  const rows = {};
  for (const r of SLIDER_ROWS) {
    const input = byId(r.input);
    const out = byId(r.out);
    input.min = String(r.spec.min);
    input.max = String(r.spec.max);
    input.step = String(r.spec.step);
    input.addEventListener('input', () => {
      if (r.key === 'tune') app.knobs.tune.set(Number(input.value));
      else app.setValue(r.key, Number(input.value));
    });
    const draw = () => {
      const v = app.state[r.key];
      const text = r.text(v);
      input.value = String(v);
      input.setAttribute('aria-valuetext', text);
      input.style.setProperty('--fill', ((v - r.spec.min) / (r.spec.max - r.spec.min) * 100).toFixed(2) + '%');
      out.textContent = text;
    };
    draw();
    rows[r.key] = draw;
  }
  byId('tune440').addEventListener('click', () => app.knobs.tune.set(KNOB.tune.def));
  byId('rotorDefault').addEventListener('click', () => app.setValues({
    lesSlow: SLIDERS.lesSlow.def, lesFast: SLIDERS.lesFast.def,
  }));
  app.on('value', (key) => rows[key]?.());
}

export function initSettings(app) {
  const drawRouting = initRouting(app);
  const drawChannels = initChannels(app);
  initSliders(app);

  byId('folderBtn').addEventListener('click', () => app.chooseFolder());
  byId('defaultFolderBtn').addEventListener('click', () => app.defaultFolder());
  byId('clearMapBtn').addEventListener('click', () => app.clearMappings());
  byId('infoVersion').textContent = VERSION;

  drawRouting();
  drawChannels();
  app.on('cfg', () => {
    drawRouting();
    drawChannels();
  });
  app.on('mode', drawRouting);
  app.on('setting', drawRouting);
  app.on('channels', drawChannels);
}
