// Tool bar and keyboard strip: page switch with the channel warning, Panic, status
// line, MIDI light, and the play-mode button.

import { noteName } from '../model/rules.js';
import { byId } from './dom.js';

const FLASH_MS = 90;

export function initToolbar(app) {
  const pageBtn = byId('pageBtn');
  const statusLine = byId('status');
  const light = byId('midiLight');
  const midiText = byId('midiText');
  const modeBtn = byId('modeBtn');
  const page1 = byId('page1');
  const page2 = byId('page2');

  app.on('status', (text) => {
    statusLine.textContent = text;
    statusLine.title = text;
    statusLine.classList.remove('long');
    if (statusLine.scrollWidth > statusLine.clientWidth + 1) statusLine.classList.add('long');
  });

  function drawPageBtn() {
    pageBtn.textContent = app.page === 1 ? 'PAGE 2 ▸' : '◂ PAGE 1';
    const off = app.state.chOn.filter((c) => !c).length;
    pageBtn.classList.toggle('warn', off > 0);
    pageBtn.title = off > 0 ? off + ' MIDI channel(s) OFF — settings on page 2'
      : 'Settings: MIDI, sound banks, extra voices, release';
  }
  app.showPage = (n) => {
    app.page = n === 2 ? 2 : 1;
    page1.hidden = app.page !== 1;
    page2.hidden = app.page !== 2;
    drawPageBtn();
    app.emit('page', app.page);
  };
  pageBtn.addEventListener('click', () => app.showPage(app.page === 1 ? 2 : 1));
  byId('panicBtn').addEventListener('click', () => app.allNotesOff());

  // MIDI light: green while connected, orange for 90 ms per MIDI message
  let flashTimer = 0;
  app.on('midiStatus', (text) => {
    light.classList.add('lit');
    midiText.textContent = text;
  });
  app.on('midi', () => {
    clearTimeout(flashTimer);
    light.classList.add('flash');
    flashTimer = setTimeout(() => light.classList.remove('flash'), FLASH_MS);
  });

  function drawMode() {
    const s = app.state;
    if (s.mode === 'channels') {
      modeBtn.textContent = 'MIDI CH · Upper ' + (s.upperCh === 0 ? 'Omni' : s.upperCh) + ' / Lower ' + s.lowerCh;
    } else {
      modeBtn.textContent = 'SPLIT ' + noteName(s.split, s.conv);
    }
    modeBtn.classList.toggle('channels', s.mode === 'channels');
  }
  modeBtn.addEventListener('click', () => app.setMode(app.state.mode === 'split' ? 'channels' : 'split'));

  drawPageBtn();
  drawMode();
  app.on('cfg', () => {
    drawPageBtn();
    drawMode();
  });
  app.on('mode', drawMode);
  app.on('channels', drawPageBtn);

  // "Audio / MIDI settings" after Panic, once, when the engine runs as a standalone application
  app.on('standalone', (open) => {
    if (byId('audioBtn')) return;
    const btn = document.createElement('button');
    btn.id = 'audioBtn';
    btn.type = 'button';
    btn.className = 'tb-btn';
    btn.textContent = 'Audio / MIDI settings';
    btn.addEventListener('click', open);
    byId('panicBtn').after(btn);
  });

  // Library status: the stage notice, the folder path of the settings page
  app.on('lib', (lib) => {
    byId('notice').hidden = lib.loaded === true;
    const folder = byId('folderPath');
    folder.textContent = typeof lib.folder === 'string' ? lib.folder : '';
    folder.title = folder.textContent;
  });
}
