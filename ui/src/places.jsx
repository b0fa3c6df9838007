// Where the four screens and the footer go. Until they are built, each
// place shows its title and what the core has reported so far, failures
// included, so a missing command shows as an error and never as sample data.
import React from 'react';
import { COPYRIGHT } from './BootGate.jsx';

const TITLES = { play: 'Играть', setup: 'Установка', settings: 'Настройки', donate: 'Донат' };

function Place({ id, children }) {
  return (
    <section className={`ln-place ln-place--${id}`} data-screen={id}>
      <h2 className="ln-place__title">{TITLES[id]}</h2>
      {children}
    </section>
  );
}

export function PlayPlace({ statusError }) {
  return (
    <Place id="play">
      {statusError && (
        <p className="ln-place__error" role="alert">
          Статус сервера недоступен: {statusError}
        </p>
      )}
    </Place>
  );
}

export const SetupPlace = () => <Place id="setup" />;

export function SettingsPlace({ version }) {
  return <Place id="settings">{version && <p className="ln-place__line">Версия {version}</p>}</Place>;
}

export const DonatePlace = () => <Place id="donate" />;

export function FooterPlace() {
  return (
    <footer className="ln-play__foot">
      <span className="ln-play__copy">{COPYRIGHT}</span>
    </footer>
  );
}

export const defaultPlaces = {
  play: PlayPlace,
  setup: SetupPlace,
  settings: SettingsPlace,
  donate: DonatePlace,
  footer: FooterPlace,
};
