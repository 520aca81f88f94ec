#pragma once
// Writing the logs of a log download. The tracking server sends its previous
// log, then its current one, each line as one message and each log ended by
// the line "<<EOF"; a server that cannot open a log may send nothing for it,
// not even its end line.
//
// The end line travels like any other line, so a log that itself contains a
// line "<<EOF" cannot be told from one that ends there. The download
// therefore ends only when the server goes quiet after an end line, and no
// line is dropped: the first end line that more lines follow becomes the
// empty line between the two logs, later ones are kept as text, and the last
// one closes the download.

#include <ostream>
#include <string>

namespace Norvek {
namespace Client {

class LogDownload {
public:
    static constexpr const char* kEndOfLog = "<<EOF";
    // After an end line the next log follows at once; this long a silence
    // means that none follows.
    static constexpr double kQuietAfterEnd = 0.5;

    explicit LogDownload(std::ostream& out) : m_out(out) {}

    // One line as the server sent it.
    void Line(const std::string& line);
    // The server has gone quiet (or the download failed): writes what the
    // end lines still owe.
    void Finish();
    // Whether the last line was an end line, so that a short wait for more
    // decides whether the download is over.
    bool AfterEndLine() const { return m_pendingEnds > 0; }

private:
    void WritePendingEnds();
    void WriteLine(const std::string& line);

    std::ostream& m_out;
    // End lines received since the last ordinary line.
    int m_pendingEnds = 0;
    // Whether the empty line between the two logs has been written.
    bool m_separated = false;
};

}  // namespace Client
}  // namespace Norvek
