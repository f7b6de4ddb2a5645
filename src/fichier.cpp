// Tarvel: the score file on disk.
//
// Design notes.
//
// Nothing here waits on the file for long. Every open is non-blocking, so a
// FIFO or a device at the score file's name cannot hang the game: a FIFO
// with no writer reads as empty, and one with no reader cannot be saved to.
// Only a regular file is ever locked, replaced or truncated; anything else
// is read or written where it stands, and never removed. The name is
// followed to its file under the rule for links in chemin.cpp.
//
// A load reads through a small buffer only as much as the table takes: five
// lines and five counts, whatever follows them. A FIFO or a device gives at
// most 64 KiB, since /dev/zero never ends.
//
// A save locks the score file itself with flock(2), so there is no lock
// file to leave behind. Anyone who may read the file may lock it, so the
// save waits for the lock five seconds at most; after that, or where the
// file system has no locks, it goes on without it. Then it checks that the
// name still leads to the file it opened: another run may have renamed a
// new table over it meanwhile, and then it starts again on the new file
// (which it does not wait for again once its time is up). Then it rereads
// the file and lets the caller enter its result into the table as it now
// stands, so that runs sharing a score file never save over each other's
// records. The lock is held for the reread and the write only, never while
// a question waits for the player.
//
// A file that exists but cannot be reread is not saved to: the table the
// save would write blind could drop records it cannot see.
//
// The new table replaces the old one through a temporary file (see
// temporaire.cpp) that takes the old file's owner, group, mode and access
// ACL, so a file shared by a group, or by an ACL, stays shared. Where that
// is refused (a directory the player may not write, a sticky directory
// holding another user's file) or where the new file could not have what
// the old one has, the table is rewritten in place through the descriptor
// that holds the lock: room made for it first, so that a file-size limit or
// a full disk stops it before it starts, then written, truncated to its
// length, synced. Unlike the rename, that cannot keep the old table if the
// machine stops half-way. A file that does not exist yet is made whole and
// never over one that appeared meanwhile: then the save starts again, and
// enters its result into it.
#include "fichier.h"

#include "chemin.h"
#include "descripteur.h"
#include "temporaire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

namespace {

using Horloge = std::chrono::steady_clock;

// A FIFO or a device gives at most this much.
constexpr std::size_t plafondSpecial = 65536;

// How long a save waits for another one's lock.
constexpr std::chrono::seconds attenteVerrou{5};

// A save starts again when the file it locked was replaced, or when a file
// appeared where it was making one; this many times at most.
constexpr int passesMax = 16;

// Reads a descriptor only when the stream runs out, at most `plafond` bytes
// in all. A FIFO with nothing in it ends the stream.
class Lecture : public std::streambuf {
public:
    Lecture(int fd, std::size_t plafond) : fd_(fd), reste_(plafond) {}

protected:
    // Called by the stream when it has read all it holds.
    // cppcheck-suppress unusedFunction
    int_type underflow() override
    {
        if (gptr() == egptr()) {
            const std::size_t voulu = std::min(tampon_.size(), reste_);
            ssize_t lu = 0;
            do {
                lu = voulu == 0 ? 0 : ::read(fd_, tampon_.data(), voulu);
            } while (lu < 0 && errno == EINTR);
            if (lu <= 0) {
                return traits_type::eof();
            }
            reste_ -= static_cast<std::size_t>(lu);
            setg(tampon_.data(), tampon_.data(), tampon_.data() + lu);
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    std::size_t reste_;
    std::array<char, 4096> tampon_{};
};

// Interrupts the wait for the lock; nothing else.
void reveil(int /*signal*/) {}

// Takes the exclusive lock on `fd`, waiting until `limite` at most. The save
// goes on either way: without the lock when the time is up or the file
// system has no locks.
void verrouiller(int fd, Horloge::time_point limite)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        return;
    }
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
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR &&
           Horloge::now() < limite) {
    }
    const itimerval arret{};
    ::setitimer(ITIMER_REAL, &arret, nullptr);
    ::sigprocmask(SIG_SETMASK, &masque, nullptr);
    ::sigaction(SIGALRM, &avant, nullptr);
}

// Whether a failure is a refusal, after which the table may still be
// rewritten in place.
bool refus()
{
    return errno == EACCES || errno == EPERM;
}

// The permission bits that a new file gets under the current umask, which
// is left as it was.
mode_t modeParDefaut()
{
    const mode_t masque = ::umask(0);
    ::umask(masque);
    return 0666 & ~masque;
}

// Makes room in `fd` for `taille` bytes before a byte of it is overwritten:
// a file-size limit or a full disk then fails the rewrite with the old table
// still whole. Where the file system cannot reserve room, it goes on.
bool faireDeLaPlace(int fd, std::size_t taille)
{
    rlimit limite{};
    if (::getrlimit(RLIMIT_FSIZE, &limite) == 0 &&
        limite.rlim_cur != RLIM_INFINITY && taille > limite.rlim_cur) {
        return false;
    }
    return ::fallocate(fd, 0, 0, static_cast<off_t>(taille)) == 0 ||
           errno == EOPNOTSUPP || errno == ENOSYS;
}

// Gives the new file `vers` the access ACL of the old one `de`, if it has
// one, so that the users it names may still save.
bool copierAcl(int de, int vers)
{
    const char* const acl = "system.posix_acl_access";
    const ssize_t taille = ::fgetxattr(de, acl, nullptr, 0);
    if (taille < 0) {
        return errno == ENODATA || errno == ENOTSUP;
    }
    std::vector<char> valeur(static_cast<std::size_t>(taille));
    const ssize_t lue = ::fgetxattr(de, acl, valeur.data(), valeur.size());
    return lue >= 0 && ::fsetxattr(vers, acl, valeur.data(),
                                   static_cast<std::size_t>(lue), 0) == 0;
}

// Rewrites the locked file `fd` from its start: the table, the truncation to
// its length, the sync, and a close that reports a lost write.
bool reecrireSurPlace(Descripteur& fd, const std::string& contenu)
{
    const bool ok =
        faireDeLaPlace(fd.fd(), contenu.size()) &&
        ::lseek(fd.fd(), 0, SEEK_SET) == 0 && ecrireTout(fd.fd(), contenu) &&
        ::ftruncate(fd.fd(), static_cast<off_t>(contenu.size())) == 0 &&
        ::fsync(fd.fd()) == 0;
    return fd.fermer() && ok;
}

// Writes `contenu` to the FIFO, socket or device at `ou`, as it stands.
bool ecrireSpecial(const Emplacement& ou, const std::string& contenu)
{
    Descripteur fd(ouvrir(ou, O_WRONLY));
    if (fd.fd() < 0) {
        return false;
    }
    const bool ok = ecrireTout(fd.fd(), contenu);
    return fd.fermer() && ok;
}

// Creates the file at `ou` holding `contenu`: a temporary file, written and
// synced, that takes the name only while it is free (EEXIST otherwise).
bool creerEntier(const Emplacement& ou, const std::string& contenu)
{
    Temporaire t;
    if (!creerTemporaire(ou, t)) {
        return false;
    }
    if (!ecrireTout(t.fd.fd(), contenu) ||
        ::fchmod(t.fd.fd(), modeParDefaut()) != 0 || ::fsync(t.fd.fd()) != 0 ||
        !publier(ou, t, false)) {
        abandonner(ou, t);
        return false;
    }
    return terminer(ou, t);
}

// Puts `contenu` in the place of the locked regular file `fd`, whose state
// was `avant`: a new file with its owner, group, mode and ACL, renamed over
// it; or, where that is refused, the same file rewritten in place.
bool remplacer(const Emplacement& ou, Descripteur& fd, const struct stat& avant,
               const std::string& contenu)
{
    Temporaire t;
    if (!creerTemporaire(ou, t)) {
        return refus() && reecrireSurPlace(fd, contenu);
    }
    struct stat nouveau {};
    if (::fstat(t.fd.fd(), &nouveau) != 0) {
        abandonner(ou, t);
        return false;
    }
    if ((nouveau.st_uid != avant.st_uid || nouveau.st_gid != avant.st_gid) &&
        ::fchown(t.fd.fd(), avant.st_uid, avant.st_gid) != 0) {
        // EINVAL: an owner that this user namespace cannot name.
        const bool impossible = refus() || errno == EINVAL;
        abandonner(ou, t);
        return impossible && reecrireSurPlace(fd, contenu);
    }
    // The mode after the write, which clears the set-id bits; the ACL after
    // the mode, which would change its mask.
    if (!ecrireTout(t.fd.fd(), contenu) ||
        ::fchmod(t.fd.fd(), avant.st_mode & 07777) != 0) {
        abandonner(ou, t);
        return false;
    }
    if (!copierAcl(fd.fd(), t.fd.fd())) {
        abandonner(ou, t);
        return reecrireSurPlace(fd, contenu);
    }
    if (::fsync(t.fd.fd()) != 0) {
        abandonner(ou, t);
        return false;
    }
    if (!publier(ou, t, true)) {
        const bool refuse = refus();
        abandonner(ou, t);
        return refuse && reecrireSurPlace(fd, contenu);
    }
    return terminer(ou, t);
}

} // namespace

bool ouvrable(const char* nom)
{
    Emplacement ou;
    return trouver(nom, ou) && Descripteur(ouvrir(ou, O_RDONLY)).fd() >= 0;
}

void lireEnFlux(const char* nom, const std::function<void(std::istream&)>& lire)
{
    Emplacement ou;
    const Descripteur fd(trouver(nom, ou) ? ouvrir(ou, O_RDONLY) : -1);
    struct stat info {};
    const bool regulier =
        fd.fd() >= 0 && ::fstat(fd.fd(), &info) == 0 && S_ISREG(info.st_mode);
    Lecture tampon(fd.fd(), regulier ? SIZE_MAX : plafondSpecial);
    std::istream flux(&tampon);
    if (fd.fd() < 0) {
        flux.setstate(std::ios::failbit);
    }
    lire(flux);
}

// An existing file, even one that cannot be read, is never touched.
bool creerFichier(const char* nom, const std::string& contenu)
{
    Emplacement ou;
    struct stat info {};
    return trouver(nom, ou) &&
           ::fstatat(ou.dossier.fd(), ou.nom.c_str(), &info,
                     AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT && creerEntier(ou, contenu);
}

// Saves under the lock, as the design notes at the top say. An existing file
// the player may not both read and write makes the save fail.
bool remplacerFichier(const char* nom, const Contenu& nouveau)
{
    const Horloge::time_point limite = Horloge::now() + attenteVerrou;
    for (int passe = 0; passe < passesMax; ++passe) {
        Emplacement ou;
        if (!trouver(nom, ou)) {
            return false;
        }
        Descripteur fd(ouvrir(ou, O_RDWR));
        if (fd.fd() < 0) {
            if (errno != ENOENT) {
                return false;
            }
            const std::optional<std::string> contenu = nouveau(nullptr);
            if (!contenu || creerEntier(ou, *contenu)) {
                return true;
            }
            if (errno != EEXIST) {
                return false;
            }
            continue; // made meanwhile by another run: enter into it
        }

        struct stat info {};
        if (::fstat(fd.fd(), &info) != 0) {
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            fd.fermer();
            const std::optional<std::string> contenu = nouveau(nullptr);
            return !contenu || ecrireSpecial(ou, *contenu);
        }
        // Locked or not, the save goes on with the file the name leads to.
        verrouiller(fd.fd(), limite);
        if (!memeFichier(ou, ou.nom, fd.fd())) {
            continue; // replaced meanwhile: lock the new file
        }

        Lecture tampon(fd.fd(), SIZE_MAX);
        std::istream actuel(&tampon);
        const std::optional<std::string> contenu = nouveau(&actuel);
        // The lock goes when the descriptor closes, after the rename.
        return !contenu || remplacer(ou, fd, info, *contenu);
    }
    return false;
}
