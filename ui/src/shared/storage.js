// The page's storage objects. Reading them can throw (storage disabled):
// callers then see null and ignore the failure.
export function webStorage(name) {
  try {
    return window[name];
  } catch {
    return null;
  }
}
export const sessionStore = () => webStorage('sessionStorage');
export const localStore = () => webStorage('localStorage');
