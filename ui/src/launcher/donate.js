// The donate form's rules, apart from React.
import { groupDigits } from '../shared/format.js';

export const PRESETS = [100, 250, 500, 1000, 2500];
export const MIN_AMOUNT = 49;
export const MAX_AMOUNT = 1000000;
export const CHECK_DELAY_MS = 400;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export function editAmount(text) {
  const digits = String(text).replace(/\D/g, '');
  if (!digits) return '0';
  return String(Math.min(Number(digits), MAX_AMOUNT));
}
export const editGameId = (text) => String(text).replace(/\D/g, '').slice(0, 6);
export const editEmail = (text) => String(text).trim();

export function amountNumber(text) {
  const n = Number(String(text).replace(/\s/g, ''));
  return Number.isFinite(n) ? n : 0;
}
export const amountValid = (n) => Number.isFinite(n) && n >= MIN_AMOUNT && n <= MAX_AMOUNT;
export const validId = (id) => /^\d{1,6}$/.test(id);

// A non-empty text as it is, an Error's message, else the fallback.
export function rejectionText(e, fallback) {
  if (typeof e === 'string' && e !== '') return e;
  if (e instanceof Error && e.message) return e.message;
  return fallback;
}

export function checkFromAnswer(answer, id) {
  if (answer && answer.exists === true) {
    const name =
      typeof answer.nickname === 'string' && answer.nickname !== '' ? answer.nickname : `ID ${answer.gameId}`;
    return { kind: 'found', name, id };
  }
  return { kind: 'missing', id };
}

export function fieldErrors({ amount, gameId, email, check }) {
  const e = {};
  if (!amountValid(amountNumber(amount)))
    e.amount = `Укажите сумму от ${MIN_AMOUNT} до ${groupDigits(MAX_AMOUNT)} ₽`;
  if (!gameId.trim()) e.gameId = 'Укажите ID персонажа';
  else if (check.kind === 'missing') e.gameId = 'Игрок с таким ID не найден';
  else if (check.kind === 'loading') e.gameId = 'Дождитесь проверки ID';
  else if (check.kind === 'error') e.gameId = check.message;
  if (!email.trim()) e.email = 'Укажите email для чека';
  else if (!EMAIL.test(email)) e.email = 'Некорректный email';
  return e;
}

// [text, class] of the ID field's hint, or null.
export function checkHint(check, idError) {
  if (idError) return [idError, 'ln-donate__hint is-bad'];
  if (check.kind === 'loading') return ['Проверяем…', 'ln-donate__hint'];
  if (check.kind === 'found') return [check.name, 'ln-donate__hint is-ok'];
  if (check.kind === 'missing') return ['Игрок не найден', 'ln-donate__hint is-bad'];
  if (check.kind === 'error') return [check.message, 'ln-donate__hint is-bad'];
  return null;
}
