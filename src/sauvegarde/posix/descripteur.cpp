// Tarvel: descriptors, the clock and the seed on POSIX; the one write to
// the score file, with SIGPIPE and SIGXFSZ blocked around it so that a
// limit or a FIFO's gone reader is a failed write, never a killed game
// (P14 of DESIGN.md); reads made again after a signal; the sync, to the
// disk itself where the system has a call for it.
#include "sauvegarde/posix/posix.h"
#include "sauvegarde/systeme.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace systeme {

namespace {

constexpr std::array<int, 2> signauxDeLEcriture{SIGPIPE, SIGXFSZ};

} // namespace

Instant maintenant()
{
    return std::chrono::steady_clock::now();
}

unsigned graine()
{
    return static_cast<unsigned>(
               std::chrono::steady_clock::now().time_since_epoch().count()) ^
           static_cast<unsigned>(::getpid());
}

bool Descripteur::fermer()
{
    const Poignee p = std::exchange(p_, sansPoignee);
    return p == sansPoignee || p == dossierCourant ||
           ::close(static_cast<int>(p)) == 0;
}

bool ecrireTout(const Descripteur& d, const std::string& octets)
{
    sigset_t bloques{};
    sigset_t avant{};
    ::sigemptyset(&bloques);
    for (const int signal : signauxDeLEcriture) {
        ::sigaddset(&bloques, signal);
    }
    ::sigprocmask(SIG_BLOCK, &bloques, &avant);

    const char* debut = octets.data();
    std::size_t reste = octets.size();
    bool ok = true;
    while (ok && reste > 0) {
        const ssize_t ecrit = ::write(numero(d), debut, reste);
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
            // Pending and blocked: the wait takes it at once.
            int pris = 0;
            ::sigwait(&seul, &pris);
        }
    }
    ::sigprocmask(SIG_SETMASK, &avant, nullptr);
    return ok;
}

// A read that a signal interrupts is made again.
std::ptrdiff_t lire(const Descripteur& d, char* tampon, std::size_t taille)
{
    ssize_t lu = 0;
    do {
        lu = ::read(numero(d), tampon, taille);
    } while (lu < 0 && errno == EINTR);
    return lu;
}

std::string versDisque(const std::string& texte)
{
    return texte;
}

// Where the system has a sync that also empties the disk's own cache, which
// its fsync leaves (F_FULLFSYNC, macOS), that one; fsync where the file
// system refuses it.
bool synchroniser(const Descripteur& d)
{
#ifdef TARVEL_HAVE_F_FULLFSYNC
    if (::fcntl(numero(d), F_FULLFSYNC) == 0) {
        return true;
    }
#endif
    return ::fsync(numero(d)) == 0;
}

} // namespace systeme
