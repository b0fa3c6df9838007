import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The few smallest font faces travel inside the style sheet; every other
// asset stays a file of its own, so the page policy needs no data: fonts
// beyond these and the asset list stays predictable.
const INLINE = [
  /tektur-(cyrillic-ext|greek|vietnamese)-800-normal-?[^/]*\.woff2$/,
  /onest-cyrillic-ext-(300|400)-normal-?[^/]*\.woff2?$/,
];

// Relative addresses: the same files are served from the desktop shell's own
// scheme and from the loopback host, so no origin is baked in.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    assetsInlineLimit: (file) => INLINE.some((re) => re.test(file)),
  },
  // The page starts its workers as modules, as the development server serves them.
  worker: { format: 'es' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    // The first test (or hook) of a file pays for the file's imports; a loaded CI
    // machine can take longer than the default five seconds for that.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
