// Which window this page is: the picker wins over the reference window,
// which wins over the launcher.
export function pickRole(search, win) {
  const param = new URLSearchParams(search).get('window');
  if (param === 'dirudoz-shot' || (win && win.__DIRUDOZ_SHOT__)) return 'shot';
  if (param === 'dirudoz' || (win && win.__DIRUDOZ__)) return 'dirudoz';
  return 'launcher';
}
