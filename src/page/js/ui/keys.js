// The computer keyboard: A W S E D F T G Y H U J K O L play from note 60 plus the
// octave offset, Z and X move the offset (-2..+2), the number pad recalls presets,
// Alt with = + - 0 zooms the page.

import { KEY_SEMITONES, computerKeyNote, shiftOctave } from '../model/rules.js';
import { isFormField } from './dom.js';

const NUMPAD = /^Numpad([0-9])$/;
const isNoteKey = (code) => Object.prototype.hasOwnProperty.call(KEY_SEMITONES, code);

function zoomKey(e) {
  if (e.code === 'Equal' || e.code === 'NumpadAdd' || e.key === '=' || e.key === '+') return 'in';
  if (e.code === 'Minus' || e.code === 'NumpadSubtract' || e.key === '-') return 'out';
  if (e.code === 'Digit0' || e.code === 'Numpad0' || e.key === '0') return 'fit';
  return null;
}

export function initComputerKeys(app) {
  let offset = 0;
  const held = new Map(); // key code -> the note it started

  document.addEventListener('keydown', (e) => {
    if (e.altKey && !e.ctrlKey && !e.metaKey) {
      const z = zoomKey(e);
      if (z) {
        e.preventDefault();
        app.zoomStep(z);
      }
      return;
    }
    if (e.ctrlKey || e.metaKey || e.altKey || isFormField(document.activeElement)) return;
    const code = e.code || '';
    const pad = NUMPAD.exec(code);
    if (isNoteKey(code) || code === 'KeyZ' || code === 'KeyX' || pad) e.preventDefault();
    if (e.repeat) return;
    if (pad) {
      const digit = Number(pad[1]);
      app.recallPreset(digit === 0 ? 9 : digit - 1, 'numpad');
    } else if (code === 'KeyZ' || code === 'KeyX') {
      offset = shiftOctave(offset, code === 'KeyZ' ? -1 : 1);
      app.status('Keyboard octave ' + (offset > 0 ? '+' : '') + offset + '.');
    } else if (isNoteKey(code) && !held.has(code)) {
      const n = computerKeyNote(KEY_SEMITONES[code], offset);
      held.set(code, n);
      app.noteOn(n);
    }
  });
  document.addEventListener('keyup', (e) => {
    const code = e.code || '';
    if (!held.has(code)) return;
    const n = held.get(code);
    held.delete(code);
    app.noteOff(n);
  });
  // a key released while the page had no focus must not hang
  window.addEventListener('blur', () => {
    for (const n of held.values()) app.noteOff(n);
    held.clear();
  });
  app.keyOctave = () => offset;
}
