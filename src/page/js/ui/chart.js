// The MIDI implementation chart on the settings page: rebuilt from the live
// settings each time it opens. Every cell goes in as text.

import { CHANNEL_MESSAGES, CHART_TEXT, PROGRAM_ROWS, chartColumns, controllerRows } from '../model/chart.js';
import { byId, el } from './dom.js';

function table(cls, head, rows, rowClass = () => '') {
  return el('table', { class: 'chart-table ' + cls },
    el('thead', {}, el('tr', {}, ...head.map((h) => el('th', { text: h })))),
    el('tbody', {}, ...rows.map((cells, k) => el('tr', { class: rowClass(k) }, ...cells.map((c) => el('td', { text: String(c) }))))));
}

export function buildChart(body, state) {
  const T = CHART_TEXT;
  const rows = controllerRows();
  const dawOff = (r) => (r.daw && !state.dawCC ? 'daw-off' : '');
  const columns = chartColumns(rows).map((col) => table('chart-cc', T.controlHead,
    col.map((r) => [r.cc, r.control, r.value]), (k) => dawOff(col[k])));
  body.textContent = '';
  body.append(
    el('h3', { text: T.overview }),
    el('p', {}, T.overviewBefore, el('b', { text: T.overviewBold }), T.overviewAfter),
    el('h3', { text: T.channel }),
    table('chart-voice', T.channelHead, CHANNEL_MESSAGES),
    el('h3', {}, T.control, ...(state.dawCC ? [] : [el('span', { class: 'chart-off', text: T.controlOff })])),
    el('div', { class: 'chart-columns' }, ...columns),
    el('p', { text: T.learned }),
    el('h3', { text: T.program }),
    table('chart-pc', T.programHead, PROGRAM_ROWS),
    el('p', { text: T.store }),
  );
}

export function initChart(app) {
  const panel = byId('chart');
  const body = byId('chartBody');
  const opener = byId('chartBtn');
  const open = () => {
    buildChart(body, app.state);
    panel.hidden = false;
    body.scrollTop = 0;
    body.focus({ preventScroll: true });
  };
  const close = () => {
    if (panel.hidden) return;
    panel.hidden = true;
    if (app.page === 2) opener.focus({ preventScroll: true });
  };
  opener.addEventListener('click', open);
  byId('chartClose').addEventListener('click', close);
  panel.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    close();
  });
  app.on('page', (n) => {
    if (n !== 2) panel.hidden = true;
  });
}
