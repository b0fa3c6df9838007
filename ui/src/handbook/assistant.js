// The assistant tab's rules that need no screen: which texts are greetings,
// which answers are unusable, what a question finally shows, the progress of
// switching the model on, the history kept, and the forum threads to index.
import { FORUM_BASE } from '../shared/config.js';

export const WAITING_TEXTS = ['Думаю', 'Думаю…', 'Обрабатываю', 'Переосмысливаю', 'Отправляю ответ'];
export const FIRST_WAIT_TEXT = 'Думаю';
export const NOT_FOUND_TEXT = 'В законке этого не нашёл. Уточни статью или слово.';
export const NO_ANSWER_TEXT = 'Модель не ответила. Попробуй ещё раз.';
export const SWITCH_FAILED_TEXT = 'Не удалось включить модель';
export const TOO_FEW_THREADS_TEXT = 'С форума скачалось слишком мало тем';
export const READY_TEXT = 'Готово. Отвечаю по законам и правилам Brenvo';
export const MIN_CORPUS = 8;

const GREETING = /^(?:привет+|здравств[а-яё]*|добрый|доброе|доброго|хай|ку|hello|hi)(?:[!.\s]|$)/i;

export function isGreeting(text) {
  return GREETING.test(String(text ?? '').trim());
}

export function answerLooksBroken(answer) {
  const a = String(answer ?? '').trim();
  if (Array.from(a).length < 12) return true;
  if (/(?:вопрос|заметки)\s*:/i.test(a) || /время проведения мероприятия/i.test(a)) return true;
  const lines = a
    .split(/\r\n|\r|\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  return lines.length >= 5 && new Set(lines).size <= 2;
}

// What the answer line finally shows. reply: the model's text, or undefined
// when the question failed; firstCode: the code of the best local hit.
export function finalAnswer({ failed, reply, local, firstCode }) {
  if (failed) return local || NO_ANSWER_TEXT;
  const g = String(reply ?? '').trim();
  if (!g || answerLooksBroken(g)) return local || NOT_FOUND_TEXT;
  if (local && !g.includes(firstCode || '§')) return g + '\n\n' + local;
  return g;
}

// The text of a rejected switching on.
export function switchFailureText(error) {
  if (typeof error === 'string' && error.trim()) return error;
  if (error instanceof Error && error.message && error.message.trim()) return error.message;
  return SWITCH_FAILED_TEXT;
}

// A "dirudoz:ai" event folded into {pct, note}.
export function foldProgress(progress, payload) {
  const next = { ...progress };
  const note = typeof payload?.note === 'string' ? payload.note.trim() : '';
  if (note) next.note = note;
  const pct = payload?.pct;
  if (typeof pct === 'number' && Number.isFinite(pct)) next.pct = Math.min(100, Math.max(0, Math.round(pct)));
  return next;
}

export function modelSwitchLabel({ busy, on, pct, note }) {
  if (busy) return note || `Загружаю информацию ${Math.min(100, Math.max(1, pct))}%`;
  return on ? 'Выключить модель' : 'Включить модель';
}

// The spans between pairs of "**" (no star or line break inside) as bold parts.
export function boldParts(text) {
  const parts = [];
  const re = /\*\*([^*\n\r]+)\*\*/g;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > at) parts.push({ bold: false, text: text.slice(at, m.index) });
    parts.push({ bold: true, text: m[1] });
    at = m.index + m[0].length;
  }
  if (at < text.length) parts.push({ bold: false, text: text.slice(at) });
  return parts;
}

const blank = (t) => !String(t ?? '').trim();

// Lines loaded from the history, renumbered where they lack an id; and the
// counter that numbers the next line.
export function acceptLoadedLines(answer, counter) {
  if (!Array.isArray(answer)) return { lines: [], counter };
  let next = counter;
  const lines = [];
  for (const l of answer) {
    if (!l || (l.role !== 'user' && l.role !== 'ai') || typeof l.text !== 'string' || blank(l.text)) continue;
    const id = typeof l.id === 'number' && Number.isFinite(l.id) && l.id !== 0 ? l.id : next++;
    lines.push({ id, role: l.role, text: l.text, wait: false });
  }
  const highest = lines.reduce((m, l) => Math.max(m, l.id), 0);
  return { lines, counter: Math.max(next, highest + 1) };
}

// What is stored of the shown lines.
export function linesToSave(lines) {
  return lines
    .filter((l) => !blank(l.text) && !WAITING_TEXTS.includes(l.text))
    .map((l) => ({ id: l.id, role: l.role, text: l.text }));
}

// The forum threads the assistant indexes: every law link but "all", then
// every item of the rule groups.
export function indexSources(links, groups, base = FORUM_BASE) {
  return [
    ...links
      .filter((l) => l.id !== 'all')
      .map((l) => ({ id: 'law:' + l.id, title: l.label, href: base + l.path })),
    ...groups.flatMap((g) =>
      g.items.map((i) => ({ id: 'rule:' + i.id, title: i.label, href: base + i.path })),
    ),
  ];
}

export const SPEECH_ERRORS = {
  'not-allowed': 'Нет доступа к микрофону. Разреши его в Windows.',
  'audio-capture': 'Микрофон не найден.',
  network: 'Нет связи для распознавания речи.',
  'service-not-allowed': 'Распознавание речи недоступно.',
};

// The toast of a recognition error; none for the codes that only end it.
export function speechErrorText(code) {
  if (code === 'aborted' || code === 'no-speech') return '';
  return SPEECH_ERRORS[code] ?? 'Не удалось распознать речь';
}

// The first alternative of every result so far, as one line.
export function heardText(results) {
  let text = '';
  for (let i = 0; i < results.length; i++) text += results[i]?.[0]?.transcript ?? '';
  return text.replace(/\s+/g, ' ').trim();
}
