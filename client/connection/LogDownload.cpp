#include "connection/LogDownload.h"

namespace Norvek {
namespace Client {

void LogDownload::Line(const std::string& line) {
    if (line == kEndOfLog) {
        ++m_pendingEnds;
        return;
    }
    WritePendingEnds();
    WriteLine(line);
}

void LogDownload::Finish() {
    // The last end line closes the download; the ones before it were
    // followed by nothing but end lines.
    if (m_pendingEnds > 0) --m_pendingEnds;
    WritePendingEnds();
    if (!m_separated) {
        m_out << std::endl;
        m_separated = true;
    }
}

void LogDownload::WritePendingEnds() {
    for (; m_pendingEnds > 0; --m_pendingEnds) {
        if (m_separated) {
            WriteLine(kEndOfLog);
        } else {
            m_out << std::endl;
            m_separated = true;
        }
    }
}

void LogDownload::WriteLine(const std::string& line) {
    m_out << line << std::endl;
}

}  // namespace Client
}  // namespace Norvek
