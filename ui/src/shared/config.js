// Addresses of the build: overridable at page build time (VITE_* variables),
// defaults are the product's.
const env = import.meta.env || {};

export const SERVICE_BASE = env.VITE_BRENVO_API_ROOT || 'https://api.brenvo.ru';
export const NEWS_URL = `${SERVICE_BASE}/api/telegram/posts?limit=12`;
export const SOCIAL_URL = `${SERVICE_BASE}/api/social`;

// 192.0.2.0/24 is reserved for documentation: a build without the real
// server address never reaches anyone.
const GAME_HOST = env.VITE_BRENVO_GAME_HOST || '192.0.2.10';

export const servers = [
  {
    id: 'main',
    name: 'BRENVO · Нижний Новгород',
    tag: 'Основной',
    host: GAME_HOST,
    port: 22005,
    maxPlayers: 1500,
    statusUrl: `http://${GAME_HOST}:63222/launcher/status`,
  },
];

export const socialLinks = [
  { id: 'vk', title: 'ВКонтакте', href: 'https://vk.com/brenvo' },
  { id: 'discord', title: 'Discord', href: 'https://discord.gg/brenvo' },
  { id: 'telegram', title: 'Telegram', href: 'https://t.me/brenvo' },
  { id: 'youtube', title: 'YouTube', href: 'https://www.youtube.com/@brenvo' },
  { id: 'tiktok', title: 'TikTok', href: 'https://www.tiktok.com/@brenvo' },
  { id: 'site', title: 'Сайт', href: 'https://brenvo.ru' },
];

export const FORUM_BASE = env.VITE_BRENVO_FORUM || 'https://forum.brenvo.ru';
export const SUPPORT_URL = `${FORUM_BASE}/forums/podderzhka.7/`;

export const RAGE_SITE_RU = 'https://rage.mp/ru/';

export const SITE_BASE = 'https://brenvo.ru';
export const OFFER_URL = `${SITE_BASE}/offer`;
export const PRIVACY_URL = `${SITE_BASE}/privacy`;
export const SHOP_URL = `${SITE_BASE}/shop`;
export const CONTACTS_URL = `${SITE_BASE}/contacts`;
