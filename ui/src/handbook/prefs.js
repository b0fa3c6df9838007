// The page's copy of the handbook preferences: the defaults, the normaliser
// every stored or sent record passes, the merge with the core's record when
// the panel opens, and the local storage copy.

import LIMITS from '../shared/prefs-limits.json';
import { clipUtf8, utf8Bytes } from '../shared/utf8.js';
import { trimWhiteSpace } from '../shared/whitespace.js';

export { clipUtf8, utf8Bytes };

// The core refuses a record past these bounds (UTF-8 bytes of each text, the
// entries of each list, the bytes of each entry); the same file sets both.
export const PREFS_LIMITS = Object.freeze({ ...LIMITS });

export const BADGE_TEMPLATE = 'На груди висит Жетон ФСБ РФ || X || «XXX» || «X» || №-00XX |.';
export const PRESENTATION_TEMPLATE = 'Добрый день, являюсь Должность/Отдел, Звание, Фамилия';

export const TAB_IDS = ['ai', 'koap', 'uk', 'rules', 'info', 'shots', 'settings'];
export const isTabId = (v) => typeof v === 'string' && TAB_IDS.includes(v);

// Declared order of the core's Hotkeys record.
export const HOTKEY_DEFAULTS = [
  ['settings', 'F3'],
  ['info', 'F4'],
  ['koap', 'F5'],
  ['uk', 'F6'],
  ['badge', 'F8'],
  ['presentation', ''],
  ['screenshot', 'F9'],
];

export const defaultHotkeys = () =>
  Object.fromEntries(HOTKEY_DEFAULTS.map(([id, key]) => [id, { key, enabled: true }]));

export const defaultPrefs = () => ({
  saveSearch: true,
  frequentEnabled: true,
  search: { koap: '', uk: '', info: '' },
  frequent: { koap: [], uk: [] },
  badge: BADGE_TEMPLATE,
  presentation: PRESENTATION_TEMPLATE,
  badgeAutoSend: false,
  presentationAutoSend: false,
  activationMode: 1,
  autoMemoryClean: true,
  keys: defaultHotkeys(),
  screenshot: { basePath: '', monitor: 0, categories: [] },
  lastTab: 'koap',
  lastRule: '',
  saveAiChat: true,
  navSide: 'left',
});

const U32_MAX = 0xffffffff;
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const obj = (v) => (isObject(v) ? v : {});
// Only a value of the type the core decodes is taken: one wrong member in a
// corrupted copy would otherwise make the core refuse every later store.
// Texts and lists are cut to the core's bounds, so no copy, old or foreign,
// holds a record the core refuses.
const bool = (v, d) => (typeof v === 'boolean' ? v : d);
const text = (v, d) => (typeof v === 'string' ? clipUtf8(v, PREFS_LIMITS.textBytes) : d);
// An entry past its bound (an older version's) is cut to it at a character
// boundary, as the core cuts it when it loads such a file: nothing dropped.
const items = (v) =>
  Array.isArray(v)
    ? v.filter((x) => typeof x === 'string').map((x) => clipUtf8(x, PREFS_LIMITS.itemBytes))
    : [];
// Category names in one spelling (NFC), each once: the folders they name.
const names = (list) => [...new Set(list.map((c) => clipUtf8(c.normalize('NFC'), PREFS_LIMITS.itemBytes)))];
// The frequent lists keep their latest entries, the categories their first.
const latest = (v) => items(v).slice(-PREFS_LIMITS.listItems);
const filled = (v, d) => (typeof v === 'string' && v !== '' ? text(v, d) : d);

export function normalizePrefs(raw) {
  const p = obj(raw);
  const d = defaultPrefs();
  const search = obj(p.search);
  const frequent = obj(p.frequent);
  const keys = obj(p.keys);
  const shot = obj(p.screenshot);
  const monitor = shot.monitor;
  return {
    saveSearch: bool(p.saveSearch, d.saveSearch),
    frequentEnabled: bool(p.frequentEnabled, d.frequentEnabled),
    search: { koap: text(search.koap, ''), uk: text(search.uk, ''), info: text(search.info, '') },
    frequent: { koap: latest(frequent.koap), uk: latest(frequent.uk) },
    badge: filled(p.badge, BADGE_TEMPLATE),
    presentation: filled(p.presentation, PRESENTATION_TEMPLATE),
    badgeAutoSend: bool(p.badgeAutoSend, d.badgeAutoSend),
    presentationAutoSend: bool(p.presentationAutoSend, d.presentationAutoSend),
    activationMode: p.activationMode === 2 ? 2 : 1,
    autoMemoryClean: bool(p.autoMemoryClean, d.autoMemoryClean),
    keys: Object.fromEntries(
      HOTKEY_DEFAULTS.map(([id, key]) => {
        const b = obj(keys[id]);
        return [id, { key: text(b.key, key), enabled: bool(b.enabled, true) }];
      }),
    ),
    screenshot: {
      basePath: text(shot.basePath, ''),
      monitor: Number.isInteger(monitor) && monitor >= 0 && monitor <= U32_MAX ? monitor : 0,
      categories: names(items(shot.categories).filter((c) => trimWhiteSpace(c) !== '')).slice(
        0,
        PREFS_LIMITS.listItems,
      ),
    },
    lastTab: isTabId(p.lastTab) ? p.lastTab : 'koap',
    lastRule: text(p.lastRule, ''),
    saveAiChat: bool(p.saveAiChat, d.saveAiChat),
    navSide: p.navSide === 'right' ? 'right' : 'left',
  };
}

const emptyText = (v) => typeof v !== 'string' || v === '';
const emptyList = (v) => !Array.isArray(v) || v.length === 0;

// The core's record wins, but what the core holds empty comes from the local
// copy (a fresh or reset file must not wipe the page's queries and lists).
// A core answer that is no record keeps the local copy.
export function mergePrefs(core, local) {
  if (!isObject(core)) return null;
  const l = normalizePrefs(local);
  const search = obj(core.search);
  const frequent = obj(core.frequent);
  const pick = (v, lv, empty) => (empty(v) ? lv : v);
  return normalizePrefs({
    ...core,
    search: {
      koap: pick(search.koap, l.search.koap, emptyText),
      uk: pick(search.uk, l.search.uk, emptyText),
      info: pick(search.info, l.search.info, emptyText),
    },
    frequent: {
      koap: pick(frequent.koap, l.frequent.koap, emptyList),
      uk: pick(frequent.uk, l.frequent.uk, emptyList),
    },
    badge: pick(core.badge, l.badge, emptyText),
    presentation: pick(core.presentation, l.presentation, emptyText),
    lastRule: pick(core.lastRule, l.lastRule, emptyText),
    lastTab: isTabId(core.lastTab) ? core.lastTab : l.lastTab,
  });
}

export const STORAGE_KEY = 'brenvo.dirudoz';

export function readLocalPrefs(storage) {
  try {
    const raw = storage && storage.getItem(STORAGE_KEY);
    return normalizePrefs(raw == null ? {} : JSON.parse(raw));
  } catch {
    return normalizePrefs({});
  }
}

export function writeLocalPrefs(storage, prefs) {
  try {
    if (storage) storage.setItem(STORAGE_KEY, JSON.stringify(prefs));
  } catch {
    /* a full or disabled storage: the core still gets the record */
  }
}
