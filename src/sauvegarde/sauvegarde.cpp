// Tarvel: the rules of the save, written once for every system, over the
// seam of systeme.h. What they promise, and why, is DESIGN.md beside this
// file; each function below says which promise it keeps. In order:
// - the limits: the wait without progress and its looks, the passes (P5,
//   P6); the load's stream buffer and its 64 KiB are lecture.h's (P12,
//   P13);
// - what a failure is for the player (P1);
// - the wait for the saves' lock (P4, P5);
// - the temporary file, and a killed save's leftover (P16);
// - the rewrite in place (P8, P9), the creation (P15), the replacement by
//   rename (P7, P11), one pass of a save (P3, P6, P13);
// - what the game calls: ouvrable, lienRefuse, lireEnFlux, creerFichier,
//   remplacerFichier.
#include "sauvegarde/sauvegarde.h"

#include "sauvegarde/lecture.h"
#include "sauvegarde/noms.h"
#include "sauvegarde/systeme.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

// The rules call nothing of the system but what the seam declares.
using namespace systeme;

namespace {

using Millisecondes = std::chrono::milliseconds;

// How long a save waits for the lock while the saves ahead of it show no
// progress: neither a new table at the name nor a table rewritten.
constexpr std::chrono::seconds sansProgres{30};

// How many times the saves ahead may show progress while a save waits:
// more than any queue of players makes, and an end to a holder that keeps
// changing the table.
constexpr int progresMax = 64;

// How long a save waits for the lock before it says so.
constexpr std::chrono::seconds unMoment{1};

// How often a save that waits for the lock looks at the table.
constexpr Millisecondes regard{250};

// A save starts again when the file changed between its reread and its
// write, or when a file appeared where it was making one; this many times
// at most, and within the time its wait may last.
constexpr int passesMax = 64;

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

// Whether no new file could be made beside a table that opened for writing,
// and the table may still be rewritten in place: a refusal, or a directory
// on a read-only mount that holds a writable file mounted at the name (as a
// container holds its host's file in a read-only image).
bool temporaireImpossible()
{
    return refus() || errno == EROFS;
}

// The failure that `erreur`, the errno of the call that failed, is for the
// player. (P1)
Bilan echecDe(int erreur)
{
    switch (erreur) {
    case ENOENT:
    case ENOTDIR:
#ifdef ESTALE
    case ESTALE: // removed on the file server, by another of its clients
#endif
        return Bilan::dossierAbsent;
    case ELOOP:
        return Bilan::tropDeLiens;
    case EACCES:
    case EPERM:
        return Bilan::dossierInterdit;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return Bilan::disquePlein;
    case EFBIG:
        return Bilan::tailleLimitee;
    case EIO:
        return Bilan::erreurDisque;
    case EROFS:
        return Bilan::lectureSeule;
    case EMFILE:
    case ENFILE:
        return Bilan::tropDeFichiers;
    case ENXIO:
    case EPIPE:
        return Bilan::tubeSansLecteur;
    case EISDIR:
        return Bilan::dossierALaPlace;
    case EBUSY:
        return Bilan::tenuOuvert;
    default:
        return Bilan::echec;
    }
}

// The failure that the call which just failed is for the player.
Bilan echoue()
{
    return echecDe(errno);
}

// The failure of an open or a write of the table itself: a refusal there
// is the file's, not its directory's.
Bilan echecDeLaTable()
{
    return refus() ? Bilan::interdit : echoue();
}

// The failure of the write to a FIFO or a device: one that takes nothing
// more for now (a pipe whose reader has stopped emptying it) refused the
// write as one with no reader does; else as for the table.
Bilan echecDuSpecial()
{
    return errno == EAGAIN || errno == EWOULDBLOCK ? Bilan::tubeSansLecteur
                                                   : echecDeLaTable();
}

// What a waiting save last saw at the table's name: which file, and the
// bytes it holds as far as a load reads them.
struct Vue {
    bool presente = false;
    Empreinte empreinte;
    std::string octets;
};

// The table at `ou` as it is now. Its bytes are read again only when the
// file looks changed since `avant`: a look costs a read of the table only
// when something happened to it. Nothing when its open or read fails: what
// could not be read is never taken for other bytes.
std::optional<Vue> regarder(const Emplacement& ou, const Vue& avant)
{
    Vue vue;
    vue.presente = empreinteNom(ou, vue.empreinte);
    if (!vue.presente || (avant.presente && vue.empreinte == avant.empreinte)) {
        vue.octets = avant.octets;
        return vue;
    }
    const Descripteur d = ouvrirEnLecture(ou);
    if (!d.ouvert()) {
        return std::nullopt;
    }
    std::string tampon(plafond + 1, '\0');
    std::size_t lus = 0;
    while (lus < tampon.size()) {
        const std::ptrdiff_t n = lire(d, &tampon[lus], tampon.size() - lus);
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        lus += static_cast<std::size_t>(n);
    }
    tampon.resize(lus);
    vue.octets = std::move(tampon);
    return vue;
}

// Whether the saves ahead moved between two looks: another file has the
// name, or the table holds other bytes. A change of its times alone (a
// touch) is none.
bool avance(const Vue& avant, const Vue& apres)
{
    return avant.presente != apres.presente ||
           avant.empreinte.volume != apres.empreinte.volume ||
           avant.empreinte.fichier != apres.empreinte.fichier ||
           avant.octets != apres.octets;
}

// How long a save has waited, and until when it may still wait.
struct Attente {
    Instant debut;
    Instant limite;         // moved on each time the saves ahead show progress
    int progres;            // how many times they did
    bool dit;               // whether the player was told that the save waits
    std::optional<Vue> vue; // the table when last looked at
    const std::function<void()>& patienter;
};

// Waits for the saves' lock on the table at `ou` as long as the saves ahead
// move, and `sansProgres` after they last did, whatever holds the lock: no
// holder is told from another. Says once, after a moment, that the save
// waits. (P4, P5)
Verrouillage attendreSonTour(const Emplacement& ou, Verrou& v, Attente& a)
{
    for (;;) {
        const Millisecondes reste = std::clamp(
            std::chrono::ceil<Millisecondes>(a.limite - maintenant()),
            Millisecondes::zero(), regard);
        const Verrouillage etat = prendreVerrou(ou, v, reste);
        if (etat != Verrouillage::occupe) {
            return etat;
        }
        const Instant apres = maintenant();
        std::optional<Vue> vue = regarder(ou, a.vue.value_or(Vue()));
        if (vue) {
            if (a.vue && avance(*a.vue, *vue) && a.progres < progresMax) {
                ++a.progres;
                a.limite = std::max(a.limite, apres + sansProgres);
            }
            a.vue = std::move(vue);
        }
        if (apres >= a.limite) {
            return etat;
        }
        if (!a.dit && apres - a.debut >= unMoment) {
            a.dit = true;
            if (a.patienter) {
                a.patienter();
            }
        }
    }
}

// Whether the name at `ou` still leads to the file that was reread, as it
// was then. (P6)
bool inchange(const Emplacement& ou, const Empreinte& relue)
{
    Empreinte actuelle;
    return empreinteNom(ou, actuelle) && actuelle == relue;
}

// Creates `nom` for the new table. A file that another save took for a
// leftover and removed before this one held it is not used: EEXIST.
bool prendreNom(const Emplacement& ou, const std::string& nom, Temporaire& tmp)
{
    Temporaire fait;
    if (!creerExclusif(ou, nom, fait)) {
        return false;
    }
    if (!meneA(ou, nom, fait.d)) {
        errno = EEXIST;
        return false;
    }
    tmp = std::move(fait);
    return true;
}

// Removes what a killed save left at `nom`, and only that: the file the
// system calls a leftover, while the name still leads to it.
bool effacerSiAbandonne(const Emplacement& ou, const std::string& nom)
{
    Descripteur d;
    return ouvrirAbandonne(ou, nom, d) && meneA(ou, nom, d) &&
           effacerAbandonne(ou, nom, d);
}

// Makes the temporary file beside the table at `ou`. (P16)
bool creerTemporaire(const Emplacement& ou, Temporaire& tmp)
{
    return prendreUnNom(
        nomAnnexe(ou.nom, suffixeTemporaire, longueurNomMax(ou)),
        [&](const std::string& nom) { return prendreNom(ou, nom, tmp); },
        [&](const std::string& nom) { return effacerSiAbandonne(ou, nom); },
        graine());
}

// Rewrites the locked table `t`, reread as `relue`, from its start, so that
// a kill at any moment leaves a file that loads as the old table or the
// new: the new table followed by line ends up to the old length (as far as
// a load reads), which load as the table alone, in one write, synced (and
// its name with it) before the file is cut to the table's length and synced
// again; cut even when a sync failed, so that the file never ends in line
// ends. Room is made first, so that a file-size limit or a full disk stops
// it before it starts. Nothing when the file changed since it was reread, or
// was replaced before the write reached it: it is reread. A file with
// other names (hard links) is never rewritten: the save fails. (P7, P8, P9)
std::optional<Bilan> reecrireSurPlace(const Emplacement& ou, TableOuverte& t,
                                      const Empreinte& relue,
                                      const std::string& contenu)
{
    if (!inchange(ou, relue)) {
        return std::nullopt;
    }
    if (relue.noms > 1) {
        return Bilan::liensMultiples; // another name may be anyone's file
    }
    const std::string octets = versDisque(contenu);
    std::string complete = octets;
    const std::uint64_t ancienne =
        std::min<std::uint64_t>(relue.taille, plafond);
    if (complete.size() < ancienne) {
        complete.append(ancienne - complete.size(), '\n');
    }
    if (!faireDeLaPlace(t, complete.size()) || !ecrireAuDebut(t, complete)) {
        return echoue();
    }
    if (!meneA(ou, ou.nom, t.d)) {
        return std::nullopt; // replaced meanwhile: the write went elsewhere
    }
    // From here on the file holds the new table. Its name is made durable
    // too: another run may have just made the file.
    const bool synchronise = synchroniser(t.d) && synchroniserNom(ou);
    const bool coupe = tronquer(t, octets.size());
    const bool ok = synchronise && coupe && synchroniser(t.d);
    return t.d.fermer() && ok ? Bilan::faite : Bilan::nonDurable;
}

// Once the temporary file has the table's name: closes it, and makes the
// name durable; whether both went well, or the save must say that the
// table may not survive a power cut. (P2)
Bilan termine(const Emplacement& ou, Temporaire& tmp)
{
    const bool ferme = tmp.d.fermer();
    const bool durable = synchroniserNom(ou);
    return ferme && durable ? Bilan::faite : Bilan::nonDurable;
}

// Creates the file at `ou` holding `contenu`: a temporary file, written and
// synced, that takes the name only while it is free. Nothing when a file
// took it meanwhile. (P15)
std::optional<Bilan> creerEntier(const Emplacement& ou,
                                 const std::string& contenu)
{
    Temporaire tmp;
    if (!creerTemporaire(ou, tmp)) {
        return echoue();
    }
    if (!ecrireTout(tmp.d, versDisque(contenu)) || !attributsParDefaut(tmp) ||
        !synchroniser(tmp.d)) {
        abandonner(ou, tmp);
        return echoue();
    }
    if (publier(ou, tmp, nullptr, false) == Publication::pasFaite) {
        const bool prise = errno == EEXIST;
        abandonner(ou, tmp);
        return prise ? std::nullopt : std::optional<Bilan>(echoue());
    }
    return termine(ou, tmp);
}

// Puts `contenu` in the place of the regular file `t`, reread as `relue`: a
// new file with its owner, group, mode and ACL, put in its place while the
// file is still as reread; or, where that cannot be (refused, or the new
// file could not be made durable) and the lock is held, the same file
// rewritten in place. Nothing when the file changed since it was reread.
// (P7, P8, P11)
std::optional<Bilan> remplacer(const Emplacement& ou, TableOuverte& t,
                               const Empreinte& relue,
                               const std::string& contenu, bool verrouille)
{
    // `cause`: the failure that leaves only the rewrite in place, which the
    // save tells if that rewrite may not be made either; none for a refusal.
    const auto surPlace =
        [&](std::optional<Bilan> cause) -> std::optional<Bilan> {
        if (!verrouille) {
            return cause.value_or(Bilan::sansVerrou);
        }
        const std::optional<Bilan> bilan =
            reecrireSurPlace(ou, t, relue, contenu);
        return cause && bilan == Bilan::liensMultiples ? cause : bilan;
    };
    Temporaire tmp;
    if (!creerTemporaire(ou, tmp)) {
        return temporaireImpossible() ? surPlace(std::nullopt) : echoue();
    }
    if (!ecrireTout(tmp.d, versDisque(contenu))) {
        abandonner(ou, tmp);
        return echoue();
    }
    const Attributs attributs = garderAttributs(t, tmp);
    if (attributs != Attributs::gardes) {
        abandonner(ou, tmp);
        return attributs == Attributs::impossible ? surPlace(std::nullopt)
                                                  : echoue();
    }
    if (!synchroniser(tmp.d)) {
        abandonner(ou, tmp);
        return surPlace(echoue());
    }
    if (!inchange(ou, relue)) {
        abandonner(ou, tmp);
        return std::nullopt;
    }
    if (publier(ou, tmp, &t, true) == Publication::pasFaite) {
        const bool enPlace = refus() || irremplacable();
        abandonner(ou, tmp);
        return enPlace ? surPlace(std::nullopt) : echoue();
    }
    return termine(ou, tmp);
}

// One pass of a save, the lock `v` held (`verrouille`), or none to be had,
// or none needed (`sansTable`): opens the table, rereads it, and puts the
// caller's new table in its place. Nothing when the save must start again:
// the table opened is not the one locked, or one came where there was none.
// (P3, P4, P6, P13, P14)
std::optional<Bilan> enregistrer(const Emplacement& ou, const Verrou& v,
                                 Verrouillage etat, const Contenu& nouveau)
{
    const bool verrouille = etat == Verrouillage::pris;
    TableOuverte t;
    if (!ouvrirTable(ou, t)) {
        if (errno == ELOOP) {
            return std::nullopt; // a link came to the name: follow it
        }
        if (errno != ENOENT) {
            return echecDeLaTable();
        }
        const std::optional<std::string> contenu = nouveau(nullptr);
        if (!contenu) {
            return Bilan::sansPlace;
        }
        if (contenu->size() > plafond) {
            return Bilan::tropGrand;
        }
        return creerEntier(ou, *contenu);
    }
    if (etat == Verrouillage::sansTable || (verrouille && !verrouDe(v, t))) {
        return std::nullopt;
    }
    if (!t.reguliere) {
        t.d.fermer();
        const std::optional<std::string> contenu = nouveau(nullptr);
        if (!contenu) {
            return Bilan::sansPlace;
        }
        return ecrireSpecial(ou, *contenu) ? Bilan::faite : echecDuSpecial();
    }
    const Empreinte relue = t.empreinte;
    Lecture tampon(t.d);
    std::istream actuel(&tampon);
    const std::optional<std::string> contenu = nouveau(&actuel);
    if (!contenu) {
        return Bilan::sansPlace;
    }
    if (tampon.coupe() || contenu->size() > plafond) {
        return Bilan::tropGrand;
    }
    if (tampon.enPanne()) {
        return echecDe(tampon.erreur());
    }
    return remplacer(ou, t, relue, *contenu, verrouille);
}

} // namespace

bool ouvrable(const char* nom)
{
    Emplacement ou;
    return trouver(nom, ou) && ouvrirEnLecture(ou).ouvert();
}

std::string lienRefuse(const char* nom)
{
    Emplacement ou;
    trouver(nom, ou);
    return ou.lienRefuse;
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

// An existing file, even one that cannot be read, is never touched. No lock
// is taken: a file made whole, and never over another, loses nothing. (P15)
bool creerFichier(const char* nom, const std::string& contenu)
{
    Emplacement ou;
    if (!trouver(nom, ou) || !nomLibre(ou)) {
        return false;
    }
    const std::optional<Bilan> bilan = creerEntier(ou, contenu);
    return bilan == Bilan::faite || bilan == Bilan::nonDurable;
}

// Saves under the lock (P1 to P6 of DESIGN.md). An existing file the player
// may not both read and write makes the save fail.
Bilan remplacerFichier(const char* nom, const Contenu& nouveau,
                       const std::function<void()>& patienter)
{
    const Instant debut = maintenant();
    Attente attente{debut, debut + sansProgres, 0,
                    false, std::nullopt,        patienter};
    for (int passe = 0; passe < passesMax; ++passe) {
        if (passe > 0 && maintenant() >= attente.limite) {
            break;
        }
        Emplacement ou;
        if (!trouver(nom, ou)) {
            return ou.lienRefuse.empty() ? echoue() : Bilan::lienRefuse;
        }
        Verrou v;
        const Verrouillage etat = attendreSonTour(ou, v, attente);
        if (etat == Verrouillage::echec) {
            if (errno == EEXIST) {
                return Bilan::verrouUsurpe;
            }
            return refus() ? Bilan::verrouInterdit : echoue();
        }
        if (etat == Verrouillage::tableRefusee) {
            if (errno == ELOOP) {
                continue; // a link came to the name: follow it
            }
            return echecDeLaTable();
        }
        if (etat == Verrouillage::occupe) {
            return Bilan::verrouTenu;
        }
        // The lock goes when `v` closes, once the new table is in place.
        const std::optional<Bilan> bilan = enregistrer(ou, v, etat, nouveau);
        if (bilan) {
            return *bilan;
        }
    }
    return Bilan::changeSansCesse;
}
