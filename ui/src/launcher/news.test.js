import { describe, expect, test } from 'vitest';
import { htmlToText, newsDate, normalizeNews } from './news.js';

describe('normalizeNews', () => {
  test.each([
    ['null', null, []],
    ['a text', 'x', []],
    ['posts not a list', { posts: { a: 1 } }, []],
    ['tags only and a blank title: dropped', { posts: [{ html: '<p><b></b></p>', title: '  ' }] }, []],
    [
      'list of ready items kept',
      [
        { title: 'Патч', text: 'Новое', url: 'https://t.me/b/1', at: '', channel: 'Brenvo', reactions: [] },
        5,
        { title: 3 },
      ],
      [{ title: 'Патч', text: 'Новое', url: 'https://t.me/b/1', at: '', channel: 'Brenvo', reactions: [] }],
    ],
    [
      'list item with wrong field types is cleaned, not kept as is',
      [{ title: 'A', reactions: 'много', image: { src: 1 }, text: 7 }],
      [{ title: 'A', at: '', text: '', channel: 'Telegram', reactions: [] }],
    ],
  ])('%s', (_, feed, items) => expect(normalizeNews(feed)).toEqual(items));

  test('a post becomes a card: lines, channel, media, reactions', () => {
    const [card] = normalizeNews({
      channel: { title: ' ', username: ' brenvo ' },
      posts: [
        {
          html: 'Заголовок<BR/>вторая &AMP; <i>строка</i></P>\r\n  третья&nbsp;строка\u00a0',
          photos: ['', 'https://cdn/p.jpg'],
          videos: ['https://cdn/v.mp4'],
          is_video: true,
          duration: '0:42',
          url: 'https://t.me/brenvo/5',
          reactions: [
            { emoji: '🔥', count: 5 },
            { emoji: '', count: 3 },
            { emoji: '👍', count: 0 },
            { emoji: '❤', count: 2 },
            { emoji: '😂', count: 1 },
            { emoji: '😮', count: '9' },
            { emoji: '🎉', count: 7 },
            { emoji: '💯', count: 8 },
          ],
        },
      ],
    });
    expect(card).toEqual({
      at: '',
      title: 'Заголовок',
      text: 'вторая & строка третья строка',
      channel: 'brenvo',
      image: 'https://cdn/p.jpg',
      video: 'https://cdn/v.mp4',
      duration: '0:42',
      url: 'https://t.me/brenvo/5',
      reactions: [
        { emoji: '🔥', count: 5 },
        { emoji: '❤', count: 2 },
        { emoji: '😂', count: 1 },
        { emoji: '🎉', count: 7 },
      ],
    });
  });

  test.each([
    [
      'a photo post has no video',
      { text: 'T', photos: ['p'], videos: ['v'] },
      { image: 'p', video: undefined },
    ],
    [
      'a video post without photos uses the video as poster',
      { text: 'T', videos: ['v'], is_video: true },
      { image: 'v', video: 'v' },
    ],
    [
      'a video post with only a photo plays nothing new',
      { text: 'T', photos: ['p'], is_video: true },
      { image: 'p', video: 'p' },
    ],
    [
      'title from the post when the body is empty',
      { html: '<br>', title: ' Итог ' },
      { title: 'Итог', text: '' },
    ],
  ])('%s', (_, post, fields) => {
    const [card] = normalizeNews({ posts: [post] });
    for (const [k, v] of Object.entries(fields)) expect(card[k]).toBe(v);
  });
});

// &amp; goes before &lt;, so an escaped entity decodes too; the result is
// only ever text, so a "<b>" here is shown, never parsed.
test('tags go first, then the entities in their order', () => {
  expect(htmlToText('<a href="x">&amp;lt;b&amp;gt;</a> &LT;i&GT; &quot;x&QUOT; &#39;y&#39;')).toBe(
    '<b> <i> "x" \'y\'',
  );
});

test.each([
  ['', ''],
  [undefined, ''],
  ['вчера', 'вчера'],
  ['2026-03-04T05:06:00', '04.03.2026, 05:06'],
])('news date %j', (value, shown) => expect(newsDate(value)).toBe(shown));
