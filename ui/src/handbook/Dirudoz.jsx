// The handbook's own script, loaded only by its two windows.
import React from 'react';
import { usePainted } from '../shared/painted.js';

function Pending({ what }) {
  const painted = usePainted();
  return (
    <div className={`ln-window ln-window--handbook${painted ? ' is-painted' : ''}`}>
      <p className="ln-handbook__pending">{what}: раздел ещё не готов</p>
    </div>
  );
}

export const DirudozWindow = () => <Pending what="Справочник игрока" />;
export const Dirudoz = DirudozWindow;
export const ShotPickerWindow = () => <Pending what="Скриншот" />;
