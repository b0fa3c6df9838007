// The assistant tab "ai": the chat panel, and the two footer controls the
// reference window shows while the tab is open. The model's state belongs to
// the page (it outlives the tab); the panel's lines only to the open tab.
import React, { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke, listen } from '../shared/bridge.js';
import { AiIcon, MicIcon } from '../shared/icons.jsx';
import { toast, toastOk } from '../shared/toast.js';
import {
  FIRST_WAIT_TEXT,
  MIN_CORPUS,
  READY_TEXT,
  TOO_FEW_THREADS_TEXT,
  acceptLoadedLines,
  boldParts,
  finalAnswer,
  foldProgress,
  heardText,
  isGreeting,
  linesToSave,
  modelSwitchLabel,
  speechErrorText,
  switchFailureText,
} from './assistant.js';
import { localAnswerText, retrieve } from './retrieval.js';

const IDLE = { on: false, busy: false, pct: 0, note: '' };

// The model switch's state for the whole page: sources are the forum threads
// to index when the page holds too few of them.
export function useAiModel(sources) {
  const [model, setModel] = useState(IDLE);
  const [corpus, setCorpus] = useState([]);
  const now = useRef({ model, corpus });
  now.current = { model, corpus };

  useEffect(
    () =>
      listen('dirudoz:ai', (payload) =>
        setModel((m) => ({ ...m, ...foldProgress({ pct: m.pct, note: m.note }, payload) })),
      ),
    [],
  );

  // Counts the presses that switch on: a start that settles after a newer
  // press is that press's to keep.
  const attempt = useRef(0);

  const toggle = useCallback(async () => {
    const { model: m, corpus: held } = now.current;
    if (m.busy) return;
    if (m.on) {
      setModel(IDLE);
      invoke('dirudoz:ai_stop').catch(() => {});
      return;
    }
    const mine = ++attempt.current;
    // Marked busy at once, so a second press before the next render is ignored.
    now.current = { ...now.current, model: { ...m, busy: true } };
    setModel({ on: false, busy: true, pct: 1, note: 'Скачиваю модель…' });
    const index =
      held.length >= MIN_CORPUS
        ? Promise.resolve(held)
        : invoke('dirudoz:ai_index', { sources }).then((answer) => {
            const docs = Array.isArray(answer?.docs) ? answer.docs : [];
            if (docs.length < MIN_CORPUS) throw TOO_FEW_THREADS_TEXT;
            return docs;
          });
    const start = invoke('dirudoz:ai_start');
    try {
      const [docs] = await Promise.all([index, start]);
      setCorpus(docs);
      setModel({ ...IDLE, on: true });
      toastOk(READY_TEXT);
    } catch (error) {
      setModel(IDLE);
      toast(switchFailureText(error));
      // The switch says off: a model the start still brings up is ended once
      // it is up, unless the player has switched on again meanwhile.
      const started = await start.then(
        () => true,
        () => false,
      );
      if (started && attempt.current === mine) invoke('dirudoz:ai_stop').catch(() => {});
    }
  }, [sources]);

  return { model, corpus, toggle };
}

export function AiModelSwitch({ model, onToggle }) {
  return (
    <button
      type="button"
      className={`ln-zak__ai-toggle${model.on ? ' is-on' : ''}`}
      disabled={model.busy}
      onClick={onToggle}
    >
      <AiIcon size={14} />
      <span>{modelSwitchLabel(model)}</span>
    </button>
  );
}

export function AiKeepSwitch({ checked, onChange }) {
  return (
    <label className="ln-zak__ai-keep">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <svg className="ln-zak__ai-keep-box" viewBox="0 0 16 16" aria-hidden="true">
        <rect x="1" y="1" width="14" height="14" rx="4" />
        <path d="M4 8.5l2.6 2.6L12 5.6" />
      </svg>
      <span>Сохранять историю</span>
    </label>
  );
}

const SCOPES = [
  ['all', 'Все'],
  ['laws', 'Законы'],
  ['rules', 'Правила'],
];

function Bubble({ line }) {
  const shown =
    line.role === 'ai' && !line.wait
      ? boldParts(line.text).map((p, i) => (p.bold ? <b key={i}>{p.text}</b> : p.text))
      : line.text;
  return (
    <div className={`ln-zak__bubble ln-zak__bubble--${line.role}${line.wait ? ' is-wait' : ''}`}>{shown}</div>
  );
}

function recognitionClass() {
  if (typeof window === 'undefined') return null;
  return window.SpeechRecognition || window.webkitSpeechRecognition || null;
}

// laws: the law texts in the shape retrieve() takes (with links and groups).
export function AssistantPanel({ model, corpus, laws, saveAiChat }) {
  const [lines, setLines] = useState([]);
  const counter = useRef(1);
  const [input, setInput] = useState('');
  const [scope, setScope] = useState('all');
  const [asking, setAsking] = useState(false);
  const pending = useRef(0);
  const [loaded, setLoaded] = useState(false);
  const [listening, setListening] = useState(false);
  const recognition = useRef(null);
  const heard = useRef('');
  const list = useRef(null);
  const tabs = useRef({});
  const [thumb, setThumb] = useState({ left: 0, width: 0 });

  // The history is loaded once, by the switch as it is when the tab opens.
  useEffect(() => {
    let live = true;
    if (!saveAiChat) {
      setLoaded(true);
      return undefined;
    }
    invoke('dirudoz:ai_chat_load').then(
      (answer) => {
        if (!live) return;
        const got = acceptLoadedLines(answer, counter.current);
        counter.current = got.counter;
        // One render for both, so the lines brought are saved back at once.
        if (got.lines.length) setLines(got.lines);
        setLoaded(true);
      },
      () => live && setLoaded(true),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Saved after a change of the lines or of the switch, never for the load
  // finishing alone: an empty or failed load must not overwrite the file.
  const seen = useRef({ lines, saveAiChat });
  useEffect(() => {
    const changed = seen.current.lines !== lines || seen.current.saveAiChat !== saveAiChat;
    seen.current = { lines, saveAiChat };
    if (!changed || !saveAiChat || !loaded || lines.some((l) => l.wait)) return;
    invoke('dirudoz:ai_chat_save', { lines: linesToSave(lines) }).catch(() => {});
  }, [lines, saveAiChat, loaded]);

  useEffect(
    () =>
      listen('dirudoz:ai', (payload) => {
        const note = typeof payload?.note === 'string' ? payload.note.trim() : '';
        if (!note || !pending.current) return;
        const id = pending.current;
        setLines((ls) => ls.map((l) => (l.id === id && l.wait ? { ...l, text: note } : l)));
      }),
    [],
  );

  useLayoutEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [lines]);

  useLayoutEffect(() => {
    const el = tabs.current[scope];
    if (el) setThumb({ left: el.offsetLeft, width: el.offsetWidth });
  }, [scope]);

  const stopListening = useCallback(() => {
    const r = recognition.current;
    recognition.current = null;
    setListening(false);
    if (r) {
      r.onend = r.onerror = r.onresult = null;
      try {
        r.stop();
      } catch {
        /* already ended */
      }
    }
  }, []);

  // Switching the model off, or leaving the tab, ends listening unsent.
  useEffect(() => {
    if (!model.on) stopListening();
  }, [model.on, stopListening]);
  useEffect(() => stopListening, [stopListening]);

  const ask = useCallback(
    async (text) => {
      const t = String(text ?? '').trim();
      if (!t || !model.on || asking) return;
      const r = retrieve(corpus, t, scope, laws);
      const local = r.hits.length ? localAnswerText(r.hits) : '';
      const context = isGreeting(t) ? '' : r.context;
      const answerId = counter.current++;
      const questionId = counter.current++;
      setLines((ls) => [
        ...ls,
        { id: questionId, role: 'user', text: t, wait: false },
        { id: answerId, role: 'ai', text: FIRST_WAIT_TEXT, wait: true },
      ]);
      pending.current = answerId;
      setAsking(true);
      let shown;
      try {
        const reply = await invoke('dirudoz:ai_ask', { question: t, context });
        shown = finalAnswer({
          failed: false,
          reply: typeof reply === 'string' ? reply : '',
          local,
          firstCode: r.hits[0]?.code,
        });
      } catch {
        shown = finalAnswer({ failed: true, local });
      }
      setLines((ls) => ls.map((l) => (l.id === answerId ? { ...l, text: shown, wait: false } : l)));
      if (pending.current === answerId) pending.current = 0;
      setAsking(false);
    },
    [model.on, asking, corpus, scope, laws],
  );

  const send = () => {
    if (!model.on || asking) return;
    const t = input.trim();
    if (!t) return;
    setInput('');
    ask(t);
  };

  const voice = () => {
    if (asking) return;
    if (listening) {
      const said = heard.current || input;
      stopListening();
      if (said.trim()) {
        setInput('');
        ask(said);
      }
      return;
    }
    if (!model.on) return;
    const Recognition = recognitionClass();
    if (!Recognition) {
      toast('Голос в этом окне недоступен');
      return;
    }
    let r;
    try {
      r = new Recognition();
      r.lang = 'ru-RU';
      r.interimResults = true;
      r.continuous = true;
      r.onresult = (e) => {
        heard.current = heardText(e.results);
        setInput(heard.current);
      };
      r.onend = () => {
        recognition.current = null;
        setListening(false);
      };
      r.onerror = (e) => {
        const text = speechErrorText(e?.error);
        if (text) toast(text);
        stopListening();
      };
      r.start();
    } catch {
      toast('Не удалось включить микрофон');
      return;
    }
    recognition.current = r;
    heard.current = '';
    setListening(true);
  };

  const placeholder = !model.on ? 'Сначала включи модель' : listening ? 'Говорите…' : 'Напишите сообщение';

  return (
    <div className={`ln-zak__ai${model.on ? '' : ' is-off'}`}>
      <div className="ln-zak__ai-list" ref={list}>
        {lines.length === 0 ? (
          <div className="ln-zak__ai-empty">
            <AiIcon size={28} />
            <p>{model.on ? 'Задай любой вопрос' : 'Модель выключена'}</p>
            <p className="ln-zak__ai-hint">Помогаю только по законам и правилам</p>
          </div>
        ) : (
          lines.map((l) => <Bubble key={l.id} line={l} />)
        )}
      </div>
      <div className="ln-zak__ai-compose">
        <div className="ln-zak__ai-scopes" role="tablist" aria-label="Раздел">
          {SCOPES.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={scope === id}
              className={`ln-zak__ai-scope${scope === id ? ' is-on' : ''}`}
              ref={(el) => {
                tabs.current[id] = el;
              }}
              onClick={() => setScope(id)}
            >
              {label}
            </button>
          ))}
          <span
            className="ln-zak__ai-thumb"
            style={{ transform: `translateX(${thumb.left}px)`, width: thumb.width }}
          />
        </div>
        <div className="ln-zak__ai-field">
          <input
            type="text"
            value={input}
            disabled={!model.on}
            placeholder={placeholder}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                send();
              }
            }}
          />
          <button
            type="button"
            className={`ln-zak__mic${listening ? ' is-on' : ''}`}
            aria-label={listening ? 'Стоп' : 'Голос'}
            disabled={!model.on}
            onClick={voice}
          >
            <MicIcon size={14} />
          </button>
          <button
            type="button"
            className="ln-zak__ai-send"
            disabled={!model.on || !input.trim() || asking}
            onClick={send}
          >
            Отправить
          </button>
        </div>
      </div>
    </div>
  );
}
