#include "server/TrackerInterfaceCreator.h"

#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "foundation/ZAVException.h"
#include "server/DoroTrackerInterface.h"

namespace Norvek {

TrackerInterfaceCreator::TrackerInterfaceCreator() = default;

TrackerInterfaceCreator::~TrackerInterfaceCreator() {
    m_last.reset();
}

const std::string& TrackerInterfaceCreator::FixedIdentifier() {
    // A function-local static is built exactly once, also when several
    // threads ask at the same time.
    static const std::string identifier =
        boost::uuids::to_string(boost::uuids::random_generator()());
    return identifier;
}

std::shared_ptr<TrackerInterface> TrackerInterfaceCreator::Create(
    const boost::filesystem::path& configFolder, const std::string& identifier) {
    if (identifier == FixedIdentifier()) {
        // A caller asking for the current interface would otherwise be
        // handed an empty pointer to use.
        if (!m_last) {
            throw NotFoundException("Create", __LINE__,
                                    "No tracker interface exists yet that could be shared.\n");
        }
        return m_last;
    }

    std::shared_ptr<TrackerInterface> made = std::make_shared<DoroTrackerInterface>(
        configFolder, identifier, &m_server, m_count, m_signal, m_mutex);

    // The earlier servers would go on driving the same cameras beside the
    // new one (and share the process-wide settings and model database with
    // it): delete them. Their interfaces stay valid and answer defaults.
    for (const std::weak_ptr<TrackerInterface>& earlier : m_made) {
        if (std::shared_ptr<TrackerInterface> alive = earlier.lock()) alive->DestroyServer();
    }
    m_made.assign(1, made);

    // The interface held before is released only now, so the count rises
    // before it falls.
    m_last = std::move(made);
    return m_last;
}

std::shared_ptr<TrackerInterface>& TrackerInterfaceCreator::operator()() {
    return GetLast();
}

std::shared_ptr<TrackerInterface>& TrackerInterfaceCreator::GetLast() {
    return m_last;
}

void TrackerInterfaceCreator::SetTrackerInterface(std::shared_ptr<TrackerInterface> tracker) {
    m_last = std::move(tracker);
}

}  // namespace Norvek
