#pragma once
// The licence agreement shown at the first start, before any other window
// of the client exists. Main thread only.

// Shows the agreement window; true when the user accepted and confirmed,
// false for the Quit button, a window closed otherwise or a SIGINT.
bool AskForAgreement();
