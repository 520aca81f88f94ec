/*
 * Translates one event record into a single typed callback on one extension listener, handing over
 * the record, the fields that matter for its event, or both.
 */
#include "pool/DoroPoolExtensionMessenger.h"

// The listener must be non-null, since every handled kind calls straight through it.
void DoroPoolExtensionMessenger::Notify(IDoroClientExtensionListener* listener,
                                        const DoroClientData& record) {
    switch (record.event) {
        case DORO_EVENT_TRACKER_DATA:
            listener->OnTrackerData(record, record.trackerData);
            break;
        case DORO_EVENT_TRAINER_DATA:
            listener->OnTrainerData(record, record.trainerData);
            break;
        case DORO_EVENT_IMAGE_DATA:
            listener->OnImageData(record, record.imageData);
            break;
        case DORO_EVENT_UNIT_CHANGED:
            listener->OnUnitChanged(record);
            break;
        case DORO_EVENT_UNIT_DISCONNECTED:
            listener->OnUnitDisconnected(record, record.unitName, record.unitAddress);
            break;
        // Both kinds share one callback that gets no record; the last argument tells them apart,
        // true for found and false for lost.
        case DORO_EVENT_UNIT_FOUND:
        case DORO_EVENT_UNIT_LOST:
            listener->OnUnitDiscovered(record.unitName, record.unitAddress,
                                       record.event == DORO_EVENT_UNIT_FOUND);
            break;
        // The braces scope the local: without them the jump to default would cross its
        // initialisation, which C++ rejects.
        case DORO_EVENT_DISCOVERY_ERROR: {
            // The callback takes the value by reference; it gets a copy so
            // that the record stays as every other listener sees it.
            int error = record.errorValue;
            listener->OnDiscoveryError(error);
            break;
        }
        // A newly added event kind lands here silently until it gets its own case.
        default:
            break;
    }
}
