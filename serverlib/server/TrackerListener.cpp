#include "server/TrackerListener.h"

// Defined here so that the class's virtual table lives in one object file.
TrackerListener::~TrackerListener() = default;
