// Terminal progress of a long subcommand.
#pragma once

#include <string>

namespace dstool {

// One line of progress on stderr, rewritten in place, shown only when stderr
// is a terminal; the line is cleared when done.
class Progress {
public:
    explicit Progress(int total);
    ~Progress();
    Progress(Progress const&) = delete;
    Progress& operator=(Progress const&) = delete;
    void Step(int done, std::string const& what);
    // Clears the line (before any other message goes to stderr).
    void Clear();

private:
    int m_total;
    bool m_shown;
    bool m_dirty = false;
};

}  // namespace dstool
