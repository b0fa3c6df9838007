// Focus, selection and paste helpers of the context menu, and the focus hold of modal layers.
const TEXT_INPUTS = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number', '']);

export function focusedTextField(doc = document) {
  const el = doc.activeElement;
  if (!el) return null;
  if (el.tagName === 'TEXTAREA') return el;
  if (el.tagName === 'INPUT' && TEXT_INPUTS.has((el.getAttribute('type') || '').toLowerCase())) return el;
  return null;
}

function selectionEnds(el) {
  try {
    return [el.selectionStart, el.selectionEnd];
  } catch {
    return [null, null]; // type="number" has no selection API
  }
}

export function selectedText(doc = document) {
  const field = focusedTextField(doc);
  if (field) {
    const [start, end] = selectionEnds(field);
    if (start != null && end != null && start !== end) return field.value.slice(start, end);
  }
  const sel = doc.getSelection ? doc.getSelection() : null;
  return sel ? String(sel) : '';
}

// Through the prototype's value setter and a bubbling input event: React
// ignores a plain el.value assignment on a controlled input.
export function insertText(el, text) {
  const value = el.value;
  let [start, end] = selectionEnds(el);
  if (start == null) start = value.length;
  if (end == null) end = start;
  const next = value.slice(0, start) + text + value.slice(end);
  const proto = el.tagName === 'TEXTAREA' ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, next);
  const caret = start + text.length;
  try {
    el.setSelectionRange(caret, caret);
  } catch {
    /* no selection API on this input type */
  }
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]';

// Keeps Tab and Shift+Tab inside box while it is open: the controls behind a
// scrim must not be reached by keyboard. The returned release gives the focus
// back to the element that had it before.
export function holdFocus(box) {
  const doc = box.ownerDocument;
  const opener = doc.activeElement;
  const tabbable = () => [...box.querySelectorAll(TABBABLE)].filter((el) => el.tabIndex >= 0);
  // Focus may also sit on the page itself (a click on plain text inside the
  // box); Tab from there goes in too.
  const key = (e) => {
    if (e.key !== 'Tab') return;
    const all = tabbable();
    const at = all.indexOf(doc.activeElement);
    // Between the ends the browser's own order is right.
    if (all.length > 0 && at !== -1 && at !== (e.shiftKey ? 0 : all.length - 1)) return;
    e.preventDefault();
    if (all.length > 0) (e.shiftKey ? all.at(-1) : all[0]).focus();
  };
  doc.addEventListener('keydown', key, true);
  if (!box.contains(doc.activeElement)) tabbable()[0]?.focus({ preventScroll: true });
  return () => {
    doc.removeEventListener('keydown', key, true);
    if (opener && opener.isConnected && typeof opener.focus === 'function')
      opener.focus({ preventScroll: true });
  };
}
