// The handbook's own script, loaded only by its two windows: the reference
// window (rail, title bar, tabs, footer) and the screenshot picker.
import React, { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import mark from '../assets/brenvo-mark.svg';
import { invoke, listen, shownError } from '../shared/bridge.js';
import { ContextMenu } from '../shared/ContextMenu.jsx';
import { FloatInput } from '../shared/FloatField.jsx';
import {
  AiIcon,
  CameraIcon,
  CloseIcon,
  GearIcon,
  InfoIcon,
  KoapIcon,
  PanelLeftIcon,
  PanelRightIcon,
  RulesIcon,
  UkIcon,
} from '../shared/icons.jsx';
import { usePainted } from '../shared/painted.js';
import { localStore, sessionStore } from '../shared/storage.js';
import { toast, toastOk } from '../shared/toast.js';
import { ToastHost } from '../shared/ToastHost.jsx';
import { LAW_LINKS, RULE_GROUPS, RULE_ITEM_IDS } from './catalog.js';
import { RULE_DOCS } from './data/rules.js';
import builtinInfo from './data/info.txt?raw';
import builtinKoap from './data/koap.ini?raw';
import builtinUk from './data/uk.ini?raw';
import { LawFooter, TimerReadout, useDetentionTimer } from './LawFooter.jsx';
import { AiKeepSwitch, AiModelSwitch, AssistantPanel, useAiModel } from './AssistantTab.jsx';
import { indexSources } from './assistant.js';
import { ArticleCard, CodeTab, InfoTab, ruleDocById, RulesTab, RuleCard, useRowClicks } from './LawTabs.jsx';
import { buildCodeIndex, completeTexts, parseInfo } from './laws.js';
import { SettingsTab } from './SettingsTab.jsx';
import { monitorValue } from './shots.js';
import { MonitorSelect, ShotPickerCard, ShotsFooter, ShotsTab } from './ShotsTab.jsx';
import { mergePrefs, normalizePrefs, PREFS_LIMITS, readLocalPrefs, writeLocalPrefs } from './prefs.js';
import { addCodeToQuery, exactMatches, pushFrequent, shownArticles } from './search.js';
import { fineText, lawyerText, summarize, summarySource } from './summary.js';
import {
  enterApplies,
  isCodeTab,
  escapeStep,
  initialTab,
  isSearchable,
  shotPending,
  tabById,
  tabTip,
  TABS,
  updateCheckToast,
} from './shell.js';

const ignore = () => {};
const DRAG = { 'data-brenvo-drag': '' };
const NO_DRAG = { 'data-brenvo-drag': 'false' };
const FOCUS_DELAY_MS = 40;

export const BUILTIN_TEXTS = { koap: builtinKoap, uk: builtinUk, info: builtinInfo };
const hasRule = (id) => typeof id === 'string' && RULE_ITEM_IDS.includes(id);

// The core's answer when it took the record but could not write its file:
// what the record governs applies already, so the page keeps it.
const WRITE_FAILED = 'Не удалось сохранить настройки справочника';

// The one setter of the preferences: normalised, adopted, kept locally, sent.
// A store the core refuses is shown, and the page takes the stored record
// back, unless a later store has been sent meanwhile.
function usePrefsStore() {
  const [prefs, setPrefs] = useState(() => readLocalPrefs(localStore()));
  const ref = useRef(prefs);
  const sent = useRef(0);
  const adopt = useCallback((next) => {
    ref.current = next;
    setPrefs(next);
    writeLocalPrefs(localStore(), next);
  }, []);
  const save = useCallback(
    (record) => {
      const next = normalizePrefs(record);
      adopt(next);
      const mine = ++sent.current;
      invoke('dirudoz:set_prefs', { prefs: next }).catch((e) => {
        toast(shownError(e, 'Не удалось сохранить настройки'));
        if (typeof e === 'string' && e.startsWith(WRITE_FAILED)) return;
        invoke('dirudoz:prefs').then((core) => {
          if (mine === sent.current && core && typeof core === 'object') adopt(normalizePrefs(core));
        }, ignore);
      });
      return next;
    },
    [adopt],
  );
  return { prefs, prefsRef: ref, save };
}

const TAB_ICONS = {
  ai: AiIcon,
  koap: KoapIcon,
  uk: UkIcon,
  rules: RulesIcon,
  info: InfoIcon,
  shots: CameraIcon,
  settings: GearIcon,
};

function RailButton({ tab, on, keys, onPick }) {
  const Icon = TAB_ICONS[tab.id];
  const tip = tabTip(tab, keys);
  return (
    <button
      type="button"
      className={`ln-nav__item${on ? ' is-on' : ''}`}
      data-tip={tip}
      aria-label={tip}
      aria-pressed={on}
      onClick={() => onPick(tab.id)}
    >
      <span className="ln-nav__icon">
        <Icon />
      </span>
    </button>
  );
}

function Rail({ tab, prefs, onPick, onSide }) {
  const button = (id) => (
    <RailButton key={id} tab={tabById(id)} on={tab === id} keys={prefs.keys} onPick={onPick} />
  );
  const right = prefs.navSide === 'right';
  const sideText = right ? 'Панель справа' : 'Панель слева';
  const SideIcon = right ? PanelRightIcon : PanelLeftIcon;
  return (
    <nav className="ln-nav">
      <img className="ln-nav__mark" src={mark} width="48" height="48" alt="Brenvo - Лаунчер" />
      <div className="ln-nav__items">
        {button('ai')}
        <div className="ln-nav__group">
          {button('koap')}
          {button('uk')}
        </div>
        {button('rules')}
        {button('info')}
        {button('shots')}
      </div>
      <div className="ln-nav__dock">
        <button
          type="button"
          className="ln-nav__item"
          data-tip={sideText}
          aria-label={sideText}
          onClick={onSide}
        >
          <span className="ln-nav__icon">
            <SideIcon />
          </span>
        </button>
        {button('settings')}
      </div>
    </nav>
  );
}

// The page's clipboard: a success toast, or the error toast when refused.
export function copyText(text, okText) {
  let writing;
  try {
    writing = Promise.resolve(navigator.clipboard.writeText(text));
  } catch (e) {
    writing = Promise.reject(e);
  }
  return writing.then(
    () => toastOk(okText),
    () => toast('Не удалось скопировать'),
  );
}

// The tab bodies not built yet say so.
// The forum threads the assistant indexes.
const AI_SOURCES = indexSources(LAW_LINKS, RULE_GROUPS);

export function Dirudoz({ onClose }) {
  const { prefs, prefsRef, save } = usePrefsStore();
  const [start] = useState(() =>
    initialTab(sessionStore() || {}, window.__DIRUDOZ_TAB__, prefsRef.current, hasRule),
  );
  const savedQuery = (t, p) => (isSearchable(t) && p.saveSearch ? p.search[t] : '');
  const [tab, setTab] = useState(start.tab);
  const [ruleDoc, setRuleDoc] = useState(start.rule);
  const [typed, setTyped] = useState(() => savedQuery(start.tab, prefsRef.current));
  const [applied, setApplied] = useState(() => savedQuery(start.tab, prefsRef.current));
  const [selected, setSelected] = useState(() => new Set());
  const [article, setArticle] = useState(null);
  const [ruleCard, setRuleCard] = useState(null);
  const [timerMenu, setTimerMenu] = useState(false);
  const [texts, setTexts] = useState(BUILTIN_TEXTS);
  const [monitors, setMonitors] = useState([]);
  const [pending, setPending] = useState(null);
  const [galleryRev, setGalleryRev] = useState(0);
  const [ready, setReady] = useState(false);
  const [updating, setUpdating] = useState(false);
  const [sort, setSort] = useState('new');
  const [period, setPeriod] = useState({ from: '', to: '' });
  const searchRef = useRef(null);
  const shownRef = useRef({ tab, ruleDoc });
  shownRef.current = { tab, ruleDoc };

  const koap = useMemo(() => buildCodeIndex(texts.koap), [texts.koap]);
  const uk = useMemo(() => buildCodeIndex(texts.uk), [texts.uk]);
  const info = useMemo(() => parseInfo(texts.info), [texts.info]);
  const ai = useAiModel(AI_SOURCES);
  const aiLaws = useMemo(
    () => ({ koap, uk, info, rules: RULE_DOCS, links: LAW_LINKS, groups: RULE_GROUPS }),
    [koap, uk, info],
  );

  const timerExpired = useCallback(() => toastOk('Таймер задержания истёк'), []);
  const detention = useDetentionTimer(timerExpired);

  const focusSearch = useCallback(() => {
    setTimeout(() => searchRef.current && searchRef.current.focus(), FOCUS_DELAY_MS);
  }, []);

  const goTab = useCallback(
    (next) => {
      // The core names the shown tab again on every show: the page keeps its
      // state while hidden, so only a real change resets it.
      if (next === shownRef.current.tab) return;
      const p = prefsRef.current;
      setTab(next);
      if (isSearchable(next) || next === 'rules') {
        const q = savedQuery(next, p);
        setTyped(q);
        setApplied(q);
      }
      setSelected(new Set());
      setArticle(null);
      setRuleDoc(next === 'rules' && hasRule(p.lastRule) ? p.lastRule : null);
      setRuleCard(null);
      setTimerMenu(false);
      focusSearch();
    },
    [prefsRef, focusSearch],
  );
  const goTabRef = useRef(goTab);
  goTabRef.current = goTab;

  useEffect(() => {
    focusSearch();
    let live = true;
    invoke('dirudoz:load').then((t) => live && completeTexts(t) && setTexts(t), ignore);
    invoke('dirudoz:screenshot_monitors').then((m) => live && Array.isArray(m) && setMonitors(m), ignore);
    invoke('dirudoz:prefs')
      .then((core) => {
        if (!live) return;
        const merged = mergePrefs(core, prefsRef.current);
        if (!merged) return;
        // The shown tab goes along, so the core learns it in the same store.
        const t = shownRef.current.tab;
        const doc = shownRef.current.ruleDoc;
        const next = save({ ...merged, lastTab: t, lastRule: t === 'rules' && doc ? doc : '' });
        if (isSearchable(t) && next.saveSearch) {
          setTyped(next.search[t]);
          setApplied(next.search[t]);
        }
      }, ignore)
      .finally(() => live && setReady(true));
    const offs = [
      listen('dirudoz:tab', (t) => {
        if (typeof t === 'string' && tabById(t)) goTabRef.current(t);
      }),
      listen('dirudoz:toast', (t) => {
        if (typeof t === 'string' && t.trim() !== '') toastOk(t);
      }),
      listen('dirudoz:error', (t) => {
        if (typeof t === 'string' && t.trim() !== '') toast(t);
      }),
      listen('dirudoz:shot', (payload) => {
        const cats = shotPending(payload);
        if (cats === undefined) return;
        setPending(cats);
        if (cats) goTabRef.current('shots');
        else setGalleryRev((r) => r + 1);
      }),
    ];
    return () => {
      live = false;
      offs.forEach((off) => off());
    };
  }, [prefsRef, save, focusSearch]);

  // The core keeps the shown tab and rules document for the next opening.
  useEffect(() => {
    if (!ready) return;
    const lastRule = tab === 'rules' && ruleDoc ? ruleDoc : '';
    const p = prefsRef.current;
    if (p.lastTab !== tab || p.lastRule !== lastRule) save({ ...p, lastTab: tab, lastRule });
  }, [ready, tab, ruleDoc, prefsRef, save]);

  const layers = { picker: !!pending, article, ruleCard, ruleDoc, timerMenu, tab };
  const layersRef = useRef(layers);
  layersRef.current = layers;
  const typedRef = useRef(typed);
  typedRef.current = typed;

  useEffect(() => {
    const key = (e) => {
      const l = layersRef.current;
      if (e.key === 'Enter') {
        if (!enterApplies(l)) return;
        e.preventDefault();
        setApplied(typedRef.current);
        setSelected(new Set());
      } else if (e.key === 'Escape') {
        const step = escapeStep(l);
        if (step === 'article') setArticle(null);
        else if (step === 'ruleCard') setRuleCard(null);
        else if (step === 'ruleDoc') {
          setRuleDoc(null);
          setTyped('');
          setApplied('');
        } else if (step === 'timerMenu') setTimerMenu(false);
        else if (step === 'close') onClose();
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, [onClose]);

  const saveQuery = (q) => {
    const p = prefsRef.current;
    if (p.saveSearch && isSearchable(tab)) save({ ...p, search: { ...p.search, [tab]: q } });
  };
  const type = (q) => {
    setTyped(q);
    setApplied(q);
    setSelected(new Set());
    saveQuery(q);
  };

  const rowClick = useRowClicks({
    table: `${tab}:${ruleDoc}`,
    onToggle: (code) =>
      setSelected((sel) => {
        const next = new Set(sel);
        if (next.has(code)) next.delete(code);
        else next.add(code);
        return next;
      }),
    onDouble: (row) => (tab === 'rules' ? setRuleCard(row) : setArticle(row.code)),
    onSingle: (row) => {
      setArticle(null);
      setRuleCard(null);
      const q = addCodeToQuery(typedRef.current, row.code);
      setTyped(q);
      setSelected(new Set());
      saveQuery(q);
    },
  });
  const openRuleDoc = (id) => {
    setRuleDoc(id);
    setRuleCard(null);
    setSelected(new Set());
    setTyped('');
    setApplied('');
    focusSearch();
  };

  const index = tab === 'uk' ? uk : koap;
  const codeView = useMemo(() => {
    if (!isCodeTab(tab)) return null;
    const shown = shownArticles(index, applied, prefs.frequentEnabled, prefs.frequent[tab]);
    const source = summarySource({ articles: index.articles, typed, applied, shown: shown.list, selected });
    const marked = new Set([...selected, ...exactMatches(index.articles, typed).map((a) => a.code)]);
    return { ...shown, marked, source, summary: summarize(source, tab) };
  }, [tab, index, applied, typed, selected, prefs.frequentEnabled, prefs.frequent]);

  const onReason = () => {
    const codes = codeView.source.map((a) => a.code);
    const done = () => {
      const p = prefsRef.current;
      save({ ...p, frequent: { ...p.frequent, [tab]: pushFrequent(p.frequent[tab], codes) } });
    };
    copyText(codeView.summary.reason, 'Причина скопирована').finally(done);
  };

  const updateTexts = () => {
    setUpdating(true);
    invoke('dirudoz:update')
      .then((t) => {
        if (!completeTexts(t)) throw new Error('incomplete');
        setTexts(t);
        toastOk('Справочники обновлены');
      })
      .catch(() => toast('Не удалось обновить справочники'))
      .finally(() => setUpdating(false));
  };

  const doc = tab === 'rules' ? ruleDocById(ruleDoc) : null;
  const heading = doc ? doc.title : tabById(tab).heading;
  const withTools = isSearchable(tab) || tab === 'rules';
  let body;
  if (codeView)
    body = (
      <CodeTab
        tab={tab}
        list={codeView.list}
        frequent={codeView.frequent}
        marked={codeView.marked}
        onRow={rowClick}
        summary={codeView.summary}
      />
    );
  else if (tab === 'rules')
    body = (
      <RulesTab
        docId={ruleDoc}
        applied={applied}
        lastRule={prefs.lastRule}
        marked={new Set([...selected, ...typed.split(/\s+/)])}
        onOpen={openRuleDoc}
        onRow={rowClick}
      />
    );
  else if (tab === 'info') body = <InfoTab entries={info} applied={applied} />;
  else if (tab === 'shots')
    body = (
      <ShotsTab
        prefs={prefs}
        prefsRef={prefsRef}
        save={save}
        ready={ready}
        rev={galleryRev}
        sort={sort}
        from={period.from}
        to={period.to}
      />
    );
  else if (tab === 'settings')
    body = (
      <SettingsTab
        prefs={prefs}
        prefsRef={prefsRef}
        save={save}
        updating={updating}
        onUpdate={updateTexts}
        copy={copyText}
      />
    );
  else if (tab === 'ai')
    body = <AssistantPanel model={ai.model} corpus={ai.corpus} laws={aiLaws} saveAiChat={prefs.saveAiChat} />;

  return (
    <div className={`ln-zak ln-zak--window${prefs.navSide === 'right' ? ' is-nav-right' : ''}`}>
      <Rail
        tab={tab}
        prefs={prefs}
        onPick={goTab}
        onSide={() => save({ ...prefsRef.current, navSide: prefs.navSide === 'right' ? 'left' : 'right' })}
      />
      <section className="ln-zak__panel ln-plaque">
        <header className="ln-zak__bar">
          <div className="ln-zak__brand" {...DRAG}>
            <span className="ln-zak__kicker">Справочник игрока</span>
            <div className="ln-zak__brand-row">
              <h1>{heading}</h1>
              {tab === 'shots' && (
                <MonitorSelect
                  value={monitorValue(prefs.screenshot.monitor, monitors)}
                  monitors={monitors}
                  onPick={(monitor) => {
                    const p = prefsRef.current;
                    save({ ...p, screenshot: { ...p.screenshot, monitor } });
                  }}
                />
              )}
            </div>
          </div>
          {detention.remaining > 0 && (
            <TimerReadout
              remaining={detention.remaining}
              total={detention.timer.total}
              onStop={detention.stop}
            />
          )}
          <button
            type="button"
            className="ln-zak__close"
            aria-label="Закрыть"
            title="Закрыть"
            onClick={onClose}
            {...NO_DRAG}
          >
            <CloseIcon />
          </button>
        </header>
        {withTools && (
          <div className="ln-zak__tools">
            <FloatInput
              label="Поиск"
              suffix="Enter"
              value={typed}
              onChange={type}
              inputRef={searchRef}
              maxBytes={PREFS_LIMITS.textBytes}
            />
            <button type="button" className="ln-zak__btn" onClick={() => type('')}>
              Очистить
            </button>
            {doc && (
              <button
                type="button"
                className="ln-zak__btn"
                onClick={() => {
                  setRuleDoc(null);
                  setRuleCard(null);
                  setSelected(new Set());
                  setTyped('');
                  setApplied('');
                }}
              >
                Назад
              </button>
            )}
          </div>
        )}
        {body}
        {article && codeView && (
          <ArticleCard tab={tab} index={index} code={article} onClose={() => setArticle(null)} />
        )}
        {ruleCard && <RuleCard doc={doc} row={ruleCard} onClose={() => setRuleCard(null)} />}
        {pending && (
          <ShotPickerCard
            categories={pending}
            onSave={(folder) =>
              invoke('dirudoz:screenshot_save', { folder }).then(
                (path) => {
                  setPending(null);
                  setGalleryRev((r) => r + 1);
                  toastOk(path ? `Скриншот сохранён: ${path}` : 'Скриншот сохранён');
                },
                (e) => toast(shownError(e, 'Не удалось сохранить')),
              )
            }
            onOpenFolder={() => invoke('dirudoz:screenshot_open_folder').catch(ignore)}
            onCancel={() => {
              invoke('dirudoz:screenshot_cancel').catch(ignore);
              setPending(null);
            }}
          />
        )}
      </section>
      <footer className="ln-play__foot ln-zak__foot">
        <span className="ln-play__copy">© Brenvo Role Play. Все права защищены.</span>
        {tab === 'shots' && (
          <ShotsFooter
            prefs={prefs}
            prefsRef={prefsRef}
            save={save}
            period={period}
            setPeriod={setPeriod}
            sort={sort}
            setSort={setSort}
            onPending={setPending}
          />
        )}
        {tab === 'ai' && (
          <>
            <AiKeepSwitch
              checked={prefs.saveAiChat}
              onChange={(on) => save({ ...prefsRef.current, saveAiChat: on })}
            />
            <AiModelSwitch model={ai.model} onToggle={ai.toggle} />
          </>
        )}
        {codeView && (
          <LawFooter
            summary={codeView.summary}
            onReason={onReason}
            onFine={() => copyText(fineText(codeView.summary), 'Сумма скопирована')}
            onLawyer={() => copyText(lawyerText(Date.now()), 'Вызов адвоката скопирован')}
            menu={timerMenu}
            onMenu={() => setTimerMenu((m) => !m)}
            running={!!detention.timer}
            onStart={(m) => {
              const minutes = detention.start(m);
              setTimerMenu(false);
              toastOk(`Таймер: ${minutes} мин`);
            }}
            onCancel={() => {
              detention.stop();
              setTimerMenu(false);
            }}
          />
        )}
      </footer>
    </div>
  );
}

function checkUpdate() {
  invoke('app:update_check').then(
    (answer) => toastOk(updateCheckToast(answer)),
    () => toast('Не удалось проверить обновление'),
  );
}

export function DirudozWindow() {
  const painted = usePainted();
  const close = useCallback(() => invoke('window:close').catch(ignore), []);
  return (
    <div className={`ln-window is-zak${painted ? ' is-painted' : ''}`}>
      <Dirudoz onClose={close} />
      <ToastHost />
      <ContextMenu onReload={() => window.location.reload()} onCheckUpdate={checkUpdate} />
    </div>
  );
}

// The picker window: the card alone; the core closes the window after a save.
export function ShotPickerWindow() {
  const [categories, setCategories] = useState(() =>
    Array.isArray(window.__DIRUDOZ_SHOT_CATS__)
      ? window.__DIRUDOZ_SHOT_CATS__.filter((c) => typeof c === 'string')
      : [],
  );
  useEffect(
    () =>
      listen('dirudoz:shot', (payload) => {
        const cats = shotPending(payload);
        if (cats) setCategories(cats);
      }),
    [],
  );
  return (
    <div className="ln-window is-zak is-zak-shot">
      <ShotPickerCard
        categories={categories}
        onSave={(folder) =>
          invoke('dirudoz:screenshot_save', { folder }).catch((e) =>
            toast(shownError(e, 'Не удалось сохранить')),
          )
        }
        onOpenFolder={() => invoke('dirudoz:screenshot_open_folder').catch(ignore)}
        onCancel={() => invoke('dirudoz:screenshot_cancel').catch(ignore)}
      />
      <ToastHost />
    </div>
  );
}
