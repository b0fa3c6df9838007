// The text a key press stands for in the hotkey bindings, as the core parses
// it: modifiers first (Ctrl, Alt, Shift, Win), then the key.
import KEYS from '../shared/hotkey-keys.json';

const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
const ARROWS = { ArrowLeft: 'Left', ArrowUp: 'Up', ArrowRight: 'Right', ArrowDown: 'Down' };

// The key part. A letter or digit, as Windows' virtual keys are: the one the
// key types when the layout types a Latin letter or digit there (AZERTY's A
// on the US Q key, QWERTZ's Z), else the one at its US place (the key
// labelled Ф/A is A under the Russian layout, the AZERTY &/1 key and Shift
// with 1 are 1). A numpad key by its place, anything else by its value.
function keyPart(e) {
  const code = e.code || '';
  const key = e.key || '';
  let m = /^Numpad(.+)$/.exec(code);
  if (m) return `Num${m[1]}`;
  if (/^[a-z0-9]$/i.test(key)) return key.toUpperCase();
  m = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  if (key === ' ') return 'Space';
  if (ARROWS[key]) return ARROWS[key];
  if (/^f\d{1,2}$/i.test(key) || [...key].length === 1) return key.toUpperCase();
  return key;
}

// null for a modifier alone: the capture keeps waiting.
export function captureText(e) {
  if (MODIFIERS.has(e.key)) return null;
  const prefixes = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Win'];
  return [...prefixes.filter(Boolean), keyPart(e)].join('+');
}

// Whether the core registers a key part (the table it is built from).
export function registrable(key) {
  const up = key.toUpperCase();
  if (/^[A-Z0-9]$/.test(up)) return true;
  const f = /^F(\d+)$/.exec(up);
  if (f) return Number(f[1]) >= 1 && Number(f[1]) <= KEYS.functionKeys;
  return Object.hasOwn(KEYS.names, up);
}

// The refusal of a capture text the core cannot register, or null.
export function captureRefusal(text) {
  const key = text.split('+').pop();
  return registrable(key) ? null : `Клавишу ${key} нельзя назначить: выберите другую`;
}

// Whether another binding already holds the combination, in any letter case.
export function keyTaken(keys, member, text) {
  const t = text.toLowerCase();
  return Object.entries(keys).some(([id, b]) => id !== member && b.key.toLowerCase() === t);
}

export const HOTKEY_ROWS = [
  ['settings', 'Настройки', false],
  ['info', 'Полезная информация', true],
  ['koap', 'КоАП РФ', true],
  ['uk', 'УК РФ', true],
  ['badge', 'Жетон', true],
  ['presentation', 'Представление', true],
  ['screenshot', 'Скриншот', true],
].map(([id, label, switchable]) => ({ id, label, switchable }));

// "Сбросить": the chat texts and the keys only.
export const resetBindings = (prefs, defaults) => ({
  ...prefs,
  badge: defaults.badge,
  presentation: defaults.presentation,
  badgeAutoSend: false,
  presentationAutoSend: false,
  keys: defaults.keys,
});

export const MEMORY_COLOURS = { green: '#3ddc84', blue: '#5eb3ff', yellow: '#f5d76e', red: '#ff6b6b' };

export function nextCheckText(ms) {
  const m = Math.floor(ms / 60000);
  const s = Math.floor((ms % 60000) / 1000);
  return `(проверка через ${m}:${String(s).padStart(2, '0')})`;
}

export function cleanToast(report) {
  const freed = Math.round(Number(report && report.freed) || 0);
  if (freed > 0 && report.info) return `Память очищена. Свободно: ${report.info.available} МБ (+${freed} МБ)`;
  return 'Очистка выполнена';
}
