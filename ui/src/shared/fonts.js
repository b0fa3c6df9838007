// Only the families' subsets the interface uses: Inter all seven at five
// weights, Tektur six at 800, Onest four (not its vietnamese, math or symbols).
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/inter/800.css';
import '@fontsource/tektur/800.css';
import '@fontsource/onest/cyrillic-ext-300.css';
import '@fontsource/onest/cyrillic-300.css';
import '@fontsource/onest/latin-ext-300.css';
import '@fontsource/onest/latin-300.css';
import '@fontsource/onest/cyrillic-ext-400.css';
import '@fontsource/onest/cyrillic-400.css';
import '@fontsource/onest/latin-ext-400.css';
import '@fontsource/onest/latin-400.css';
