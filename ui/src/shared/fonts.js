// Only the faces the style sheet asks for: Inter all seven subsets at 400 to
// 700, Tektur six at 800, Onest four at 300 and 400 (not its vietnamese, math
// or symbols). A weight without a face here would be faked by the browser.
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import '@fontsource/inter/700.css';
import '@fontsource/tektur/800.css';
import './onest.css';
