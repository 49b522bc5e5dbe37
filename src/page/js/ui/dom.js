// Small DOM helpers. Text always goes in as text, never as markup.

export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else if (key === 'style') Object.assign(node.style, value);
    else node.setAttribute(key, value);
  }
  for (const child of children) node.append(child);
  return node;
}

export function byId(id) {
  return document.getElementById(id);
}

export function px(n) {
  return n + 'px';
}

export function isFormField(node) {
  if (!node) return false;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || node.isContentEditable === true;
}

// Runs fn on the pointer gesture's end, however it ends: release, cancel, lost capture,
// any button release in the window, the window losing focus, or a move without the button.
export function trackDrag(target, onMove, onEnd) {
  let active = null;
  const stop = () => {
    if (!active) return;
    const id = active;
    active = null;
    window.removeEventListener('pointerup', stop, true);
    window.removeEventListener('blur', stop);
    try {
      if (target.hasPointerCapture(id)) target.releasePointerCapture(id);
    } catch { /* capture already gone */ }
    onEnd();
  };
  target.addEventListener('pointermove', (e) => {
    if (active !== e.pointerId) return;
    if ((e.buttons & 1) === 0) stop();
    else onMove(e);
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    target.addEventListener(type, (e) => {
      if (active === e.pointerId) stop();
    });
  }
  return {
    start(e) {
      stop();
      active = e.pointerId;
      try {
        target.setPointerCapture(e.pointerId);
      } catch { /* a synthetic pointer cannot be captured */ }
      window.addEventListener('pointerup', stop, true);
      window.addEventListener('blur', stop);
    },
    stop,
    get active() {
      return active !== null;
    },
  };
}
