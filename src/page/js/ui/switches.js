// Vibrato, rotor and key click switches, and the rotor speed lever.

import { LEVER_X, clickDragLevel, leverPick } from '../model/rules.js';
import { byId, px, trackDrag } from './dom.js';

function pressable(node, onToggle) {
  node.addEventListener('click', onToggle);
  node.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    onToggle();
  });
}

function initKeyClick(app) {
  const sw = byId('clickSwitch');
  const fill = byId('clickBarFill');
  const bubble = byId('clickBubble');
  let hideTimer = 0;
  let press = null;

  const showBubble = () => {
    clearTimeout(hideTimer);
    bubble.textContent = Math.round(app.state.clickLevel * 100) + '%';
    bubble.classList.add('show');
  };
  const hideBubble = (ms) => {
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => bubble.classList.remove('show'), ms);
  };
  const nudge = (by) => {
    app.setValue('clickLevel', Math.round((app.state.clickLevel + by) * 100) / 100);
    showBubble();
    hideBubble(700);
  };

  // A click toggles key click, unless the press became a level drag.
  let dragged = false;
  const drag = trackDrag(sw, (e) => {
    if (!dragged && Math.abs(e.clientY - press.y) <= 4) return;
    dragged = true;
    app.setValue('clickLevel', clickDragLevel(press.level, press.y, e.clientY));
    showBubble();
  }, () => {
    sw.classList.remove('pressed');
    if (dragged) hideBubble(600);
    press = null;
  });
  sw.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    sw.focus({ preventScroll: true });
    press = { y: e.clientY, level: app.state.clickLevel };
    dragged = false;
    sw.classList.add('pressed');
    drag.start(e);
  });
  sw.addEventListener('click', () => {
    if (!dragged) app.setSwitch('click', !app.state.click);
  });
  sw.addEventListener('wheel', (e) => {
    if (e.deltaY === 0) return;
    e.preventDefault();
    nudge(e.deltaY < 0 ? 0.02 : -0.02);
  }, { passive: false });
  sw.addEventListener('keydown', (e) => {
    if (e.key === ' ' || e.key === 'Enter') {
      e.preventDefault();
      app.setSwitch('click', !app.state.click);
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      e.preventDefault();
      nudge(e.key === 'ArrowUp' ? 0.02 : -0.02);
    }
  });

  return () => {
    const on = app.state.click;
    const pct = Math.round(app.state.clickLevel * 100);
    sw.classList.toggle('on', on);
    sw.setAttribute('aria-checked', String(on));
    sw.setAttribute('aria-label', 'Key click, level ' + pct + '%');
    fill.style.width = pct + '%';
    if (bubble.classList.contains('show')) bubble.textContent = pct + '%';
  };
}

function initLever(app) {
  const lever = byId('lever');
  const knob = byId('leverKnob');
  const words = lever.querySelectorAll('.lever-word');
  const pick = (e) => {
    const r = lever.getBoundingClientRect();
    app.setRotary(leverPick((e.clientX - r.left) / r.width));
  };
  const drag = trackDrag(lever, pick, () => {});
  lever.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    lever.focus({ preventScroll: true });
    drag.start(e);
    pick(e);
  });
  const order = ['slow', 'stop', 'fast'];
  lever.addEventListener('keydown', (e) => {
    const by = { ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1 }[e.key];
    if (by === undefined) return;
    e.preventDefault();
    const i = Math.min(2, Math.max(0, order.indexOf(app.state.rotary) + by));
    app.setRotary(order[i]);
  });
  return () => {
    const r = app.state.rotary;
    knob.style.left = px(LEVER_X[r] ?? LEVER_X.slow);
    words.forEach((w) => w.classList.toggle('active', w.dataset.pos === r));
    lever.setAttribute('aria-valuenow', String(order.indexOf(r)));
    lever.setAttribute('aria-valuetext', r.toUpperCase());
  };
}

export function initSwitches(app) {
  const vib = byId('vibSwitch');
  const rotor = byId('rotorSwitch');
  pressable(vib, () => app.setSwitch('vib', !app.state.vib));
  pressable(rotor, () => app.setRotary(app.state.rotary === 'stop' ? 'slow' : 'stop'));
  const drawClick = initKeyClick(app);
  const drawLever = initLever(app);

  function draw() {
    vib.classList.toggle('on', app.state.vib);
    vib.setAttribute('aria-checked', String(app.state.vib));
    const spinning = app.state.rotary !== 'stop';
    rotor.classList.toggle('on', spinning);
    rotor.setAttribute('aria-checked', String(spinning));
    drawClick();
    drawLever();
  }
  draw();
  app.on('switch', draw);
  app.on('rotary', draw);
  app.on('value', (key) => {
    if (key === 'clickLevel') drawClick();
  });
}
