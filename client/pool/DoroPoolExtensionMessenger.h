#pragma once
// The pool's list of extension listeners and the dispatch of one event
// record to one of them.
//
// The list is guarded by a shared mutex: extension plug-ins normally add and
// remove themselves while no events flow, but a plug-in that does so while
// the pool thread dispatches must not corrupt the list.

#include <boost/thread/shared_mutex.hpp>

#include "connection/DoroClientData.h"
#include "foundation/MessageSource.h"
#include "pool/IDoroClientExtensionListener.h"

class DoroPoolExtensionMessenger
    : public KOA::MessageSource<IDoroClientExtensionListener, DoroClientData, boost::shared_mutex> {
protected:
    // Calls the callback of the record's kind; other kinds call nothing.
    void Notify(IDoroClientExtensionListener* listener, const DoroClientData& record) override;
};
