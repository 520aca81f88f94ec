#pragma once
// The exceptions the library passes on to the application unchanged. They
// are not derived from std::exception: catch them as Norvek::ZAVException or
// Norvek::TrackerException (or one of the classes derived from it).

#include "foundation/ZAVException.h"
