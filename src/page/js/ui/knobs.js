// Knobs: drag up or down (160 px cover the range), double-click for the default,
// wheel and arrow keys in small steps. The label shows the value while dragging.

import { KNOBS } from '../model/tables.js';
import { knobAngle, knobDragValue, knobNudge, readout } from '../model/rules.js';
import { byId, el, px, trackDrag } from './dom.js';

const SVG = 'http://www.w3.org/2000/svg';

// Engraved scale around a knob: a tick per tenth of the turn, longer at the ends.
function drawScale(svg, k) {
  const r = k.size / 2;
  const big = k.size > 40;
  const ticks = big ? 11 : 7;
  for (let t = 0; t < ticks; t++) {
    const a = (-135 + 270 * t / (ticks - 1)) * Math.PI / 180;
    const long = t === 0 || t === ticks - 1 || (big && t === (ticks - 1) / 2);
    const r0 = r + 3;
    const r1 = r + (long ? (big ? 9 : 7) : (big ? 6.5 : 5));
    const line = document.createElementNS(SVG, 'line');
    line.setAttribute('x1', (k.x + r0 * Math.sin(a)).toFixed(2));
    line.setAttribute('y1', (k.y - r0 * Math.cos(a)).toFixed(2));
    line.setAttribute('x2', (k.x + r1 * Math.sin(a)).toFixed(2));
    line.setAttribute('y2', (k.y - r1 * Math.cos(a)).toFixed(2));
    line.setAttribute('stroke', '#f1e2c4');
    line.setAttribute('stroke-opacity', long ? '0.85' : '0.55');
    line.setAttribute('stroke-width', long ? '1.6' : '1.1');
    line.setAttribute('stroke-linecap', 'round');
    svg.append(line);
  }
}

function makeKnob(app, k, host, scales) {
  const rot = el('div', { class: 'knob-rot' }, el('div', { class: 'knob-skirt' }), el('div', { class: 'knob-cap' }),
    el('div', { class: 'knob-mark' }));
  const knob = el('div', {
    class: 'knob knob-' + (k.look || 'black'),
    role: 'slider',
    tabindex: '0',
    'aria-label': k.label,
    'aria-valuemin': String(k.min),
    'aria-valuemax': String(k.max),
    'data-knob': k.key,
  }, rot, el('div', { class: 'knob-gloss' }));
  const label = el('div', { class: 'knob-label' + (k.size < 40 ? ' small' : ''), text: k.label });
  if (k.hidden) {
    knob.hidden = true;
    label.hidden = true;
  } else {
    Object.assign(knob.style, { left: px(k.x - k.size / 2), top: px(k.y - k.size / 2), width: px(k.size), height: px(k.size) });
    Object.assign(label.style, { left: px(k.x - 70), top: px(k.ly) });
    drawScale(scales, k);
  }
  host.append(knob, label);

  let press = null;
  const drag = trackDrag(knob, (e) => {
    app.setValue(k.key, knobDragValue(k, press.value, press.y, e.clientY));
  }, () => {
    press = null;
    label.classList.remove('reading');
    draw();
  });
  knob.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    knob.focus({ preventScroll: true });
    press = { y: e.clientY, value: app.state[k.key] };
    label.classList.add('reading');
    drag.start(e);
    draw();
  });
  knob.addEventListener('dblclick', () => app.setValue(k.key, k.def));
  knob.addEventListener('wheel', (e) => {
    if (e.deltaY === 0) return;
    e.preventDefault();
    app.setValue(k.key, knobNudge(k, app.state[k.key], e.deltaY < 0 ? 1 : -1));
  }, { passive: false });
  knob.addEventListener('keydown', (e) => {
    const v = app.state[k.key];
    const next = {
      ArrowUp: () => knobNudge(k, v, 1), ArrowRight: () => knobNudge(k, v, 1),
      ArrowDown: () => knobNudge(k, v, -1), ArrowLeft: () => knobNudge(k, v, -1),
      PageUp: () => knobNudge(k, v, 5), PageDown: () => knobNudge(k, v, -5),
      Home: () => k.min, End: () => k.max,
    }[e.key];
    if (!next) return;
    e.preventDefault();
    app.setValue(k.key, next());
  });

  function draw() {
    const v = app.state[k.key];
    const text = readout(k, v);
    rot.style.transform = 'rotate(' + knobAngle(k, v).toFixed(1) + 'deg)';
    knob.setAttribute('aria-valuenow', String(v));
    knob.setAttribute('aria-valuetext', text);
    knob.title = k.label + ': ' + text;
    label.textContent = press ? text : k.label;
  }
  draw();
  return { draw, el: knob, set: (x) => app.setValue(k.key, x) };
}

export function initKnobs(app) {
  const host = byId('knobs');
  const scales = byId('knobScales');
  const knobs = {};
  for (const k of KNOBS) knobs[k.key] = makeKnob(app, k, host, scales);
  app.knobs = knobs;
  app.on('value', (key) => knobs[key]?.draw());
}
