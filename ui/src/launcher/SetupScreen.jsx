// The first start: the install's four steps as the core reports them.
import React from 'react';

export const STEP_TITLES = {
  gta: 'Поиск GTA V',
  download: 'Загрузка RAGE Multiplayer',
  install: 'Установка клиента',
  verify: 'Проверка файлов',
};
const STATES = {
  done: ['Готово', '✓'],
  work: ['Идёт…', '•'],
  wait: ['Ожидание', null],
  fail: ['Ошибка', '!'],
};

export function stepView(step, index) {
  const [stateText, mark] = STATES[step?.state] || ['', null];
  return {
    title: STEP_TITLES[step?.id] || '',
    stateText,
    mark: mark ?? String(index + 1),
  };
}

export function SetupScreen({ setup, onPick }) {
  const progress = setup || {};
  const steps = Array.isArray(progress.steps) ? progress.steps : [];
  const pct = typeof progress.pct === 'number' && Number.isFinite(progress.pct) ? progress.pct : 0;
  return (
    <section className="ln-place ln-place--setup ln-setup" data-screen="setup">
      <div className="ln-setup__head">
        <p className="ln-setup__kicker">Первый запуск</p>
        <h2 className="ln-place__title">Подготовим всё к игре</h2>
        <p className="ln-setup__lead">
          Лаунчер сам найдёт GTA V, скачает и установит RAGE MP нужной версии, а потом подключит вас к
          серверу. Вмешиваться не нужно — просто подождите.
        </p>
      </div>
      <div className="ln-setup__steps">
        {steps.map((step, i) => {
          const v = stepView(step, i);
          return (
            <div
              key={step?.id ?? i}
              className={`ln-row ln-step is-${step?.state}${step?.state === 'work' ? ' is-on' : ''}`}
            >
              <span className="ln-step__mark">{v.mark}</span>
              <span className="ln-step__body">
                <span className="ln-step__title">{v.title}</span>
                <span className="ln-step__note">{step?.note}</span>
              </span>
              <span className="ln-step__state">{v.stateText}</span>
            </div>
          );
        })}
      </div>
      <div className="ln-setup__foot">
        <div className="ln-setup__now">
          <b>{progress.error || progress.now}</b>
          {progress.info && <span>{progress.info}</span>}
        </div>
        <div className="ln-progress">
          <div
            className={`ln-progress__fill${progress.indeterminate === true ? ' is-indeterminate' : ''}`}
            style={{ width: `${pct}%` }}
          />
        </div>
        <div className="ln-setup__path">
          <span>{progress.gtaPath ? `Игра найдена: ${progress.gtaPath}` : 'Игра пока не найдена'}</span>
          <button type="button" className="ln-link" onClick={() => onPick('gta')}>
            Указать вручную
          </button>
        </div>
      </div>
    </section>
  );
}
