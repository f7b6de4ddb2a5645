// Tarvel: the score file on disk.
//
// Design notes.
//
// Nothing here ever waits on the file. Every open is non-blocking, so a FIFO
// or a device at the score file's name cannot hang the game; a FIFO with no
// writer reads as empty, and one with no reader cannot be saved to. Only a
// regular file is ever locked, replaced or truncated: anything else is read
// or written in place, and never removed. Symbolic links are followed to the
// file they name, and stay.
//
// A save locks the score file itself with flock(2), so there is no lock file
// to leave behind. Once it holds the lock it checks that the name still leads
// to the file it locked: another run may have renamed a new table over it
// meanwhile, and then it starts again on the new file. Under the lock it
// rereads the file and lets the caller enter its result into the table as it
// now stands, so runs that share a score file never save over each other's
// records. The lock is held for the reread and the write only. Where there is
// nothing to lock (the file has gone) or flock is not supported, the save
// writes what the caller makes of no reread.
//
// The new table goes to a temporary file beside the score file (its name
// plus mkstemp's ".XXXXXX"), is synced, takes the old file's mode, and is
// renamed over it: a full disk or a crash leaves the old table whole. The
// temporary file stays locked until it is renamed, so a save that holds the
// score file's lock can tell the temporary files of runs killed half-way,
// which it removes, from one still in use. Where no temporary file can be
// made or the rename is refused (a directory the player may not write, a
// sticky directory holding another user's file), the table is rewritten in
// place instead: written, truncated to its length, synced.
//
// The rename splits a hard-linked score file (the other names keep the old
// table) and leaves the file owned by the player who saved.
#include "fichier.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every open: never wait, never leak into a child.
constexpr int sansAttente = O_NONBLOCK | O_CLOEXEC;

// A FIFO or a device gives at most this much: /dev/zero never ends.
constexpr std::size_t plafondSpecial = 65536;

// Closes a descriptor when it goes out of scope; fermer() reports the close.
class Descripteur {
public:
    explicit Descripteur(int fd) : fd_(fd) {}
    ~Descripteur()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    [[nodiscard]] int fd() const { return fd_; }
    bool fermer()
    {
        const int ancien = fd_;
        fd_ = -1;
        return ::close(ancien) == 0;
    }

private:
    int fd_;
};

// The name a chain of symbolic links ends at, whether or not that file
// exists. A loop ends after 40 links: opening the name then fails.
std::string cheminFinal(const char* nom)
{
    std::string chemin = nom;
    for (int liens = 0; liens < 40; ++liens) {
        struct stat info {};
        if (::lstat(chemin.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            break;
        }
        std::string lien(static_cast<std::size_t>(info.st_size) + 1, '\0');
        const ssize_t taille =
            ::readlink(chemin.c_str(), lien.data(), lien.size());
        if (taille < 0 || static_cast<std::size_t>(taille) >= lien.size()) {
            break;
        }
        lien.resize(static_cast<std::size_t>(taille));
        const std::size_t barre = chemin.rfind('/');
        if (lien.rfind('/', 0) == 0 || barre == std::string::npos) {
            chemin = lien;
        } else {
            chemin.resize(barre + 1);
            chemin += lien;
        }
    }
    return chemin;
}

// Writes all of `contenu` to `fd`, going on after a short write; it stops at
// the first error (a full disk, a file-size limit, a full pipe) and says so.
bool ecrireTout(int fd, const std::string& contenu)
{
    const char* debut = contenu.data();
    std::size_t reste = contenu.size();
    while (reste > 0) {
        const ssize_t ecrit = ::write(fd, debut, reste);
        if (ecrit < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        debut += ecrit;
        reste -= static_cast<std::size_t>(ecrit);
    }
    return true;
}

// Reads what `fd` holds, to its end or, on a FIFO, to what is there now.
std::string lireTout(int fd, bool regulier)
{
    std::string contenu;
    std::array<char, 8192> tampon{};
    while (regulier || contenu.size() < plafondSpecial) {
        const ssize_t lu = ::read(fd, tampon.data(), tampon.size());
        if (lu < 0 && errno == EINTR) {
            continue;
        }
        if (lu <= 0) {
            break;
        }
        contenu.append(tampon.data(), static_cast<std::size_t>(lu));
    }
    if (!regulier && contenu.size() > plafondSpecial) {
        contenu.resize(plafondSpecial);
    }
    return contenu;
}

// The permission bits that a new file gets under the current umask, which
// is left as it was.
mode_t modeParDefaut()
{
    const mode_t masque = ::umask(0);
    ::umask(masque);
    return 0666 & ~masque;
}

// Whether `nom` still leads to the file open as `fd`.
bool memeFichier(const std::string& nom, int fd)
{
    struct stat parNom {};
    struct stat ouvert {};
    return ::stat(nom.c_str(), &parNom) == 0 && ::fstat(fd, &ouvert) == 0 &&
           parNom.st_dev == ouvert.st_dev && parNom.st_ino == ouvert.st_ino;
}

// Rewrites `cible` where it stands, creating it if it has gone: the table,
// then, for a regular file, the truncation to its length and the sync. It
// cannot protect the old content against a crash half-way.
bool reecrireSurPlace(const std::string& cible, const std::string& contenu)
{
    Descripteur fd(
        ::open(cible.c_str(), O_WRONLY | O_CREAT | sansAttente, 0666));
    if (fd.fd() < 0) {
        return false;
    }
    struct stat info {};
    bool ok = ::fstat(fd.fd(), &info) == 0 && ecrireTout(fd.fd(), contenu);
    if (ok && S_ISREG(info.st_mode)) {
        ok = ::ftruncate(fd.fd(), static_cast<off_t>(contenu.size())) == 0 &&
             ::fsync(fd.fd()) == 0;
    }
    return fd.fermer() && ok;
}

// Replaces `cible` by a synced temporary file renamed over it, which takes
// `mode`. Falls back to the rewrite in place where the temporary file or the
// rename is refused; any other failure leaves the old file as it was.
bool remplacerParRenommage(const std::string& cible, const std::string& contenu,
                           mode_t mode)
{
    std::string temporaire = cible + ".XXXXXX";
    Descripteur fd(::mkostemp(temporaire.data(), O_CLOEXEC));
    if (fd.fd() < 0) {
        return reecrireSurPlace(cible, contenu);
    }
    // In use until renamed: no other save may take it for a stale one.
    ::flock(fd.fd(), LOCK_EX | LOCK_NB);
    bool ok = ecrireTout(fd.fd(), contenu) && ::fsync(fd.fd()) == 0 &&
              ::fchmod(fd.fd(), mode) == 0;
    if (ok && ::rename(temporaire.c_str(), cible.c_str()) != 0) {
        ok = false;
        if (errno == EACCES || errno == EPERM) {
            ::unlink(temporaire.c_str());
            fd.fermer();
            return reecrireSurPlace(cible, contenu);
        }
    }
    if (!ok) {
        ::unlink(temporaire.c_str());
    }
    return fd.fermer() && ok;
}

// Whether `nom` is the name of one of the temporary files made for `base`.
bool estTemporaire(const std::string& nom, const std::string& base)
{
    constexpr std::size_t suffixe = 7; // ".XXXXXX"
    if (nom.size() != base.size() + suffixe ||
        nom.compare(0, base.size(), base) != 0 || nom[base.size()] != '.') {
        return false;
    }
    for (std::size_t i = base.size() + 1; i < nom.size(); ++i) {
        const char c = nom[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// Removes the temporary files left beside `cible` by saves that never
// finished: regular files of the temporary pattern that nobody holds locked.
// Anything else of that name, and every other file, stays.
void effacerTemporairesPerimes(const std::string& cible)
{
    const std::filesystem::path chemin(cible);
    const std::string base = chemin.filename().string();
    const std::filesystem::path dossier =
        chemin.has_parent_path() ? chemin.parent_path() : ".";
    std::error_code erreur;
    for (std::filesystem::directory_iterator it(dossier, erreur), fin;
         !erreur && it != fin; it.increment(erreur)) {
        const std::string nom = it->path().filename().string();
        if (!estTemporaire(nom, base)) {
            continue;
        }
        const std::string perime = it->path().string();
        const Descripteur fd(
            ::open(perime.c_str(), O_RDONLY | O_NOFOLLOW | sansAttente));
        struct stat info {};
        if (fd.fd() >= 0 && ::fstat(fd.fd(), &info) == 0 &&
            S_ISREG(info.st_mode) && ::flock(fd.fd(), LOCK_EX | LOCK_NB) == 0 &&
            memeFichier(perime, fd.fd())) {
            ::unlink(perime.c_str());
        }
    }
}

// Opens an existing file for the save: to read and write it, or only to
// write it when the player may not read it.
int ouvrirPourSauver(const std::string& cible, bool& lisible)
{
    lisible = true;
    const int fd = ::open(cible.c_str(), O_RDWR | sansAttente);
    if (fd < 0 && errno == EACCES) {
        lisible = false;
        return ::open(cible.c_str(), O_WRONLY | sansAttente);
    }
    return fd;
}

// Takes the exclusive lock on `fd`, waiting for other runs' saves. Returns
// false where the file system has no locks.
bool verrouiller(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

bool lireContenu(const char* nom, std::string& contenu)
{
    const Descripteur fd(::open(nom, O_RDONLY | sansAttente));
    if (fd.fd() < 0) {
        return false;
    }
    struct stat info {};
    contenu = lireTout(fd.fd(),
                       ::fstat(fd.fd(), &info) == 0 && S_ISREG(info.st_mode));
    return true;
}

// Creates the file exclusively: an existing file, even one that cannot be
// read, is never touched. A file left half-written is removed again.
bool creerFichier(const char* nom, const std::string& contenu)
{
    const std::string cible = cheminFinal(nom);
    Descripteur fd(
        ::open(cible.c_str(), O_WRONLY | O_CREAT | O_EXCL | sansAttente, 0666));
    if (fd.fd() < 0) {
        return false;
    }
    const bool ecrit = ecrireTout(fd.fd(), contenu);
    if (!fd.fermer() || !ecrit) {
        ::unlink(cible.c_str());
        return false;
    }
    return true;
}

// Saves under the lock, as the design notes at the top say. An existing file
// the player may not write makes the save fail, as a rewrite would.
bool remplacerFichier(const char* nom, const Contenu& nouveau)
{
    const std::string cible = cheminFinal(nom);
    for (;;) {
        bool lisible = true;
        Descripteur fd(ouvrirPourSauver(cible, lisible));
        if (fd.fd() < 0) {
            if (errno != ENOENT) {
                return false;
            }
            const std::optional<std::string> contenu = nouveau(nullptr);
            return !contenu ||
                   remplacerParRenommage(cible, *contenu, modeParDefaut());
        }

        struct stat info {};
        if (::fstat(fd.fd(), &info) != 0) {
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            fd.fermer();
            const std::optional<std::string> contenu = nouveau(nullptr);
            return !contenu || reecrireSurPlace(cible, *contenu);
        }
        const mode_t mode = info.st_mode & 07777;
        if (!verrouiller(fd.fd())) {
            const std::optional<std::string> contenu = nouveau(nullptr);
            return !contenu || remplacerParRenommage(cible, *contenu, mode);
        }
        if (!memeFichier(cible, fd.fd())) {
            continue; // replaced meanwhile: lock the new file
        }

        effacerTemporairesPerimes(cible);
        std::optional<std::string> contenu;
        if (lisible) {
            const std::string actuel = lireTout(fd.fd(), true);
            contenu = nouveau(&actuel);
        } else {
            contenu = nouveau(nullptr);
        }
        // The lock goes when the descriptor closes, after the rename.
        return !contenu || remplacerParRenommage(cible, *contenu, mode);
    }
}
