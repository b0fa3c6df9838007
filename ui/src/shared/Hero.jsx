// The brand block shared by the boot overlay and the play screen, and the
// copyright line under both.
import React from 'react';

export function Hero({ className = '' }) {
  return (
    <div className={`ln-hero ${className}`.trim()}>
      <p className="ln-hero__lead">Нижний Новгород</p>
      <h1 className="ln-hero__title">
        <span className="ln-hero__brenvo">BRENVO</span>
        <span className="ln-hero__rp">ROLEPLAY</span>
      </h1>
      <p className="ln-hero__text">
        Русская карта. Реальные улицы. Живые фракции.
        <br />
        Строй карьеру в полиции — или поднимайся в криминале.
        <br />
        Каждый выбор оставляет след в твоём личном деле.
      </p>
    </div>
  );
}

export const COPYRIGHT = '© Brenvo Roleplay. Все права защищены.';
