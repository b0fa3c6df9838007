import React, { useState } from 'react';
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

let calls;
beforeEach(async () => {
  calls = [];
  window.launcherNative = {
    invoke: (name, args) => {
      calls.push([name, args]);
      return Promise.reject('Command app_open_url not found');
    },
    listen: () => () => {},
  };
  vi.resetModules();
});
afterEach(() => {
  cleanup();
  delete window.launcherNative;
});

describe('ExternalLink', () => {
  test.each([
    [
      'with a target: onClick first, then the core opens it',
      'https://t.me/x',
      [['click'], ['app:open_url', { url: 'https://t.me/x' }]],
    ],
    ['without a target: only onClick', undefined, [['click']]],
  ])('%s', async (_, href, expected) => {
    const { ExternalLink } = await import('./ExternalLink.jsx');
    render(
      <ExternalLink href={href} onClick={() => calls.push(['click'])} className="x" data-tip="t">
        link
      </ExternalLink>,
    );
    const a = screen.getByText('link');
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    act(() => a.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(calls).toEqual(expected);
    expect(a.className).toBe('x');
    expect(a.dataset.tip).toBe('t');
  });
});

describe('paste into a field', () => {
  function Controlled() {
    const [value, setValue] = useState('abcd');
    return (
      <>
        <input data-testid="in" value={value} onChange={(e) => setValue(e.target.value)} />
        <output data-testid="state">{value}</output>
      </>
    );
  }

  test.each([
    ['replaces the selection', 1, 3, 'aXYd', 3],
    ['inserts at the caret', 4, 4, 'abcdXY', 6],
  ])('%s and React takes the new value', async (_, start, end, value, caret) => {
    const { insertText } = await import('./focus.js');
    render(<Controlled />);
    const input = screen.getByTestId('in');
    input.focus();
    input.setSelectionRange(start, end);
    act(() => insertText(input, 'XY'));
    expect(screen.getByTestId('state').textContent).toBe(value);
    expect(input.selectionStart).toBe(caret);
  });

  test('selection helpers: a field selection first, else the page selection', async () => {
    const { focusedTextField, selectedText } = await import('./focus.js');
    render(
      <>
        <p>Текст страницы</p>
        <input data-testid="in" defaultValue="поле" />
        <input data-testid="box" type="checkbox" />
      </>,
    );
    expect(focusedTextField()).toBeNull();
    getSelection().selectAllChildren(screen.getByText('Текст страницы'));
    expect(selectedText()).toBe('Текст страницы');
    const input = screen.getByTestId('in');
    input.focus();
    input.setSelectionRange(0, 2);
    expect(focusedTextField()).toBe(input);
    expect(selectedText()).toBe('по');
    screen.getByTestId('box').focus();
    expect(focusedTextField()).toBeNull();
  });
});
