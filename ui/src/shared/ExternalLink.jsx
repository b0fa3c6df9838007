import React from 'react';
import { invoke } from './bridge.js';

// The system browser opens it; the page itself never navigates away.
export function openUrl(url) {
  invoke('app:open_url', { url }).catch(() => {});
}

export function ExternalLink({ href, onClick, children, ...rest }) {
  const click = (e) => {
    e.preventDefault();
    if (onClick) onClick(e);
    if (href) openUrl(href);
  };
  return (
    <a href={href} onClick={click} {...rest}>
      {children}
    </a>
  );
}
