// The four screens and the footer of the launcher window.
import { DonateScreen } from './DonateScreen.jsx';
import { PlayFooter } from './PlayFooter.jsx';
import { PlayScreen } from './PlayScreen.jsx';
import { SettingsScreen } from './SettingsScreen.jsx';
import { SetupScreen } from './SetupScreen.jsx';

export const defaultPlaces = {
  play: PlayScreen,
  setup: SetupScreen,
  settings: SettingsScreen,
  donate: DonateScreen,
  footer: PlayFooter,
};
