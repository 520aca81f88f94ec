#pragma once
// The refresh request flag: any client code on the main thread may ask the
// next idle tick to rebuild the main window's state instead of rebuilding it
// at once.

// Asks the next idle tick to rebuild the main window's state.
void RequestUIRefresh();
bool IsRefreshRequested();
void ClearRefreshRequest();
