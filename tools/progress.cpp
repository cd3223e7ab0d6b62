/*
 * Draws a "[done/total]" line on stderr, rewritten with a carriage return and an erase-line
 * sequence. It is drawn only for jobs of more than one item on a terminal, and m_dirty lets Clear
 * erase only what was drawn.
 */
#include "progress.h"

#include <cstdio>

#include "osfile.h"
#include "textformat.h"

namespace dstool {

Progress::Progress(int total) : m_total(total), m_shown(total > 1 && StandardErrorIsTerminal()) {}

Progress::~Progress() { Clear(); }

void Progress::Step(int done, std::string const& what) {
    if (!m_shown) return;
    std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, m_total, Printable(what).c_str());
    std::fflush(stderr);
    m_dirty = true;
}

void Progress::Clear() {
    if (!m_dirty) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_dirty = false;
}

}  // namespace dstool
