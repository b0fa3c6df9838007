// The working tabs: the two codes, the rules and the hints, with the
// article and rule cards. Texts come from a remote repository: shown as text only.
import React, { useEffect, useRef } from 'react';
import { ExternalLink } from '../shared/ExternalLink.jsx';
import { CloseIcon } from '../shared/icons.jsx';
import { forumUrl, LAW_LINKS, RULE_GROUPS } from './catalog.js';
import { RULE_DOCS } from './data/rules.js';
import { searchHints, searchRuleRows, searchRulesOverview } from './search.js';
import { arrestsColumn, finesColumn, pddHeading, pddRefs, rulesCount } from './summary.js';

export const DOUBLE_CLICK_MS = 280;
export const ruleDocById = (id) => RULE_DOCS.find((d) => d.id === id) || null;

// One click adds the row to the query after the double-click window; two
// open its card; Ctrl toggles it in the selection. A click still waiting
// when the table goes (another tab, another document) is dropped.
// A mouse click carries the browser's own count (detail): a page held up
// by load sees the clicks late, so while the first one still waits that
// count says whether the second is its double (2) or a click of its own (1).
// Enter has no count (0) and goes by the window alone.
export function useRowClicks({ onSingle, onDouble, onToggle, table }) {
  const pending = useRef(null);
  const cancel = () => {
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = null;
  };
  useEffect(() => cancel, [table]);
  return (e, row) => {
    if (e.ctrlKey || e.metaKey) {
      cancel();
      onToggle(row.code);
    } else if (pending.current && pending.current.code === row.code && e.detail !== 1) {
      cancel();
      onDouble(row);
    } else {
      cancel();
      const timer = setTimeout(() => {
        pending.current = null;
        onSingle(row);
      }, DOUBLE_CLICK_MS);
      pending.current = { code: row.code, timer };
    }
  };
}

// A row takes the focus, and Enter on it is a click (Ctrl+Enter toggles, two
// quick Enters open its card); the page's own Enter rule stays out of it.
const rowProps = (onRow, row) => ({
  tabIndex: 0,
  onClick: (e) => onRow(e, row),
  onKeyDown: (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    onRow(e, row);
  },
});

const Empty = ({ cols }) => (
  <tr>
    <td className="ln-zak__empty" colSpan={cols}>
      Ничего не найдено
    </td>
  </tr>
);

export function CodeTab({ tab, list, frequent, marked, onRow, summary }) {
  const koap = tab === 'koap';
  const cols = koap ? 4 : 3;
  return (
    <>
      <div className="ln-zak__table-wrap">
        <table className={`ln-zak__table${koap ? '' : ' is-uk'}`}>
          <thead>
            <tr>
              <th>Статья</th>
              <th>Расшифровка</th>
              {koap && <th className="ln-mid">ПДД</th>}
              <th className="ln-end">Мера наказания</th>
            </tr>
          </thead>
          <tbody>
            {list.length === 0 && <Empty cols={cols} />}
            {list.map((a, i) => (
              <tr
                key={`${a.code}-${i}`}
                className={marked.has(a.code) ? 'is-on' : undefined}
                {...rowProps(onRow, a)}
              >
                <td>{a.code}</td>
                <td className="ln-wrap">{a.title}</td>
                {koap && <td className="ln-mid">{a.pdd === '-' ? '—' : a.pdd}</td>}
                <td className="ln-end" title={a.penalty}>
                  {a.penalty}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {summary && (
        <div className="ln-zak__sum">
          <div>
            <span>Причина</span>
            <b>{summary.reason}</b>
          </div>
          <div>
            <span>Штрафы</span>
            <b>{finesColumn(summary)}</b>
          </div>
          <div>
            <span>Аресты</span>
            <b>{arrestsColumn(summary)}</b>
          </div>
        </div>
      )}
      <p className="ln-zak__hint">
        {frequent ? 'Частые статьи. ' : ''}Клик добавит статью в поиск, двойной клик откроет подсказку
      </p>
    </>
  );
}

// A press anywhere outside the card closes it: on the veil, the title bar
// above the veil, or the footer beside the panel.
function Modal({ title, onClose, children }) {
  const card = useRef(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const press = (e) => card.current && !card.current.contains(e.target) && close.current();
    document.addEventListener('pointerdown', press, true);
    return () => document.removeEventListener('pointerdown', press, true);
  }, []);
  return (
    <div className="ln-zak-modal" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div className="ln-zak-modal__card" role="dialog" aria-label={title} ref={card}>
        <div className="ln-zak-modal__head">
          <h2>{title}</h2>
          <button type="button" className="ln-zak__close" aria-label="Закрыть" onClick={onClose}>
            <CloseIcon />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export function ArticleCard({ tab, index, code, onClose }) {
  const a = index.articles.find((x) => x.code === code);
  if (!a) return null;
  const body = String(index.info[code] ?? '').trim() || a.title;
  const refs = pddRefs(a.pdd, body).filter((r) => String(index.pdd[r] ?? '') !== '');
  return (
    <Modal title={`Статья ${code} ${tab === 'uk' ? 'УК РФ' : 'КоАП РФ'}`} onClose={onClose}>
      <div className="ln-zak-modal__body">{body}</div>
      <p className="ln-zak-modal__pen">Мера наказания: {a.penalty}</p>
      {refs.map((r) => (
        <section key={r} className="ln-zak-modal__body">
          <h3>{pddHeading(r)}</h3>
          {index.pdd[r]}
        </section>
      ))}
    </Modal>
  );
}

export function RuleCard({ doc, row, onClose }) {
  return (
    <Modal title={`${doc ? doc.title : 'Правила'} · п. ${row.code}`} onClose={onClose}>
      {row.chapter && <p className="ln-zak__kicker">{row.chapter}</p>}
      <div className="ln-zak-modal__body">{row.title}</div>
      {row.penalty && <p className="ln-zak-modal__pen">Наказание: {row.penalty}</p>}
    </Modal>
  );
}

function RuleRows({ rows, marked, onRow }) {
  return (
    <table className="ln-zak__table is-uk">
      <thead>
        <tr>
          <th>Пункт</th>
          <th>Правило</th>
          <th className="ln-end">Наказание</th>
        </tr>
      </thead>
      <tbody>
        {rows.length === 0 && <Empty cols={3} />}
        {rows.map((r, i) => (
          <tr
            key={`${r.code}-${i}`}
            className={marked.has(r.code) ? 'is-on' : undefined}
            {...rowProps(onRow, r)}
          >
            <td>{r.code}</td>
            <td className="ln-wrap">{r.title}</td>
            <td className="ln-end">{r.penalty || '—'}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function RulesTab({ docId, applied, lastRule, marked, onOpen, onRow }) {
  const doc = ruleDocById(docId);
  if (doc)
    return (
      <>
        <div className="ln-zak__table-wrap">
          <RuleRows rows={searchRuleRows(doc.rows, applied)} marked={marked} onRow={onRow} />
        </div>
        <p className="ln-zak__hint">Клик добавит пункт в поиск, двойной клик откроет текст</p>
      </>
    );
  if (applied.trim()) {
    const hits = searchRulesOverview(RULE_GROUPS, RULE_DOCS, applied);
    return (
      <div className="ln-zak__rules ln-zak__rules-hits">
        {hits.length === 0 && <p className="ln-zak__empty">Ничего не найдено</p>}
        {hits.map((h) => (
          <div key={h.item.id} className="ln-zak__rules-hit">
            <button type="button" className="ln-zak__rules-hit-name" onClick={() => onOpen(h.item.id)}>
              {h.item.label}
            </button>
            {h.rows.length > 0 && <RuleRows rows={h.rows} marked={marked} onRow={onRow} />}
          </div>
        ))}
      </div>
    );
  }
  return (
    <div className="ln-zak__rules">
      {RULE_GROUPS.map((g) => (
        <section key={g.id} className="ln-zak__rules-group">
          <ExternalLink className="ln-zak__rules-head" href={forumUrl(g.path)}>
            {g.title}
          </ExternalLink>
          <div className="ln-zak__rules-list">
            {g.items.map((it) => {
              const d = ruleDocById(it.id);
              return (
                <button
                  type="button"
                  key={it.id}
                  className={`ln-zak__rules-item${it.id === lastRule ? ' is-on' : ''}`}
                  onClick={() => onOpen(it.id)}
                >
                  <span>{it.label}</span>
                  {d && d.rows.length > 0 && <small>{rulesCount(d.rows.length)}</small>}
                </button>
              );
            })}
          </div>
        </section>
      ))}
    </div>
  );
}

export function InfoTab({ entries, applied }) {
  const shown = searchHints(entries, applied);
  return (
    <div className="ln-zak__info">
      {shown.length === 0 && <p className="ln-zak__empty">Ничего не найдено</p>}
      {shown.map((e, i) => (
        <article key={i}>
          <small>{e.section}</small>
          <h3>{e.title}</h3>
          <pre>{e.body}</pre>
        </article>
      ))}
      <nav className="ln-zak__links">
        {LAW_LINKS.map((l) => (
          <ExternalLink key={l.id} href={forumUrl(l.path)}>
            {l.label}
          </ExternalLink>
        ))}
      </nav>
    </div>
  );
}
