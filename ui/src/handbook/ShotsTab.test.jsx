import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import NAMES from '../shared/category-names.json';
import { defaultPrefs } from './prefs.js';
import { DRAW_PAST } from './ShotsTab.jsx';
import { closeHandbook, openHandbook } from './testPage.js';

// The core's screenshot commands, answered here.
const shot = (id, folder, stamp) => ({
  id,
  name: id
    .split('\\')
    .pop()
    .replace(/\.\w+$/, ''),
  folder,
  at: id,
  stamp,
});
const LIST = [shot('a.png', '', 300), shot('ДТП\\b.png', 'ДТП', 200), shot('ДТП\\c.jpg', 'ДТП', 100)];

// Base64 of bytes of any length.
const bigBase64 = (bytes) => {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
};
// jsdom draws nothing and runs no worker: the pictures made (on the page's
// thread, as where no worker runs) and the canvases drawn on, recorded.
function stubCanvas(made, drawn) {
  const saved = [globalThis.createImageBitmap, HTMLCanvasElement.prototype.getContext];
  globalThis.createImageBitmap = async (blob) => {
    made.push(blob);
    return { width: 4, height: 2, close() {} };
  };
  HTMLCanvasElement.prototype.getContext = function (kind) {
    return kind === '2d' ? { drawImage: () => drawn.push([this.width, this.height]) } : null;
  };
  return () => {
    [globalThis.createImageBitmap, HTMLCanvasElement.prototype.getContext] = saved;
  };
}

let host;
async function open(
  role,
  { categories = ['ДТП', 'Задержания'], answers = {}, globals = {}, initTab = 'shots' } = {},
) {
  const prefs = { ...defaultPrefs(), screenshot: { basePath: 'D:\\S', monitor: 0, categories } };
  host = await openHandbook({
    initTab,
    globals,
    picker: role === 'picker',
    answers: {
      'dirudoz:prefs': prefs,
      // A fresh list each time, as the core's answer is.
      'dirudoz:screenshot_list': () => LIST.map((s) => ({ ...s })),
      'dirudoz:screenshot_thumb': ({ id }) =>
        id.endsWith('.jpg') ? Promise.reject('неподдерживаемый формат') : `data:image/png;base64,${id}`,
      'dirudoz:screenshot_preview': ({ id }) => `data:image/png;base64,full-${id}`,
      'dirudoz:screenshot_copy': ({ id }) => (id.endsWith('.jpg') ? Promise.reject('нужен PNG') : null),
      'dirudoz:screenshot_save': ({ folder }) =>
        folder ? `${folder}\\01.01.2026 10-00-00.png` : '01.01.2026 10-00-00.png',
      ...answers,
    },
  });
}
const tiles = () => [...document.querySelectorAll('.ln-gtile')].map((t) => t.dataset.id);
const toasts = () => [...document.querySelectorAll('.ln-alert')].map((t) => t.textContent);
const chip = (name) => screen.getByText(name, { selector: '.ln-zak__chip span' }).parentElement;

afterEach(() => {
  cleanup();
  closeHandbook();
});

describe('picker card keys', () => {
  const twelve = Array.from({ length: 12 }, (_, i) => `к${i + 1}`);
  it.each([
    ['no categories: key 1 saves into the base folder', [], '1', { folder: null }],
    ['key 9 saves the ninth of twelve', twelve, '9', { folder: 'к9' }],
    ['key 3 with two categories does nothing', ['a', 'b'], '3', undefined],
    ['Ctrl+1 does nothing', twelve, { key: '1', ctrlKey: true }, undefined],
  ])('%s', async (_, cats, key, saved) => {
    await open('picker', { globals: { __DIRUDOZ_SHOT_CATS__: cats } });
    fireEvent.keyDown(document.body, typeof key === 'string' ? { key } : key);
    expect(host.args('dirudoz:screenshot_save')[0]).toEqual(saved);
  });

  it('shows the placeholder and the key hints, also past 9; Escape cancels', async () => {
    await open('picker', { globals: { __DIRUDOZ_SHOT_CATS__: [] } });
    expect(screen.getByRole('button', { name: /Основной/ }).textContent).toBe('Основной[ клавиша 1 ]');
    host.emit('dirudoz:shot', {
      pending: true,
      categories: Array.from({ length: 11 }, (_, i) => `к${i + 1}`),
    });
    expect(screen.getByRole('button', { name: /к11/ }).textContent).toBe('к11[ клавиша 11 ]');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(host.names()).toContain('dirudoz:screenshot_cancel');
  });

  it('in the reference window a save hides the card and reloads the gallery', async () => {
    await open('window', { initTab: 'settings' });
    const lists = host.args('dirudoz:screenshot_list').length;
    host.emit('dirudoz:shot', { pending: true, categories: ['ДТП'] });
    fireEvent.keyDown(document.body, { key: '1' });
    await act(async () => {});
    expect(document.querySelector('.ln-zak-shot')).toBeNull();
    expect(toasts()).toContain('Скриншот сохранён: ДТП\\01.01.2026 10-00-00.png');
    expect(host.args('dirudoz:screenshot_list').length).toBeGreaterThan(lists);
  });
});

describe('gallery', () => {
  it('a JPEG keeps its placeholder and cannot be copied', async () => {
    await open('window');
    expect(tiles()).toEqual(['a.png', 'ДТП\\b.png', 'ДТП\\c.jpg']);
    const jpeg = document.querySelector('[data-id="ДТП\\\\c.jpg"]');
    expect(jpeg.querySelector('.ln-gtile__wait')).toBeTruthy();
    expect(document.querySelector('[data-id="a.png"] img').alt).toBe('a');
    fireEvent.click(jpeg.querySelector('[aria-label="Копировать"]'));
    await act(async () => {});
    expect(toasts()).toContain('нужен PNG');
  });

  it('removing the active chip clears the filter', async () => {
    await open('window');
    fireEvent.click(chip('ДТП'));
    expect(tiles()).toEqual(['ДТП\\b.png', 'ДТП\\c.jpg']);
    fireEvent.click(chip('Задержания'));
    expect(screen.getByText('В этой категории скриншотов нет')).toBeTruthy();
    fireEvent.click(chip('Задержания'));
    fireEvent.click(chip('ДТП'));
    fireEvent.click(screen.getByRole('button', { name: 'Удалить ДТП' }));
    expect(tiles()).toHaveLength(3);
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.screenshot.categories).toEqual(['Задержания']);
  });

  it('deleting the shot in the full view closes the view', async () => {
    await open('window');
    fireEvent.click(document.querySelector('[data-id="a.png"] .ln-gtile__open'));
    await act(async () => {});
    expect(screen.getByAltText('Скриншот').src).toContain('full-a.png');
    fireEvent.click(document.querySelector('[data-id="a.png"] .ln-gtile__del'));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Удалить' }));
    await act(async () => {});
    expect(host.args('dirudoz:screenshot_delete')).toEqual([{ id: 'a.png' }]);
    expect(screen.queryByAltText('Скриншот')).toBeNull();
    expect(tiles()).toEqual(['ДТП\\b.png', 'ДТП\\c.jpg']);
  });

  it('a large preview is drawn from its bytes, never loaded as an image address', async () => {
    // Three bytes per four Base64 characters: just past the bound.
    const bytes = new Uint8Array((DRAW_PAST / 4 + 1) * 3).map((_, i) => i * 7);
    const url = `data:image/png;base64,${bigBase64(bytes)}`;
    const drawn = [];
    const made = [];
    const restore = stubCanvas(made, drawn);
    try {
      await open('window', { answers: { 'dirudoz:screenshot_preview': () => url } });
      fireEvent.click(document.querySelector('[data-id="a.png"] .ln-gtile__open'));
      await act(async () => {});
      await act(async () => {});
      expect(made).toHaveLength(1);
      expect(made[0].type).toBe('image/png');
      const got = await new Promise((done) => {
        const f = new FileReader();
        f.onload = () => done(new Uint8Array(f.result));
        f.readAsArrayBuffer(made[0]);
      });
      expect(got.length).toBe(bytes.length);
      expect(got.every((b, i) => b === bytes[i])).toBe(true);
      expect(drawn).toEqual([[4, 2]]);
      expect([...document.querySelectorAll('[src]')].map((e) => e.getAttribute('src').length)).not.toContain(url.length);
      const canvas = screen.getByRole('img', { name: 'Скриншот' });
      expect(canvas.tagName).toBe('CANVAS');
      // Closed, the view lets its pixels go at once, not when the canvas is collected.
      fireEvent.click(document.querySelector('.ln-lightbox'));
      expect(document.querySelector('.ln-lightbox')).toBeNull();
      expect([canvas.width, canvas.height]).toEqual([0, 0]);
    } finally {
      restore();
    }
  });

  it('late thumbnails of an earlier list are dropped', async () => {
    const waiting = [];
    await open('window', {
      answers: { 'dirudoz:screenshot_thumb': ({ id }) => new Promise((r) => waiting.push([id, r])) },
    });
    const first = waiting.length;
    // Every keystroke in the folder field lists again.
    fireEvent.change(screen.getByLabelText(/Папка/), { target: { value: 'D:\\T' } });
    await act(async () => {});
    await act(async () => waiting.slice(0, first).forEach(([id, r]) => r(`data:image/png;base64,old-${id}`)));
    expect(document.querySelectorAll('.ln-gtile img')).toHaveLength(0);
    await act(async () => waiting.slice(first).forEach(([id, r]) => r(`data:image/png;base64,new-${id}`)));
    expect(document.querySelector('[data-id="a.png"] img').src).toContain('new-a.png');
  });
});

describe('folder', () => {
  it.each([
    ['the core has a folder: the default is never stored', 'D:\\Mine', 'D:\\Mine'],
    ['a blank folder is filled with the default', '  ', 'C:\\Users\\p\\Pictures\\Screenshots'],
  ])('%s', async (_, coreBase, want) => {
    await open('window', {
      answers: {
        'dirudoz:prefs': {
          ...defaultPrefs(),
          screenshot: { basePath: coreBase, monitor: 0, categories: [] },
        },
        'dirudoz:screenshot_default_path': 'C:\\Users\\p\\Pictures\\Screenshots',
      },
    });
    await act(async () => {});
    const stored = host.args('dirudoz:set_prefs').map((a) => a.prefs.screenshot.basePath);
    expect(stored.at(-1)).toBe(want);
    expect(stored.filter((b) => b !== want && b.trim() !== '')).toEqual([]);
  });
});

describe('footer', () => {
  it.each([
    [' ДТП ', 'Такая категория уже есть'],
    ['a/b', 'Недопустимые символы в названии'],
    ['..', 'Недопустимые символы в названии'],
    ['CON', 'Недопустимые символы в названии'],
    ['.hidden', 'Недопустимые символы в названии'],
    ['точка.', 'Недопустимые символы в названии'],
  ])('the category %j is refused', async (name, error) => {
    await open('window');
    fireEvent.click(screen.getByRole('button', { name: 'Добавить категорию' }));
    fireEvent.change(screen.getByLabelText(/Категория/), { target: { value: name } });
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить' }));
    expect(toasts()).toContain(error);
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.screenshot.categories).toEqual(['ДТП', 'Задержания']);
  });

  // The field holds a name to its bound as stored (NFC): a name the save
  // files is never cut as it is typed, whatever its spelling.
  it.each(NAMES.filter((r) => r.ok).map((r) => [r.name, r]))('the category %j is typed whole', async (name, row) => {
    await open('window', { categories: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить категорию' }));
    fireEvent.change(screen.getByLabelText(/Категория/), { target: { value: name } });
    expect(screen.getByLabelText(/Категория/).value).toBe(name);
    fireEvent.click(screen.getByRole('button', { name: 'Сохранить' }));
    expect(host.args('dirudoz:set_prefs').at(-1).prefs.screenshot.categories.at(-1)).toBe(row.as ?? name);
  });

  it('a decomposed paste past the bound goes in as far as its stored form fits', async () => {
    await open('window', { categories: [] });
    fireEvent.click(screen.getByRole('button', { name: 'Добавить категорию' }));
    const field = screen.getByLabelText(/Категория/);
    fireEvent.change(field, { target: { value: 'x' } });
    fireEvent.change(field, { target: { value: 'x' + 'е\u0308'.repeat(200) } });
    expect(field.value).toBe('x' + 'е\u0308'.repeat(127));
  });

  it('Enter in a blank category field saves nothing', async () => {
    await open('window');
    fireEvent.click(screen.getByRole('button', { name: 'Добавить категорию' }));
    const stores = host.args('dirudoz:set_prefs').length;
    const field = screen.getByLabelText(/Категория/);
    fireEvent.change(field, { target: { value: '  ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(toasts()).toEqual([]);
    expect(host.args('dirudoz:set_prefs')).toHaveLength(stores);
    expect(screen.getByLabelText(/Категория/)).toBeTruthy();
  });

  it('Escape in the category field empties and closes it, and the window hides as for any Escape', async () => {
    await open('window');
    fireEvent.click(screen.getByRole('button', { name: 'Добавить категорию' }));
    const field = screen.getByLabelText(/Категория/);
    fireEvent.change(field, { target: { value: 'Обыски' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(screen.queryByLabelText(/Категория/)).toBeNull();
    expect(host.names()).toContain('window:close');
    fireEvent.click(screen.getByRole('button', { name: 'Добавить категорию' }));
    expect(screen.getByLabelText(/Категория/).value).toBe('');
  });

  it('the capture button shows the picker card for a pending shot', async () => {
    await open('window', {
      answers: { 'dirudoz:screenshot_capture': { pending: true, categories: ['ДТП'] } },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Снять F9' }));
    await act(async () => {});
    expect(screen.getByRole('button', { name: /ДТП\[ клавиша 1 \]/ })).toBeTruthy();
  });
});
