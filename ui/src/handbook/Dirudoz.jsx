// The handbook's own script, loaded only by its two windows.
import React from 'react';

function Pending({ what }) {
  return (
    <div className="ln-window ln-window--handbook">
      <p className="ln-handbook__pending">{what}: раздел ещё не готов</p>
    </div>
  );
}

export const DirudozWindow = () => <Pending what="Справочник игрока" />;
export const Dirudoz = DirudozWindow;
export const ShotPickerWindow = () => <Pending what="Скриншот" />;
