#include "shell/ServiceList.h"

#include <FL/Fl.H>

#include <algorithm>
#include <deque>
#include <mutex>
#include <tuple>

#include "pool/ZAVInterfaceAccessor.h"

// Reports queued for the main thread. `owner` is set and cleared on the main
// thread only; the queue is shared with the reporting threads.
struct ServiceList::Inbox {
    std::mutex mutex;
    std::deque<std::tuple<std::string, std::string, bool>> reports;
    ServiceList* owner = nullptr;
};

const int ServiceList::kColumnWidths[3] = {180, 100, 0};

ServiceList::ServiceList(int x, int y, int w, int h, const char* label)
    : Fl_Hold_Browser(x, y, w, h, label),
      m_mainThread(std::this_thread::get_id()),
      m_inbox(std::make_shared<Inbox>()) {
    m_inbox->owner = this;
    type(FL_MULTI_BROWSER);
    textsize(11);
    // Names come from discovery: shown as they are, never as format codes.
    format_char(0);
    SetColumns();
}

ServiceList::~ServiceList() {
    // Once RemoveListener returns no report reaches this object any more; a
    // queued awake message then finds no owner.
    if (ZAVInterface* zav = GetZAVInterface()) zav->RemoveListener(this);
    m_inbox->owner = nullptr;
    RemoveAllRows();
}

void ServiceList::Refresh() {
    {
        // Reports queued so far describe the list being thrown away.
        std::lock_guard<std::mutex> lock(m_inbox->mutex);
        m_inbox->reports.clear();
    }
    RemoveAllRows();
    m_knownKeys.clear();
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return;
    zav->RefreshUnitDiscovery();
    zav->AddListener(this);
}

void ServiceList::OnUnitDiscovered(const std::string& name, const std::string& address,
                                   bool found) {
    if (OnMainThread()) {
        // Earlier reports of other threads come first.
        Drain();
        Apply(name, address, found);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_inbox->mutex);
        m_inbox->reports.emplace_back(name, address, found);
    }
    // The message holds the inbox, not the list. When FLTK's queue is full
    // the report waits for the next message or GetDiscoveryError.
    auto* message = new std::shared_ptr<Inbox>(m_inbox);
    if (Fl::awake(DeliverQueued, message) != 0) delete message;
}

void ServiceList::DeliverQueued(void* message) {
    std::unique_ptr<std::shared_ptr<Inbox>> inbox(static_cast<std::shared_ptr<Inbox>*>(message));
    ServiceList* owner = (*inbox)->owner;
    if (owner != nullptr) owner->Drain();
}

void ServiceList::Drain() {
    for (;;) {
        std::tuple<std::string, std::string, bool> report;
        {
            std::lock_guard<std::mutex> lock(m_inbox->mutex);
            if (m_inbox->reports.empty()) return;
            report = std::move(m_inbox->reports.front());
            m_inbox->reports.pop_front();
        }
        Apply(std::get<0>(report), std::get<1>(report), std::get<2>(report));
    }
}

void ServiceList::Apply(const std::string& name, const std::string& address, bool found) {
    const std::string key = KeyOf(name, address);
    const auto known = std::find(m_knownKeys.begin(), m_knownKeys.end(), key);
    if (found) {
        if (known != m_knownKeys.end()) return;
        add(key.c_str(), new Row{name, address});
        m_knownKeys.push_back(key);
        if (size() == 1) select(1);
    } else {
        if (known != m_knownKeys.end()) m_knownKeys.erase(known);
        for (int line = size(); line >= 1; --line) {
            const Row* row = static_cast<const Row*>(data(line));
            if (row != nullptr && row->name == name && row->address == address) {
                remove(line);
                delete row;
            }
        }
    }
    redraw();
}

void ServiceList::OnDiscoveryError(int code) {
    SetDiscoveryError(code != 0 ? code : kUnspecifiedDiscoveryError);
}

void ServiceList::SetDiscoveryError(int code) {
    m_discoveryError = code;
}

int ServiceList::GetDiscoveryError() {
    if (OnMainThread()) Drain();
    return m_discoveryError.load();
}

std::string ServiceList::RowName(int line) const {
    if (line < 1 || line > size()) return std::string();
    const Row* row = static_cast<const Row*>(data(line));
    return row != nullptr ? row->name : std::string();
}

std::string ServiceList::RowAddress(int line) const {
    if (line < 1 || line > size()) return std::string();
    const Row* row = static_cast<const Row*>(data(line));
    return row != nullptr ? row->address : std::string();
}

int ServiceList::handle(int event) {
    const int result = Fl_Hold_Browser::handle(event);
    if (event == FL_SHOW) SetColumns();
    return result;
}

std::string ServiceList::KeyOf(const std::string& name, const std::string& address) {
    return name + "\t" + address + ":" + kCommandPort;
}

void ServiceList::RemoveAllRows() {
    for (int line = 1; line <= size(); ++line) delete static_cast<const Row*>(data(line));
    clear();
}

void ServiceList::SetColumns() {
    column_widths(kColumnWidths);
    column_char('\t');
}
