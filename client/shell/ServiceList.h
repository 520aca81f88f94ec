#pragma once
// The list of discovered tracking units in the "Connect to other units"
// dialog: one row per unit (name and address with the command port, in two
// columns), filled from the tracker interface's discovery events.
//
// Threads: the widget is touched on the FLTK main thread only. Discovery
// reports arrive on the thread of whoever reports them (the tracker
// interface's replay on the calling thread, the discovery back end on its
// own thread); reports from another thread are queued and applied on the
// main thread through Fl::awake, in the order they came. The queue lives in
// a shared inbox, so an awake message that is handled after the list was
// deleted finds the inbox and no list, and does nothing.

#include <FL/Fl_Hold_Browser.H>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "pool/IDoroClientListener.h"

class ServiceList : public Fl_Hold_Browser, public IDoroClientListener {
public:
    // The command port shown after each address.
    static constexpr const char* kCommandPort = "27536";

    // An empty list with multiple selection; Refresh fills it. The
    // constructing thread is the main thread.
    ServiceList(int x, int y, int w, int h, const char* label = nullptr);
    // Leaves the tracker interface's listeners, then frees the rows.
    ~ServiceList() override;
    ServiceList(const ServiceList&) = delete;
    ServiceList& operator=(const ServiceList&) = delete;

    // Empties the list, asks for a new discovery pass and registers again,
    // which replays every known unit into the list.
    void Refresh();

    // Adds (found) or removes (lost) the unit's row. On the main thread it
    // applies at once, on any other thread on the main thread's next event
    // pass.
    void OnUnitDiscovered(const std::string& name, const std::string& address, bool found) override;
    // A discovery error from the tracker interface. Its reports carry no
    // code of their own (0), which would read as "no error": such a report
    // is kept as kUnspecifiedDiscoveryError.
    void OnDiscoveryError(int code) override;
    // Stores `code` as it is.
    virtual void SetDiscoveryError(int code);
    // The stored code, 0 while no error was reported. Applies the queued
    // reports first (main thread).
    int GetDiscoveryError();

    // The name and address of a row (1-based, as the browser counts); empty
    // texts for a row that does not exist.
    std::string RowName(int line) const;
    std::string RowAddress(int line) const;

    int handle(int event) override;

    static constexpr int kUnspecifiedDiscoveryError = -1;

private:
    struct Inbox;
    struct Row {
        std::string name;
        std::string address;
    };

    // The row key and shown text: name, tab, address, ":" and the port.
    static std::string KeyOf(const std::string& name, const std::string& address);
    // Applies one report to the widget (main thread).
    void Apply(const std::string& name, const std::string& address, bool found);
    // Applies every queued report (main thread).
    void Drain();
    static void DeliverQueued(void* message);
    void RemoveAllRows();
    void SetColumns();
    bool OnMainThread() const { return std::this_thread::get_id() == m_mainThread; }

    const std::thread::id m_mainThread;
    std::shared_ptr<Inbox> m_inbox;
    std::vector<std::string> m_knownKeys;
    std::atomic<int> m_discoveryError{0};
    static const int kColumnWidths[3];
};
