import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Relative addresses: the same files are served from the desktop shell's own
// scheme and from the loopback host, so no origin is baked in.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
  },
});
