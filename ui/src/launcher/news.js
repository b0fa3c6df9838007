// The news feed as cards. The feed is remote: every field is checked for its
// type before it reaches the page, and its HTML only ever becomes text.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : '');
const nonEmpty = (v) => (typeof v === 'string' && v.trim() !== '' ? v : undefined);
const firstText = (list) => (Array.isArray(list) ? list.find((v) => nonEmpty(v)) : undefined);

export function htmlToText(html) {
  return String(html)
    .replace(/<br\s*\/?>/gi, '\n')
    .replace(/<\/p\s*>/gi, '\n')
    .replace(/<[^>]*>/g, '')
    .replace(/&nbsp;/gi, ' ')
    .replace(/&amp;/gi, '&')
    .replace(/&lt;/gi, '<')
    .replace(/&gt;/gi, '>')
    .replace(/&quot;/gi, '"')
    .replace(/&#39;/g, "'")
    .replace(/\u00a0/g, ' ');
}

const two = (n) => String(n).padStart(2, '0');

// By hand: the ru-RU pattern "DD.MM.YYYY, HH:MM" in local time, the same in
// every engine.
export function newsDate(value) {
  if (value == null || value === '') return '';
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return String(value);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function cleanReactions(list) {
  if (!Array.isArray(list)) return [];
  return list
    .filter(
      (r) =>
        isObject(r) &&
        nonEmpty(r.emoji) &&
        typeof r.count === 'number' &&
        Number.isFinite(r.count) &&
        r.count > 0,
    )
    .slice(0, 4)
    .map((r) => ({ emoji: r.emoji, count: r.count }));
}

const duration = (v) =>
  typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v)) ? v : undefined;

// A list element that is already a card: taken field by field, so a wrong
// type drops the field (or the card) instead of breaking the render.
function listItem(item) {
  if (!isObject(item) || typeof item.title !== 'string' || item.title.trim() === '') return null;
  const out = {
    at: text(item.at),
    title: item.title,
    text: text(item.text),
    channel: nonEmpty(item.channel) || 'Telegram',
    reactions: cleanReactions(item.reactions),
  };
  for (const k of ['image', 'video', 'url']) if (nonEmpty(item[k])) out[k] = item[k];
  if (duration(item.duration) !== undefined) out.duration = item.duration;
  return out;
}

function postItem(post, channel) {
  if (!isObject(post)) return null;
  const body = post.html != null ? htmlToText(text(post.html)) : text(post.text);
  const lines = body
    .replace(/\r/g, '')
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
  const title = lines[0] || text(post.title).trim();
  if (!title) return null;
  const photo = firstText(post.photos);
  const vid = firstText(post.videos);
  const out = {
    at: newsDate(post.date),
    title,
    text: lines.slice(1).join(' ').trim(),
    channel,
    reactions: cleanReactions(post.reactions),
  };
  const image = photo || vid;
  const video = post.is_video === true ? vid || photo : undefined;
  if (image) out.image = image;
  if (video) out.video = video;
  if (duration(post.duration) !== undefined) out.duration = post.duration;
  if (nonEmpty(post.url)) out.url = post.url;
  return out;
}

export function normalizeNews(feed) {
  if (Array.isArray(feed)) return feed.map(listItem).filter(Boolean);
  if (!isObject(feed) || !Array.isArray(feed.posts)) return [];
  const ch = isObject(feed.channel) ? feed.channel : {};
  const channel = text(ch.title).trim() || text(ch.username).trim() || 'Telegram';
  return feed.posts.map((p) => postItem(p, channel)).filter(Boolean);
}

// Only web addresses become links; anything else is shown as plain text.
export const isWebUrl = (v) => typeof v === 'string' && /^https?:\/\//i.test(v.trim());
