#include "connection/ClientRecordSerialization.h"

// Both directions and both archive kinds of the client-only records.
#define ZAV_CLIENT_RECORD_INSTANTIATE
ZAV_PROTOCOL_ENTRY_POINTS(ZAV_CLIENT_RECORD_INSTANTIATE, DoroSerialInfo)
ZAV_PROTOCOL_ENTRY_POINTS(ZAV_CLIENT_RECORD_INSTANTIATE, PanelVersion)
#undef ZAV_CLIENT_RECORD_INSTANTIATE
