// Tarvel: the score file open for a save, on POSIX: its lock, and what a
// rewrite in place or a special file needs.
//
// Design note. The lock is flock(2) on the score file itself, so there is
// no lock file to leave behind; it goes when the table's descriptor closes.
// A blocking flock is bounded by a timer: SIGALRM, with a handler that does
// nothing and no SA_RESTART, interrupts it. A wait takes one timer and one
// sleep however long it is, and the rules wait a quarter of a second at a
// time, so a save that waits wakes a few times a second at most; the
// alarm's handler, mask and timer are given back as they were after each
// wait, even for a game started with SIGALRM blocked.
//
// Only a regular file is ever locked, truncated or rewritten in place;
// anything else at the score file's name (a FIFO, a device) is written to
// where it stands. Every open is non-blocking, so a FIFO or a device never
// hangs the game.
#include "plateforme.h"
#include "posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Horloge = std::chrono::steady_clock;

// Interrupts the wait for the lock; nothing else.
void reveil(int /*signal*/) {}

// Waits for the exclusive lock on `fd` until `limite` at most. Whether it
// got it.
bool attendre(int fd, Horloge::time_point limite)
{
    struct sigaction action {};
    struct sigaction avant {};
    action.sa_handler = reveil; // no SA_RESTART: flock returns EINTR
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &avant);
    // Even when the game was started with it blocked.
    sigset_t alarme{};
    sigset_t masque{};
    ::sigemptyset(&alarme);
    ::sigaddset(&alarme, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarme, &masque);
    // The timer goes on ringing after the time is up: a ring that came just
    // before flock began would otherwise leave it waiting.
    const auto reste =
        std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                     limite - Horloge::now()),
                 std::chrono::microseconds(1));
    itimerval minuterie{};
    minuterie.it_value.tv_sec = static_cast<time_t>(reste.count() / 1000000);
    minuterie.it_value.tv_usec =
        static_cast<suseconds_t>(reste.count() % 1000000);
    minuterie.it_interval.tv_usec = 10000;
    ::setitimer(ITIMER_REAL, &minuterie, nullptr);
    bool pris = false;
    while (!pris) {
        pris = ::flock(fd, LOCK_EX) == 0;
        if (!pris && (errno != EINTR || Horloge::now() >= limite)) {
            break;
        }
    }
    const itimerval arret{};
    ::setitimer(ITIMER_REAL, &arret, nullptr);
    ::sigprocmask(SIG_SETMASK, &masque, nullptr);
    ::sigaction(SIGALRM, &avant, nullptr);
    return pris;
}

} // namespace

bool ouvrirTable(const Emplacement& ou, TableOuverte& t)
{
    Descripteur d(ouvrir(ou, ou.nom, O_RDWR));
    struct stat info {};
    if (!d.ouvert() || ::fstat(numero(d), &info) != 0) {
        return false;
    }
    t.d = std::move(d);
    t.reguliere = S_ISREG(info.st_mode);
    t.empreinte = empreinteDe(info);
    return true;
}

// The table's own descriptor holds the lock: `v` holds nothing here, and
// `t` stays as it is (another system opens it again).
// cppcheck-suppress constParameter
Verrouillage attendreVerrou(const Emplacement& /*ou*/, TableOuverte& t,
                            Verrou& /*v*/, std::chrono::milliseconds duree)
{
    const int fd = numero(t.d);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return Verrouillage::pris;
    }
    if (errno != EWOULDBLOCK) {
        return Verrouillage::sansVerrou; // no locks on this file system
    }
    if (duree <= std::chrono::milliseconds::zero()) {
        return Verrouillage::occupe;
    }
    return attendre(fd, Horloge::now() + duree) ? Verrouillage::pris
                                                : Verrouillage::occupe;
}

bool memeFichier(const Emplacement& ou, const TableOuverte& t)
{
    return meneA(ou, ou.nom, numero(t.d));
}

bool empreinteOuverte(const TableOuverte& t, Empreinte& e)
{
    struct stat info {};
    if (::fstat(numero(t.d), &info) != 0) {
        return false;
    }
    e = empreinteDe(info);
    return true;
}

// A file-size limit is checked first, as fallocate would raise SIGXFSZ.
// Where the file system cannot reserve room, it goes on.
bool faireDeLaPlace(const TableOuverte& t, std::uint64_t taille)
{
    rlimit limite{};
    if (::getrlimit(RLIMIT_FSIZE, &limite) == 0 &&
        limite.rlim_cur != RLIM_INFINITY && taille > limite.rlim_cur) {
        return false;
    }
    return ::fallocate(numero(t.d), 0, 0, static_cast<off_t>(taille)) == 0 ||
           errno == EOPNOTSUPP || errno == ENOSYS;
}

bool ecrireAuDebut(const TableOuverte& t, const std::string& octets)
{
    return ::lseek(numero(t.d), 0, SEEK_SET) == 0 && ecrireTout(t.d, octets);
}

bool tronquer(const TableOuverte& t, std::uint64_t taille)
{
    return ::ftruncate(numero(t.d), static_cast<off_t>(taille)) == 0;
}

bool ecrireSpecial(const Emplacement& ou, const std::string& octets)
{
    Descripteur d(ouvrir(ou, ou.nom, O_WRONLY));
    if (!d.ouvert()) {
        return false;
    }
    const bool ok = ecrireTout(d, octets);
    return d.fermer() && ok;
}
