#pragma once
// The modal About window of the Help menu: the client's version, the
// maker's notice, the legal notice and the notices of the libraries the
// client is built with. Main thread only.

// Shows the About window and returns when it is closed; does nothing while
// one is open (a second Ctrl+H from inside its event loop).
void ShowAboutBox();
