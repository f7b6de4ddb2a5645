// Tarvel: where the score file's name leads, on POSIX: the walk that
// follows links one component at a time, only the player's and root's
// (P10 of DESIGN.md), to the directory that holds the file, kept open; the
// longest name there; opens that follow no link; what a file is now, to
// tell whether it changed (P6); whether a name is free. Where the system
// has no descriptor that reads nothing of a directory or a link (O_PATH),
// POSIX's O_SEARCH or a plain read stands in for it, and a link is looked
// at around the read of its target ("macOS and the BSDs").
#include "sauvegarde/posix/posix.h"
#include "sauvegarde/systeme.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>

#include <fcntl.h>
#include <unistd.h>

namespace systeme {

namespace {

// As many links as the kernel follows in one path.
constexpr int liensMax = 40;

// A directory is opened to be searched, never read: by a descriptor that
// reads nothing of it where the system has one, else for reading, which a
// directory the player may not read refuses (Capacites::dossierSansLecture).
#if defined(TARVEL_HAVE_O_PATH)
constexpr int pourChercher = O_PATH;
#elif defined(TARVEL_HAVE_O_SEARCH)
constexpr int pourChercher = O_SEARCH;
#else
constexpr int pourChercher = O_RDONLY;
#endif
constexpr int commeRepertoire =
    pourChercher | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr std::int64_t parSeconde = 1000000000;

// Puts the components of `chemin` in front of those still to walk.
void devant(const std::string& chemin, std::deque<std::string>& reste)
{
    std::deque<std::string> composants;
    std::size_t debut = 0;
    while (debut < chemin.size()) {
        std::size_t fin = chemin.find('/', debut);
        if (fin == std::string::npos) {
            fin = chemin.size();
        }
        if (fin > debut) {
            composants.push_back(chemin.substr(debut, fin - debut));
        }
        debut = fin + 1;
    }
    reste.insert(reste.begin(), composants.begin(), composants.end());
}

// Whether a link owned by `proprietaire` may be followed: the player's and
// root's only.
bool peutSuivre(uid_t proprietaire)
{
    return proprietaire == ::geteuid() || proprietaire == 0;
}

#if defined(TARVEL_HAVE_ST_MTIM) || defined(TARVEL_HAVE_ST_MTIMESPEC)
// Nanoseconds since the epoch.
std::int64_t nanosecondes(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * parSeconde + t.tv_nsec;
}
#endif

// The last write to the file `info` describes, and the last change of it,
// in nanoseconds since the epoch: to the second where the system keeps no
// finer times (Capacites::tempsFins).
std::int64_t modifieDe(const struct stat& info)
{
#if defined(TARVEL_HAVE_ST_MTIM)
    return nanosecondes(info.st_mtim);
#elif defined(TARVEL_HAVE_ST_MTIMESPEC)
    return nanosecondes(info.st_mtimespec);
#else
    return static_cast<std::int64_t>(info.st_mtime) * parSeconde;
#endif
}
std::int64_t changeDe(const struct stat& info)
{
#if defined(TARVEL_HAVE_ST_MTIM)
    return nanosecondes(info.st_ctim);
#elif defined(TARVEL_HAVE_ST_MTIMESPEC)
    return nanosecondes(info.st_ctimespec);
#else
    return static_cast<std::int64_t>(info.st_ctime) * parSeconde;
#endif
}

// The target of a link `taille` bytes long read into `cible`, or nothing
// when the read failed or was cut short.
std::string cibleLue(const std::array<char, 4096>& cible, ssize_t taille)
{
    if (taille <= 0 || static_cast<std::size_t>(taille) >= cible.size()) {
        return {};
    }
    return {cible.data(), static_cast<std::size_t>(taille)};
}

#ifdef TARVEL_HAVE_O_PATH
// The link `nom` in `dossier`, read through one descriptor of the link
// itself, so that its owner and its target are those of one file: its
// target, empty when it cannot be read or may not be followed (then
// `refuse` is set).
std::string lireLien(int dossier, const std::string& nom, bool& refuse)
{
    const Descripteur lien(
        ::openat(dossier, nom.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!lien.ouvert() || ::fstat(numero(lien), &info) != 0 ||
        !S_ISLNK(info.st_mode)) {
        return {};
    }
    if (!peutSuivre(info.st_uid)) {
        refuse = true;
        return {};
    }
    std::array<char, 4096> cible{};
    return cibleLue(cible,
                    ::readlinkat(numero(lien), "", cible.data(), cible.size()));
}
#else
// How many times a link that changes while it is read is read again.
constexpr int lecturesDeLien = 8;

// Whether two looks at a name found the same link, unchanged.
bool memeLien(const struct stat& avant, const struct stat& apres)
{
    return avant.st_dev == apres.st_dev && avant.st_ino == apres.st_ino &&
           avant.st_uid == apres.st_uid && avant.st_size == apres.st_size &&
           changeDe(avant) == changeDe(apres);
}

// The link `nom` in `dossier`, which no descriptor can hold here: looked at
// before and after its target is read, so that its owner and its target are
// those of one link, and read again while it changed in between; one
// swapped and put back between the looks, its change time unchanged, is not
// seen (Capacites::lienLuParSonDescripteur). Its target, empty when it
// cannot be read, keeps changing or may not be followed (then `refuse` is
// set).
std::string lireLien(int dossier, const std::string& nom, bool& refuse)
{
    for (int essai = 0; essai < lecturesDeLien; ++essai) {
        struct stat avant {};
        struct stat apres {};
        if (::fstatat(dossier, nom.c_str(), &avant, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(avant.st_mode)) {
            return {};
        }
        if (!peutSuivre(avant.st_uid)) {
            refuse = true;
            return {};
        }
        std::array<char, 4096> cible{};
        const ssize_t taille =
            ::readlinkat(dossier, nom.c_str(), cible.data(), cible.size());
        if (::fstatat(dossier, nom.c_str(), &apres, AT_SYMLINK_NOFOLLOW) != 0) {
            return {};
        }
        if (memeLien(avant, apres) && taille == avant.st_size) {
            return cibleLue(cible, taille);
        }
    }
    errno = EAGAIN;
    return {};
}
#endif

} // namespace

// Walks the path a component at a time. It does not resolve "." or "..":
// the kernel does, from the directory each one is met in, which is where a
// link's target starts too. A relative name starts from the current
// directory as the process holds it, which needs no descriptor and no right
// to read it. The path walked, kept to name a link refused, follows the
// links as they were followed.
bool trouver(const char* nom, Emplacement& ou)
{
    std::deque<std::string> reste;
    devant(nom, reste);
    std::string parcouru = nom[0] == '/' ? "/" : "";
    Descripteur dossier(nom[0] == '/' ? ::open("/", commeRepertoire)
                                      : dossierCourant);
    int liens = 0;
    while (dossier.ouvert() && !reste.empty()) {
        const std::string composant = reste.front();
        reste.pop_front();
        struct stat info {};
        if (::fstatat(numero(dossier), composant.c_str(), &info,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !reste.empty()) {
                return false;
            }
            info.st_mode = 0; // the file does not exist (yet)
        }
        if (S_ISLNK(info.st_mode)) {
            // One link too many ends the walk, as the kernel's (ELOOP).
            if (++liens > liensMax) {
                errno = ELOOP;
                return false;
            }
            bool refuse = false;
            const std::string cible =
                lireLien(numero(dossier), composant, refuse);
            if (refuse) {
                ou.lienRefuse = parcouru + composant;
            }
            if (cible.empty()) {
                return false;
            }
            if (cible[0] == '/') {
                dossier = Descripteur(::open("/", commeRepertoire));
                parcouru = "/";
            }
            devant(cible, reste);
        } else if (reste.empty()) {
            ou.dossier = std::move(dossier);
            ou.nom = composant;
            return true;
        } else {
            dossier = Descripteur(
                ::openat(numero(dossier), composant.c_str(), commeRepertoire));
            parcouru += composant + "/";
        }
    }
    // A directory missing on the way (errno from its open), or links that
    // end at /, a directory.
    if (dossier.ouvert()) {
        errno = EISDIR;
    }
    return false;
}

std::size_t longueurNomMax(const Emplacement& ou)
{
    const long limite = numero(ou.dossier) == dossierCourant
                            ? ::pathconf(".", _PC_NAME_MAX)
                            : ::fpathconf(numero(ou.dossier), _PC_NAME_MAX);
    return limite > 0 ? static_cast<std::size_t>(limite) : NAME_MAX;
}

int ouvrir(const Emplacement& ou, const std::string& nom, int drapeaux,
           mode_t mode)
{
    return ::openat(numero(ou.dossier), nom.c_str(),
                    drapeaux | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

bool meneA(const Emplacement& ou, const std::string& nom, const Descripteur& d)
{
    return meneA(ou, nom, numero(d));
}

bool meneA(const Emplacement& ou, const std::string& nom, int fd)
{
    struct stat parNom {};
    struct stat ouvert {};
    return ::fstatat(numero(ou.dossier), nom.c_str(), &parNom,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &ouvert) == 0 && parNom.st_dev == ouvert.st_dev &&
           parNom.st_ino == ouvert.st_ino;
}

Empreinte empreinteDe(const struct stat& info)
{
    Empreinte e;
    e.volume = info.st_dev;
    e.fichier = info.st_ino;
    e.taille = static_cast<std::uint64_t>(info.st_size);
    e.modifie = modifieDe(info);
    e.change = changeDe(info);
    e.noms = info.st_nlink;
    return e;
}

bool empreinteNom(const Emplacement& ou, Empreinte& e)
{
    struct stat info {};
    if (::fstatat(numero(ou.dossier), ou.nom.c_str(), &info,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    e = empreinteDe(info);
    return true;
}

Descripteur ouvrirEnLecture(const Emplacement& ou)
{
    return Descripteur(ouvrir(ou, ou.nom, O_RDONLY));
}

bool nomLibre(const Emplacement& ou)
{
    struct stat info {};
    return ::fstatat(numero(ou.dossier), ou.nom.c_str(), &info,
                     AT_SYMLINK_NOFOLLOW) != 0 &&
           errno == ENOENT;
}

} // namespace systeme
