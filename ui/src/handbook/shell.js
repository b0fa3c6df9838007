// The reference window's tabs and the pure rules of its shell: the initial
// tab, the rail's tooltips, what Enter and Escape do, the event payloads.
import { isTabId } from './prefs.js';

export const TABS = [
  { id: 'ai', label: 'ИИ', heading: 'Искусственный интеллект' },
  { id: 'koap', label: 'КоАП', heading: 'Кодекс об административных правонарушениях', key: 'koap' },
  { id: 'uk', label: 'УК', heading: 'Уголовный кодекс', key: 'uk' },
  { id: 'rules', label: 'Правила', heading: 'Правила' },
  { id: 'info', label: 'Полезная информация', heading: 'Полезная информация', key: 'info' },
  { id: 'shots', label: 'Скриншоты', heading: 'Скриншоты', key: 'screenshot' },
  { id: 'settings', label: 'Настройки', heading: 'Настройки', key: 'settings' },
];
export const tabById = (id) => TABS.find((t) => t.id === id);

export const SEARCHABLE = ['koap', 'uk', 'info'];
export const isSearchable = (tab) => SEARCHABLE.includes(tab);
export const isCodeTab = (tab) => tab === 'koap' || tab === 'uk';

export const BOOT_FLAG = 'dirudoz:booted';

// A reload returns to the tab the player was on; a fresh window opens where
// the core asked. Reads and sets the session's start flag.
export function initialTab(session, initTab, prefs, hasRule) {
  let booted = false;
  try {
    booted = session.getItem(BOOT_FLAG) === '1';
    session.setItem(BOOT_FLAG, '1');
  } catch {
    /* no session storage: a fresh start each time */
  }
  const last = prefs.lastTab;
  let tab;
  if (booted && isTabId(last)) tab = last;
  else if (isTabId(initTab)) tab = initTab;
  else tab = isTabId(last) ? last : 'koap';
  const rule = tab === 'rules' && hasRule(prefs.lastRule) ? prefs.lastRule : null;
  return { tab, rule };
}

// "КоАП [F5]" when the tab's binding is on and has a key.
export function tabTip(tab, keys) {
  const bind = tab.key && keys ? keys[tab.key] : null;
  return bind && bind.enabled && typeof bind.key === 'string' && bind.key.trim() !== ''
    ? `${tab.label} [${bind.key}]`
    : tab.label;
}

// What Escape does now: the first open layer closes, else the window.
export function escapeStep({ picker, article, ruleCard, ruleDoc, timerMenu }) {
  if (picker) return 'none';
  if (article) return 'article';
  if (ruleCard) return 'ruleCard';
  if (ruleDoc) return 'ruleDoc';
  if (timerMenu) return 'timerMenu';
  return 'close';
}

// Whether Enter applies the typed query: only on the tabs that search (the
// new-category field lives on shots, so it never competes).
export function enterApplies({ tab, article, ruleCard, picker, timerMenu }) {
  if (!(isSearchable(tab) || tab === 'rules')) return false;
  return !(article || ruleCard || picker || timerMenu);
}

// "dirudoz:shot": the categories of a pending shot, or null when none waits;
// undefined for a payload that is no object.
export function shotPending(payload) {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return undefined;
  if (payload.pending !== true) return null;
  return Array.isArray(payload.categories) ? payload.categories.filter((c) => typeof c === 'string') : [];
}

export function updateCheckToast(answer) {
  if (answer && answer.available && answer.newer)
    return `Доступна версия ${answer.version ?? answer.current ?? ''}`.trim();
  return 'Обновлений нет';
}
