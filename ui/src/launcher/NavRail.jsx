import React, { useEffect, useState } from 'react';
import mark from '../assets/brenvo-mark.svg';
import { invoke } from '../shared/bridge.js';
import { SOCIAL_URL, socialLinks } from '../shared/config.js';
import { ExternalLink } from '../shared/ExternalLink.jsx';
import { normalizeSocialCounts, socialTip } from '../shared/format.js';
import { BookIcon, BrandIcon, GearIcon, HeartIcon, PlayIcon, ToolboxIcon } from '../shared/icons.jsx';

export const navItems = [
  { id: 'play', label: 'Играть', Icon: PlayIcon, extra: 'ln-nav__item--play', always: true },
  { id: 'setup', label: 'Установка', Icon: ToolboxIcon, always: false },
];

function Item({ label, on, extra, onClick, children }) {
  return (
    <button
      type="button"
      className={`ln-nav__item${extra ? ` ${extra}` : ''}${on ? ' is-on' : ''}`}
      data-tip={label}
      aria-label={label}
      onClick={onClick}
    >
      <span className="ln-nav__icon">{children}</span>
    </button>
  );
}

export function NavRail({ screen, online, onPick, dirudozOpen, onDirudoz }) {
  const [counts, setCounts] = useState({});
  useEffect(() => {
    let live = true;
    invoke('social:fetch', { url: SOCIAL_URL }).then(
      (answer) => live && setCounts(normalizeSocialCounts(answer)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <nav className="ln-nav">
      <img className="ln-nav__mark" src={mark} width="48" height="48" alt="Brenvo - Лаунчер" />
      <div className="ln-nav__online" data-tip={`${online} онлайн`} aria-label={`${online} игроков онлайн`}>
        <span className="ln-nav__dot" />
        <b>{online}</b>
      </div>
      <div className="ln-nav__items">
        {navItems
          .filter((it) => it.always || screen === it.id)
          .map(({ id, label, Icon, extra }) => (
            <Item
              key={id}
              label={label}
              extra={extra}
              on={screen === id}
              onClick={id === 'setup' ? undefined : () => onPick(id)}
            >
              <Icon />
            </Item>
          ))}
        <Item label="Справочник" on={dirudozOpen} onClick={onDirudoz}>
          <BookIcon />
        </Item>
      </div>
      <div className="ln-nav__socials">
        {socialLinks.map(({ id, title, href }) => {
          const tip = socialTip(title, counts[id]);
          return (
            <ExternalLink
              key={id}
              href={href}
              className="ln-nav__item ln-nav__social"
              data-tip={tip}
              aria-label={tip}
            >
              <span className="ln-nav__icon">
                <BrandIcon name={id} />
              </span>
            </ExternalLink>
          );
        })}
      </div>
      <div className="ln-nav__dock">
        <Item
          label="Донат"
          extra="ln-nav__item--donate"
          on={screen === 'donate'}
          onClick={() => onPick('donate')}
        >
          <HeartIcon />
        </Item>
        <Item label="Настройки" on={screen === 'settings'} onClick={() => onPick('settings')}>
          <GearIcon />
        </Item>
      </div>
    </nav>
  );
}
