// Preset buttons P1-P10: click recalls, holding 1 s or right-click stores the drawbars.

import { presetIsOn } from '../model/presets.js';
import { byId, el, px } from './dom.js';

const HOLD_MS = 1000;

export function initPresets(app) {
  const host = byId('presets');
  const buttons = app.presets.map((_, k) => {
    const word = el('span', { class: 'preset-word', text: 'OFF' });
    const btn = el('div', {
      class: 'preset',
      role: 'button',
      tabindex: '0',
      'data-preset': String(k),
      title: 'Click: recall drawbar setting · right-click or hold 1 s: store current drawbars',
      style: { left: px(311 + 61 * k) },
    }, word, el('span', { class: 'preset-sub', text: 'PRESET' }), el('span', { class: 'preset-line' }));
    host.append(btn, el('div', { class: 'preset-label', style: { left: px(311 + 61 * k) }, text: 'P' + (k + 1) }));

    let holdTimer = 0;
    let heldStore = false;
    let flashTimer = 0;
    const cancelHold = () => {
      clearTimeout(holdTimer);
      holdTimer = 0;
      btn.classList.remove('pressed');
    };
    btn.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      heldStore = false;
      btn.classList.add('pressed');
      clearTimeout(holdTimer);
      holdTimer = setTimeout(() => {
        holdTimer = 0;
        heldStore = true;
        btn.classList.remove('pressed');
        app.storePreset(k);
      }, HOLD_MS);
    });
    for (const type of ['pointerup', 'pointerleave', 'pointercancel']) btn.addEventListener(type, cancelHold);
    btn.addEventListener('click', () => {
      if (heldStore) {
        heldStore = false;
        return;
      }
      app.recallPreset(k, 'click');
    });
    btn.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      cancelHold();
      app.storePreset(k);
    });
    btn.addEventListener('keydown', (e) => {
      if (e.key !== ' ' && e.key !== 'Enter') return;
      e.preventDefault();
      app.recallPreset(k, 'key');
    });
    const flash = () => {
      clearTimeout(flashTimer);
      btn.classList.add('stored');
      flashTimer = setTimeout(() => btn.classList.remove('stored'), 500);
    };
    return { btn, word, flash };
  });

  function draw() {
    buttons.forEach((b, k) => {
      const on = presetIsOn(app.state.levels, app.presets[k]);
      b.word.textContent = on ? 'ON' : 'OFF';
      b.btn.classList.toggle('on', on);
      b.btn.setAttribute('aria-label', 'Preset P' + (k + 1) + ', ' + (on ? 'on' : 'off'));
    });
  }
  draw();
  app.on('presets', draw);
  app.on('cfg', draw);
  app.on('stored', (k) => buttons[k].flash());
}
