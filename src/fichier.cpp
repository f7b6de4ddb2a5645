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
// file, regular or not (/dev/zero never ends, and a score file anyone may
// write could hold one line of gigabytes). Memory and reading stay bounded;
// a save rereads no more, so it writes back no more than that and its own
// entry. A table of less than 64 KiB loads byte for byte as it always did.
//
// A save takes the score file's lock, waiting five seconds at most while
// nothing happens: each time the score file changes meanwhile (a new file
// at its name, or the same file written), another save went through, and
// the five seconds start again. So a queue of saves on a slow disk is
// waited for as long as it moves, and only a lock that nobody releases for
// five seconds, or a file system without locks, makes a save go on without
// it. The wait looks at the name every quarter of a second, so it wakes
// the game about twenty times in five seconds. Then the save checks that
// the name still leads to the file it opened: another run may have put a
// new table in its place meanwhile, and then it starts again on the new
// file. Then it rereads the file and lets the caller enter its result into
// the table as it now stands, so that runs sharing a score file never save
// over each other's records. The lock is held for the reread and the write
// only, never while a question waits for the player.
//
// With or without the lock, the new table takes the file's place only
// while the name still leads to the file reread, unchanged since (its
// identity, size and times): else another run saved meanwhile, which only
// a save without the lock can miss, and the save rereads and enters its
// result again, as a new pass. What is left without the lock is the
// instant between that look and the rename, or the write in place: another
// run that saves in it can still lose its entry. The passes are bounded,
// so a file that keeps changing ends in a failed save, said on standard
// error, not in a loop; the bound is high enough for a queue of as many
// runs, each of which may cost the others a pass.
//
// A file that exists but cannot be reread is not saved to: the table the
// save would write blind could drop records it cannot see.
//
// The new table replaces the old one through a temporary file that takes
// the old file's owner, group, mode and exactly its access ACL, so a file
// shared by a group, or by an ACL, stays shared, and one that was not is
// not. Whatever may fail after the rename is made ready before it, so a
// failed save has left the old table, and a save that reports success has
// the new one at the name. Where the temporary file or the rename is
// refused (a directory the player may not write, a sticky directory holding
// another user's file), where the name cannot be replaced at all (EBUSY or
// EXDEV: a mount point, as a container binds one file into place), or where
// the new file could not have what the old one has, the table is rewritten
// in place through the descriptor that holds the lock. Room is made for it
// first, so that a file-size limit or a full disk stops it before it
// starts; then the new table, followed by line ends up to the old file's
// length (as far as a load reads), goes in one write, which is synced
// before the file is cut to the table's length and synced again. A table
// followed by line ends loads as the table alone, so whenever the game is
// killed the file loads as the old table or the new one (the kernel writes
// a page whole or not at all; a table longer than a page, which only a name
// of kilobytes makes, could be cut between pages by a kill during the
// write). Unlike the rename, a power cut during the write may leave a mix
// of the two.
//
// A file that does not exist yet is made whole and never over one that
// appeared meanwhile: then the save starts again, and enters its result
// into it.
#include "fichier.h"

#include "plateforme.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>

namespace {

using Horloge = std::chrono::steady_clock;
using Millisecondes = std::chrono::milliseconds;

// A load reads at most this much of any file.
constexpr std::size_t plafond = 65536;

// How long a save waits for another one's lock while the score file does
// not change.
constexpr std::chrono::seconds attenteVerrou{5};

// How often a save that waits for the lock looks whether the score file
// changed meanwhile.
constexpr Millisecondes regard{250};

// A save starts again when the file it waited for was replaced, when the
// file changed between its reread and its write, or when a file appeared
// where it was making one; this many times at most. Each run saving at once
// may cost the others one pass: enough for a queue of that many.
constexpr int passesMax = 64;

// How a save's attempt ended.
enum class Issue {
    faite,      // the file holds the new table
    echec,      // the save failed
    recommencer // the file changed since it was reread: reread it
};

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

// Whether a rename failed because the name cannot be replaced at all (a
// mount point): the table may still be rewritten in place.
bool irremplacable()
{
    return errno == EBUSY || errno == EXDEV;
}

// Waits for the lock on `t` until `limite`, which moves on by the whole
// wait each time the score file changes meanwhile: a queue of saves going
// through one after the other is waited for however long it takes, a lock
// that nobody releases five seconds only. Returns at once when the name
// leads to another file, which the save then starts again on.
Verrouillage attendre(const Emplacement& ou, TableOuverte& t, Verrou& v,
                      Horloge::time_point& limite)
{
    Empreinte vue = t.empreinte;
    for (;;) {
        const Millisecondes reste = std::clamp(
            std::chrono::ceil<Millisecondes>(limite - Horloge::now()),
            Millisecondes::zero(), regard);
        const Verrouillage etat = attendreVerrou(ou, t, v, reste);
        if (etat != Verrouillage::occupe) {
            return etat;
        }
        Empreinte maintenant;
        if (!empreinteNom(ou, maintenant) || maintenant != vue) {
            limite = Horloge::now() + attenteVerrou;
            if (!memeFichier(ou, t)) {
                return etat;
            }
            vue = maintenant;
        } else if (Horloge::now() >= limite) {
            return etat;
        }
    }
}

// Whether the name at `ou` still leads to the file that was reread, as it
// was then.
bool inchange(const Emplacement& ou, const Empreinte& relue)
{
    Empreinte maintenant;
    return empreinteNom(ou, maintenant) && maintenant == relue;
}

// Rewrites the locked table `t`, reread as `relue`, from its start, so that
// a kill at any moment leaves a file that loads as the old table or the
// new: the new table followed by line ends up to the old length (as far as
// a load reads), which load as the table alone, in one write, synced before
// the file is cut to the table's length and synced again. Room is made
// first, so that a file-size limit or a full disk stops it before it
// starts; the close reports a lost write.
Issue reecrireSurPlace(const Emplacement& ou, TableOuverte& t,
                       const Empreinte& relue, const std::string& contenu)
{
    if (!inchange(ou, relue)) {
        return Issue::recommencer;
    }
    const std::string octets = versDisque(contenu);
    std::string complete = octets;
    const std::uint64_t ancienne =
        std::min<std::uint64_t>(relue.taille, plafond);
    if (complete.size() < ancienne) {
        complete.append(ancienne - complete.size(), '\n');
    }
    const bool ok = faireDeLaPlace(t, complete.size()) &&
                    ecrireAuDebut(t, complete) && synchroniser(t.d) &&
                    tronquer(t, octets.size()) && synchroniser(t.d);
    return t.d.fermer() && ok ? Issue::faite : Issue::echec;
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

// Puts `contenu` in the place of the regular file `t`, reread as `relue`: a
// new file with its owner, group, mode and ACL, put in its place while the
// file is still as reread; or, where that cannot be, the same file
// rewritten in place.
Issue remplacer(const Emplacement& ou, TableOuverte& t, Verrou& v,
                const Empreinte& relue, const std::string& contenu)
{
    Temporaire tmp;
    if (!creerTemporaire(ou, v, tmp)) {
        return refus() ? reecrireSurPlace(ou, t, relue, contenu) : Issue::echec;
    }
    if (!ecrireTout(tmp.d, versDisque(contenu))) {
        abandonner(ou, tmp);
        return Issue::echec;
    }
    const Attributs attributs = garderAttributs(t, tmp);
    if (attributs != Attributs::gardes) {
        abandonner(ou, tmp);
        return attributs == Attributs::impossible
                   ? reecrireSurPlace(ou, t, relue, contenu)
                   : Issue::echec;
    }
    if (!synchroniser(tmp.d)) {
        abandonner(ou, tmp);
        return Issue::echec;
    }
    if (!inchange(ou, relue)) {
        abandonner(ou, tmp);
        return Issue::recommencer;
    }
    const Publication p = publier(ou, tmp, &t, true);
    if (p == Publication::pasFaite) {
        const bool enPlace = refus() || irremplacable();
        abandonner(ou, tmp);
        return enPlace ? reecrireSurPlace(ou, t, relue, contenu) : Issue::echec;
    }
    return termine(p, tmp) ? Issue::faite : Issue::echec;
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
    Horloge::time_point limite = Horloge::now() + attenteVerrou;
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
        if (attendre(ou, t, v, limite) == Verrouillage::echec) {
            return false;
        }
        Empreinte relue;
        if (!memeFichier(ou, t) || !empreinteOuverte(t, relue)) {
            continue; // replaced meanwhile: lock the new file
        }

        Lecture tampon(t.d);
        std::istream actuel(&tampon);
        const std::optional<std::string> contenu = nouveau(&actuel);
        if (!contenu) {
            return true;
        }
        // The lock goes when the table closes, after the rename.
        const Issue issue = remplacer(ou, t, v, relue, *contenu);
        if (issue != Issue::recommencer) {
            return issue == Issue::faite;
        }
    }
    return false;
}
