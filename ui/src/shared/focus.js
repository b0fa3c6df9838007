// Focus, selection and paste helpers of the context menu.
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
