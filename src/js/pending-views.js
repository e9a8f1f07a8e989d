// The openers of the views this version does not have yet: each answers that it is not
// available. A view that lands replaces its opener here by an import of its own module.

import { notAvailable } from './dialogs.js';

export const openSettings = () => notAvailable('Settings');
