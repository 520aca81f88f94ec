#pragma once
// Sends the process log to a file of its own while it lives, so a test can
// check what was logged.

#include <string>

#include "TestSupport.h"
#include "foundation/Logger.h"

namespace zavtest {

class LogCapture {
public:
    LogCapture() : m_path(m_dir.file("capture.log")) {
        LOG.clear();
        LOG.open(m_path);
    }
    ~LogCapture() { LOG.close(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far (each entry is flushed as it is written).
    std::string text() const { return ReadFile(m_path); }

private:
    TempDir m_dir;
    std::string m_path;
};

}  // namespace zavtest
