// Tarvel: the score file on disk: reading it without waiting, creating it,
// and saving a new table without losing a record. These are the rules of
// the save, written once; what they need from the system is declared in
// plateforme.h, and each system has its own implementation of it.
//
// Design notes.
//
// Nothing here waits on the file for long. A FIFO or a device at the score
// file's name cannot hang the game: a FIFO with no writer reads as empty,
// and one with no reader cannot be saved to. Only a regular file is ever
// locked, replaced or truncated; anything else is read or written where it
// stands, and never removed. The name is followed to its file under the
// system's rule for links.
//
// A load reads through a small buffer only as much as the table takes: five
// lines and five counts, whatever follows them, and 64 KiB at most of any
// file, since /dev/zero never ends.
//
// A save takes the score file's lock, waiting five seconds at most; after
// that, or where the file system has no locks, it goes on without it. Then
// it checks that the name still leads to the file it opened: another run may
// have put a new table in its place meanwhile, and then it starts again on
// the new file (which it does not wait for again once its time is up). Then
// it rereads the file and lets the caller enter its result into the table
// as it now stands, so that runs sharing a score file never save over each
// other's records. The lock is held for the reread and the write only,
// never while a question waits for the player.
//
// A file that exists but cannot be reread is not saved to: the table the
// save would write blind could drop records it cannot see.
//
// The new table replaces the old one through a temporary file that takes
// the old file's owner, group, mode and access ACL, so a file shared by a
// group, or by an ACL, stays shared. Where that is refused (a directory the
// player may not write, a sticky directory holding another user's file) or
// where the new file could not have what the old one has, the table is
// rewritten in place through the descriptor that holds the lock: room made
// for it first, so that a file-size limit or a full disk stops it before it
// starts, then written, truncated to its length, synced. Unlike the rename,
// that cannot keep the old table if the machine stops half-way. A file that
// does not exist yet is made whole and never over one that appeared
// meanwhile: then the save starts again, and enters its result into it.
#include "fichier.h"

#include "plateforme.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <streambuf>

namespace {

using Horloge = std::chrono::steady_clock;

// A load reads at most this much of any file.
constexpr std::size_t plafond = 65536;

// How long a save waits for another one's lock.
constexpr std::chrono::seconds attenteVerrou{5};

// A save starts again when the file it locked was replaced, or when a file
// appeared where it was making one; this many times at most.
constexpr int passesMax = 16;

// Reads a file only when the stream runs out, at most `plafond` bytes in
// all. A FIFO with nothing in it ends the stream.
class Lecture : public std::streambuf {
public:
    explicit Lecture(const Descripteur& d) : d_(d) {}

protected:
    // Called by the stream when it has read all it holds.
    // cppcheck-suppress unusedFunction
    int_type underflow() override
    {
        if (gptr() == egptr()) {
            const std::size_t voulu = std::min(tampon_.size(), reste_);
            const std::ptrdiff_t lu =
                voulu == 0 ? 0 : ::lire(d_, tampon_.data(), voulu);
            if (lu <= 0) {
                return traits_type::eof();
            }
            reste_ -= static_cast<std::size_t>(lu);
            setg(tampon_.data(), tampon_.data(), tampon_.data() + lu);
        }
        return traits_type::to_int_type(*gptr());
    }

private:
    const Descripteur& d_;
    std::size_t reste_ = plafond;
    std::array<char, 4096> tampon_{};
};

// Whether a failure is a refusal, after which the table may still be
// rewritten in place.
bool refus()
{
    return errno == EACCES || errno == EPERM;
}

// Rewrites the locked table from its start: room made first, then the
// table, the truncation to its length, the sync, and a close that reports
// a lost write.
bool reecrireSurPlace(TableOuverte& t, const std::string& contenu)
{
    const std::string octets = versDisque(contenu);
    const bool ok = faireDeLaPlace(t, octets.size()) &&
                    ecrireAuDebut(t, octets) && tronquer(t, octets.size()) &&
                    synchroniser(t.d);
    return t.d.fermer() && ok;
}

// Once the temporary file has its name: whether the save is done, its file
// closed without a lost write.
bool termine(Publication p, Temporaire& tmp)
{
    const bool ferme = tmp.d.fermer();
    return p == Publication::faite && ferme;
}

// Creates the file at `ou` holding `contenu`: a temporary file, written and
// synced, that takes the name only while it is free (EEXIST otherwise).
bool creerEntier(const Emplacement& ou, const std::string& contenu)
{
    Verrou aucun;
    Temporaire tmp;
    if (!creerTemporaire(ou, aucun, tmp)) {
        return false;
    }
    if (!ecrireTout(tmp.d, versDisque(contenu)) || !attributsParDefaut(tmp) ||
        !synchroniser(tmp.d)) {
        abandonner(ou, tmp);
        return false;
    }
    const Publication p = publier(ou, tmp, nullptr, false);
    if (p == Publication::pasFaite) {
        abandonner(ou, tmp);
        return false;
    }
    return termine(p, tmp);
}

// Puts `contenu` in the place of the locked regular file `t`: a new file
// with its owner, group, mode and ACL, put in its place; or, where that is
// refused, the same file rewritten in place.
bool remplacer(const Emplacement& ou, TableOuverte& t, Verrou& v,
               const std::string& contenu)
{
    Temporaire tmp;
    if (!creerTemporaire(ou, v, tmp)) {
        return refus() && reecrireSurPlace(t, contenu);
    }
    if (!ecrireTout(tmp.d, versDisque(contenu))) {
        abandonner(ou, tmp);
        return false;
    }
    const Attributs attributs = garderAttributs(t, tmp);
    if (attributs != Attributs::gardes) {
        abandonner(ou, tmp);
        return attributs == Attributs::impossible &&
               reecrireSurPlace(t, contenu);
    }
    if (!synchroniser(tmp.d)) {
        abandonner(ou, tmp);
        return false;
    }
    const Publication p = publier(ou, tmp, &t, true);
    if (p == Publication::pasFaite) {
        const bool refuse = refus();
        abandonner(ou, tmp);
        return refuse && reecrireSurPlace(t, contenu);
    }
    return termine(p, tmp);
}

} // namespace

bool ouvrable(const char* nom)
{
    Emplacement ou;
    return trouver(nom, ou) && ouvrirEnLecture(ou).ouvert();
}

void lireEnFlux(const char* nom, const std::function<void(std::istream&)>& lire)
{
    Emplacement ou;
    const Descripteur d(trouver(nom, ou) ? ouvrirEnLecture(ou) : Descripteur());
    Lecture tampon(d);
    std::istream flux(&tampon);
    if (!d.ouvert()) {
        flux.setstate(std::ios::failbit);
    }
    lire(flux);
}

// An existing file, even one that cannot be read, is never touched.
bool creerFichier(const char* nom, const std::string& contenu)
{
    Emplacement ou;
    return trouver(nom, ou) && absent(ou) && creerEntier(ou, contenu);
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
        TableOuverte t;
        if (!ouvrirTable(ou, t)) {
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
        if (!t.reguliere) {
            t.d.fermer();
            const std::optional<std::string> contenu = nouveau(nullptr);
            return !contenu || ecrireSpecial(ou, *contenu);
        }
        // Locked or not, the save goes on with the file the name leads to.
        Verrou v;
        const auto reste =
            std::max(std::chrono::ceil<std::chrono::milliseconds>(
                         limite - Horloge::now()),
                     std::chrono::milliseconds::zero());
        if (attendreVerrou(ou, t, v, reste) == Verrouillage::echec) {
            return false;
        }
        if (!memeFichier(ou, t)) {
            continue; // replaced meanwhile: lock the new file
        }

        Lecture tampon(t.d);
        std::istream actuel(&tampon);
        const std::optional<std::string> contenu = nouveau(&actuel);
        // The lock goes when the table closes, after the rename.
        return !contenu || remplacer(ou, t, v, *contenu);
    }
    return false;
}
