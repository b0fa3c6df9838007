// The text a key press stands for in the hotkey bindings, as the core parses
// it: modifiers first (Ctrl, Alt, Shift, Win), then the key.
const MODIFIERS = new Set(['Control', 'Alt', 'Shift', 'Meta']);
const ARROWS = { ArrowLeft: 'Left', ArrowUp: 'Up', ArrowRight: 'Right', ArrowDown: 'Down' };

// null for a modifier alone: the capture keeps waiting.
export function captureText(e) {
  if (MODIFIERS.has(e.key)) return null;
  const prefixes = [e.ctrlKey && 'Ctrl', e.altKey && 'Alt', e.shiftKey && 'Shift', e.metaKey && 'Win'];
  let key = e.key;
  if (key === ' ') key = 'Space';
  else if (ARROWS[key]) key = ARROWS[key];
  else if (/^f\d{1,2}$/i.test(key) || [...key].length === 1) key = key.toUpperCase();
  return [...prefixes.filter(Boolean), key].join('+');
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
