#pragma once
// The licence agreement shown at the first start, before any other window
// of the client exists. Main thread only.

// Shows the agreement window and returns only when the user accepted and
// confirmed; otherwise (the Quit button, the window closed, or a SIGINT)
// ends the process with exit code 0.
void ShowAgreementWindow();
