// Tarvel: writing to the score file.
//
// Design note. A write can make the kernel send a signal whose default
// action ends the process: SIGXFSZ past a file-size limit (ulimit -f), and
// SIGPIPE on a FIFO whose reader has gone. For the score file either is just
// a failed write: the save keeps the old table and says so, and the start-up
// table is not created. So both are blocked around the write, which then
// fails with EFBIG or EPIPE, and one that the write raised is taken off
// before the mask is given back. Only this write is covered: a closed
// standard output still ends the game, as it always has.
#include "descripteur.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>

namespace {

constexpr std::array<int, 2> signauxDeLEcriture{SIGPIPE, SIGXFSZ};

} // namespace

bool ecrireTout(int fd, const std::string& contenu)
{
    sigset_t bloques{};
    sigset_t avant{};
    ::sigemptyset(&bloques);
    for (const int signal : signauxDeLEcriture) {
        ::sigaddset(&bloques, signal);
    }
    ::sigprocmask(SIG_BLOCK, &bloques, &avant);

    const char* debut = contenu.data();
    std::size_t reste = contenu.size();
    bool ok = true;
    while (ok && reste > 0) {
        const ssize_t ecrit = ::write(fd, debut, reste);
        if (ecrit > 0) {
            debut += ecrit;
            reste -= static_cast<std::size_t>(ecrit);
        } else if (ecrit == 0 || errno != EINTR) {
            ok = false;
        }
    }

    // Take off what the write raised, not a signal the caller held back.
    sigset_t enAttente{};
    ::sigpending(&enAttente);
    for (const int signal : signauxDeLEcriture) {
        if (::sigismember(&enAttente, signal) == 1 &&
            ::sigismember(&avant, signal) == 0) {
            sigset_t seul{};
            ::sigemptyset(&seul);
            ::sigaddset(&seul, signal);
            const timespec aussitot{};
            ::sigtimedwait(&seul, nullptr, &aussitot);
        }
    }
    ::sigprocmask(SIG_SETMASK, &avant, nullptr);
    return ok;
}
