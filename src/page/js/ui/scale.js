// Page scaling: the content is scaled as one block to the window ("fit") or to a
// fixed zoom of 0.5 to 1.5 that the page remembers.

import { ZOOM_KEY } from '../model/tables.js';
import { fitScale, zoomValue } from '../model/rules.js';
import { byId } from './dom.js';

export function initScale(app) {
  const wrap = byId('wrap');
  const content = byId('content');
  const readout = byId('zoomRead');
  let zoom = 'fit';
  try {
    const stored = app.storage?.getItem(ZOOM_KEY);
    if (stored !== null && stored !== undefined && stored !== 'fit') zoom = zoomValue(stored) ?? 'fit';
  } catch { /* no storage */ }
  let scale = 1;

  function apply() {
    const h = content.offsetHeight;
    scale = zoom === 'fit' ? fitScale(window.innerWidth, window.innerHeight, h) : zoom;
    content.style.transform = 'scale(' + scale + ')';
    content.style.marginLeft = Math.max(0, (window.innerWidth - 1000 * scale) / 2) + 'px';
    wrap.style.height = (h * scale + 16) + 'px';
    readout.textContent = zoom === 'fit' ? 'Fit' : Math.round(zoom * 100) + '%';
  }
  function setZoom(z, remember = true) {
    zoom = z === 'fit' ? 'fit' : zoomValue(z) ?? zoom;
    if (remember) {
      try {
        app.storage?.setItem(ZOOM_KEY, String(zoom));
      } catch { /* ignored */ }
    }
    apply();
  }

  app.scale = () => scale;
  app.setZoom = setZoom;
  app.zoomStep = (how) => {
    if (how === 'fit') setZoom('fit');
    else setZoom(scale + (how === 'in' ? 0.05 : -0.05));
  };
  byId('zoomIn').addEventListener('click', () => app.zoomStep('in'));
  byId('zoomOut').addEventListener('click', () => app.zoomStep('out'));
  byId('zoomFit').addEventListener('click', () => app.zoomStep('fit'));
  window.addEventListener('resize', apply);
  if (typeof ResizeObserver === 'function') new ResizeObserver(apply).observe(content);
  app.on('page', apply);
  apply();
}
