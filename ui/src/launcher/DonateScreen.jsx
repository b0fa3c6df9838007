// Paying into a game account: amount, the character's ID checked as it is
// typed, the receipt e-mail and the agreement; the payment page opens in
// the system browser.
import React, { useEffect, useRef, useState } from 'react';
import { invoke } from '../shared/bridge.js';
import { CONTACTS_URL, OFFER_URL, PRIVACY_URL, SHOP_URL } from '../shared/config.js';
import { ExternalLink } from '../shared/ExternalLink.jsx';
import { groupDigits } from '../shared/format.js';
import {
  CHECK_DELAY_MS,
  PRESETS,
  amountNumber,
  checkFromAnswer,
  checkHint,
  editAmount,
  editEmail,
  editGameId,
  fieldErrors,
  rejectionText,
  validId,
} from './donate.js';

const PAY_FALLBACK = 'Не удалось создать платёж. Попробуйте ещё раз.';

export function DonateField({
  label,
  value,
  onValueChange,
  error,
  errorText,
  hint,
  idleHint,
  onFocus,
  onBlur,
  ...rest
}) {
  const [focused, setFocused] = useState(false);
  const bad = !!(error || errorText);
  const up = focused || value !== '' || bad;
  let right = null;
  if (errorText) right = <span className="ln-donate__hint is-bad">{errorText}</span>;
  else if (hint) right = hint;
  else if (focused && value === '' && idleHint) right = <span className="ln-donate__hint">{idleHint}</span>;
  return (
    <label className={`ln-donate__float${up ? ' is-up' : ''}${bad ? ' is-bad' : ''}`}>
      <span className="ln-donate__label">{label}</span>
      <input
        aria-label={label}
        value={value}
        onChange={(e) => onValueChange(e.target.value)}
        onFocus={(e) => {
          setFocused(true);
          if (onFocus) onFocus(e);
        }}
        onBlur={(e) => {
          setFocused(false);
          if (onBlur) onBlur(e);
        }}
        {...rest}
      />
      {up && right && <span className="ln-donate__float-right">{right}</span>}
    </label>
  );
}

export function DonateScreen() {
  const [amount, setAmount] = useState('500');
  const [gameId, setGameId] = useState('');
  const [email, setEmail] = useState('');
  const [agreed, setAgreed] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const [formError, setFormError] = useState(null);
  const [errors, setErrors] = useState({});
  const [check, setCheck] = useState({ kind: 'idle' });
  const asked = useRef(0);

  useEffect(() => {
    const ticket = ++asked.current; // a newer ID makes older answers stale
    if (!validId(gameId)) {
      setCheck({ kind: 'idle' });
      return undefined;
    }
    setCheck({ kind: 'loading', id: gameId });
    const timer = setTimeout(() => {
      invoke('donate:check_player', { gameId }).then(
        (a) => ticket === asked.current && setCheck(checkFromAnswer(a, gameId)),
        (e) =>
          ticket === asked.current &&
          setCheck({ kind: 'error', message: rejectionText(e, 'Не удалось проверить игрока'), id: gameId }),
      );
    }, CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [gameId]);

  const edited = (field) => {
    setErrors((e) => {
      if (!(field in e)) return e;
      const next = { ...e };
      delete next[field];
      return next;
    });
    setFormError(null);
  };

  const submit = async () => {
    if (submitting || !agreed) return;
    const found = fieldErrors({ amount, gameId, email, check });
    setErrors(found);
    if (Object.keys(found).length > 0) {
      setFormError(null);
      return;
    }
    setSubmitting(true);
    setFormError(null);
    try {
      const link = await invoke('donate:create', {
        amount: amountNumber(amount),
        gameId,
        email,
        offerAccepted: true,
      });
      const url = link && link.paymentUrl;
      // Without an address the core would only answer with its own argument error.
      if (typeof url !== 'string' || url === '') setFormError(PAY_FALLBACK);
      else await invoke('app:open_url', { url });
    } catch (e) {
      setFormError(rejectionText(e, PAY_FALLBACK));
    } finally {
      setSubmitting(false);
    }
  };

  const n = amountNumber(amount);
  const hint = checkHint(check, errors.gameId);
  return (
    <section className="ln-place ln-place--donate ln-donate" data-screen="donate">
      <div className="ln-donate__form">
        <h2 className="ln-place__title">
          Пополнить <span className="ln-donate__accent">счёт</span>
        </h2>
        <p className="ln-donate__lead">После оплаты донат придёт на указанный ID персонажа</p>
        <div className={`ln-donate__amount${errors.amount ? ' is-bad' : ''}`}>
          <div className="ln-donate__amount-main">
            <div className="ln-donate__top">
              <span>Сумма</span>
              <span className="ln-donate__presets">
                {PRESETS.map((p) => (
                  <button
                    type="button"
                    key={p}
                    className={`ln-donate__preset${n === p ? ' is-on' : ''}`}
                    onClick={() => {
                      setAmount(String(p));
                      edited('amount');
                    }}
                  >
                    {groupDigits(p)}
                  </button>
                ))}
              </span>
            </div>
            <input
              className="ln-donate__amount-input"
              inputMode="numeric"
              aria-label="Сумма"
              value={amount}
              onChange={(e) => {
                setAmount(editAmount(e.target.value));
                edited('amount');
              }}
            />
          </div>
          <div className="ln-donate__figure">
            <b className={[errors.amount && 'is-bad', n >= 100000 && 'is-long'].filter(Boolean).join(' ')}>
              {groupDigits(n)} ₽
            </b>
            {errors.amount && <span className="ln-donate__err">{errors.amount}</span>}
          </div>
        </div>
        <DonateField
          label="ID персонажа"
          value={gameId}
          inputMode="numeric"
          error={!!errors.gameId}
          idleHint="в игре справа от времени"
          hint={hint && <span className={hint[1]}>{hint[0]}</span>}
          onValueChange={(v) => {
            setGameId(editGameId(v));
            edited('gameId');
          }}
        />
        <DonateField
          label="Email для чека"
          type="email"
          value={email}
          errorText={errors.email}
          idleHint="name@example.ru"
          onValueChange={(v) => {
            setEmail(editEmail(v));
            edited('email');
          }}
        />
        <label className={`ln-donate__agree${agreed ? ' is-on' : ''}`}>
          <input
            type="checkbox"
            className="ln-donate__check"
            checked={agreed}
            onChange={(e) => {
              setAgreed(e.target.checked);
              setFormError(null);
            }}
          />
          <span className="ln-donate__box" aria-hidden="true">
            <svg viewBox="0 0 16 16">
              <path d="M3 8.5l3 3 7-7" />
            </svg>
          </span>
          <span>
            Согласен с <ExternalLink href={OFFER_URL}>офертой</ExternalLink> и{' '}
            <ExternalLink href={PRIVACY_URL}>политикой конфиденциальности</ExternalLink>
          </span>
        </label>
        <p className="ln-donate__err" role="alert">
          {formError || ''}
        </p>
        <button
          type="button"
          className={`ln-donate__pay${agreed && !submitting ? ' is-ready' : ''}`}
          disabled={!agreed || submitting}
          onClick={submit}
        >
          {submitting ? 'Переход к оплате…' : 'Перейти к оплате'}
        </button>
      </div>
      <aside className="ln-donate__guide">
        <h3>
          Как это <span className="ln-donate__accent">работает?</span>
        </h3>
        <p>
          Пополнение на сайте — добровольный донат в поддержку Brenvo. После оплаты на баланс персонажа
          зачисляется игровая валюта (1 ₽ = 1 единица). На неё в{' '}
          <ExternalLink href={SHOP_URL}>магазине</ExternalLink> покупают игровые ценности — транспорт,
          документы, привилегии, наборы и другое.
        </p>
        <p>
          Игровая валюта и игровые ценности существуют только в игровом процессе, не являются деньгами и не
          обмениваются на рубли. Вне игры права собственности на них не возникает.
        </p>
        <p>
          Зачисление на баланс — автоматически после подтверждения платежа, обычно в течение нескольких минут.
        </p>
        <p>
          Контакты и условия возврата:{' '}
          <ExternalLink href={CONTACTS_URL}>{CONTACTS_URL.replace(/^https?:\/\//, '')}</ExternalLink>
        </p>
      </aside>
    </section>
  );
}
