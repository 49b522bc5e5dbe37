// The 22 drawbars: drag with the left button (the cap follows the pointer),
// Arrow Down pulls one step out, Arrow Up pushes one in; right-click is MIDI learn.

import { DB, PART_NAMES } from '../model/tables.js';
import { drawbarLevelAt } from '../model/rules.js';
import { byId, el, px, trackDrag } from './dom.js';

const STEP = 22;

function accessibleName(d) {
  return d.part === 'plen' ? 'Percussion length' : PART_NAMES[d.part] + ' ' + d.label + "'";
}

export function drawbarTip(app, i) {
  if (app.state.sysMap.some((m) => m.i === i)) return 'SysEx assigned · right-click: clear mapping';
  const cc = Object.keys(app.ccMap).find((k) => app.ccMap[k] === i);
  if (cc !== undefined) return 'MIDI CC ' + cc + ' assigned · right-click: clear mapping';
  return 'Right-click: learn MIDI knob';
}

export function initDrawbars(app) {
  const labels = byId('footages');
  const host = byId('drawbars');
  const bars = DB.map((d, i) => {
    labels.append(el('div', {
      class: 'footage' + (d.part === 'plen' ? ' small' : ''),
      style: { left: px(d.x - 20) },
      text: d.label,
    }));
    const numbers = el('div', { class: 'shaft-numbers' });
    for (let n = 8; n >= 1; n--) numbers.append(el('span', { text: String(n) }));
    const shaft = el('div', { class: 'shaft' }, numbers);
    const cap = el('div', { class: 'cap' });
    const bar = el('div', {
      class: 'drawbar db-' + d.cap,
      role: 'slider',
      tabindex: '0',
      'aria-orientation': 'vertical',
      'aria-valuemin': '0',
      'aria-valuemax': '8',
      'aria-label': accessibleName(d),
      'data-slot': String(i),
      style: { left: px(d.x - 16) },
    }, shaft, cap);
    host.append(bar);

    const drag = trackDrag(bar, (e) => follow(e), () => {});
    function follow(e) {
      const top = bar.getBoundingClientRect().top;
      app.setLevel(i, drawbarLevelAt(e.clientY, top, app.scale()));
    }
    bar.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      bar.focus({ preventScroll: true });
      drag.start(e);
      follow(e);
    });
    bar.addEventListener('keydown', (e) => {
      const by = { ArrowDown: 1, ArrowUp: -1 }[e.key];
      const to = { Home: 0, End: 8 }[e.key];
      if (by === undefined && to === undefined) return;
      e.preventDefault();
      app.setLevel(i, to ?? app.state.levels[i] + by);
    });
    bar.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      app.onDrawbarContext(i);
    });
    return { bar, shaft, cap };
  });

  function draw(i) {
    const l = app.state.levels[i];
    const b = bars[i];
    b.shaft.style.height = px(l * STEP);
    b.cap.style.top = px(l * STEP);
    b.bar.setAttribute('aria-valuenow', String(l));
    b.bar.setAttribute('aria-valuetext', String(l));
  }
  function tips() {
    bars.forEach((b, i) => {
      b.bar.title = drawbarTip(app, i);
      b.bar.classList.toggle('learning', app.learn === i);
    });
  }

  bars.forEach((_, i) => draw(i));
  tips();
  app.on('level', draw);
  app.on('levels', () => bars.forEach((_, i) => draw(i)));
  app.on('cfg', tips);
  app.on('learn', tips);
  app.on('mappings', tips);
}
