#include "protocol/Serialization.h"

// Builds the entry points for every protocol value type, both directions and
// both archive kinds, so the tracking server and the client find them all in
// the library.
#define ZAV_PROTOCOL_INSTANTIATE
ZAV_PROTOCOL_FOR_EACH_VALUE_TYPE(ZAV_PROTOCOL_ENTRY_POINTS, ZAV_PROTOCOL_INSTANTIATE)
