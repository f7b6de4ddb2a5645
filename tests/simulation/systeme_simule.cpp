// systeme.h on the simulated system: what the POSIX and the Windows
// implementations promise in that header's comments, on the world of
// monde.h, with each call a step of the schedule (ordonnanceur.h) that may
// fail as the schedule chooses.
//
// Design note. Every call gives way first, so that another task may act
// between any two calls, but for the pure ones (versDisque, graine,
// longueurNomMax, Empreinte's comparison), which touch nothing shared. A
// POSIX creation of the temporary file and its flock are two steps, as they
// are two system calls, and so are the open of a leftover and its flock.
// The failures a call may meet are those its system may give it: a sync
// may fail (EIO, after which nothing of it is durable) or take longer than
// any bound (100 s); a write may fail before it writes anything (EIO,
// ENOSPC); a close of a file written may report a lost write; a rename may
// be refused (EACCES), impossible (EBUSY) or fail (EIO); a descriptor may
// be lacking (EMFILE). A write that fails half-way is not modelled: with
// room made first, only a disk's own failure does that, and no rule can
// help it. Where the systems differ, the world says which to be: text line
// ends (CR LF on Windows), which lock the saves take (a directory's flock
// on POSIX, a file beside the table that only its holder may open on
// Windows), links (none on Windows), a rename over a file that another
// process holds open (refused on Windows, for two seconds, then the old
// table is opened again), and how the temporary file is held (flocked just
// after it is made on POSIX, opened without sharing on Windows).
//
// Every write to the table, and every rename onto its name, by a save that
// does not hold the lock on a file system that has locks, is noted for the
// checker.
#include "sauvegarde/systeme.h"

#include "commun/outils.h"
#include "simulation/monde.h"
#include "simulation/ordonnanceur.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <initializer_list>

namespace systeme {

namespace {

using sim::Monde;
using sim::Ouverture;

// How long the slowest sync takes: longer than anything waits.
constexpr std::int64_t syncLente = 100000;

// How long Windows tries again a rename over a file that another holds.
constexpr std::int64_t patienceWindows = 2000;

Monde& m()
{
    return *sim::mondeActuel();
}

bool windows()
{
    return m().systeme == sim::Systeme::windows;
}

// The step boundary before the call `appel`; false for a close in a task
// that unwinds.
bool pas(const char* appel, bool peutLever = true)
{
    sim::Ordonnanceur* o = sim::ordonnanceur();
    return o == nullptr || o->pas(appel, peutLever);
}

// 0, or the failure the schedule chose for this call among `erreurs`.
int faute(std::initializer_list<int> erreurs)
{
    sim::Ordonnanceur* o = sim::ordonnanceur();
    return o == nullptr ? 0 : o->faute(erreurs);
}

int pid()
{
    sim::Ordonnanceur* o = sim::ordonnanceur();
    return o == nullptr ? 0 : o->pid();
}

bool echoue(int erreur)
{
    if (erreur == 0) {
        return false;
    }
    errno = erreur;
    return true;
}

// Blocks the task for `duree` milliseconds of the clock.
void patienter(std::int64_t duree)
{
    sim::Ordonnanceur* o = sim::ordonnanceur();
    if (o != nullptr) {
        o->attendreQue([] { return false; }, m().horloge + duree);
    }
}

Poignee ouvrir(std::uint64_t fichier, bool verrou = false)
{
    const int fd = m().prochaineOuverture++;
    m().ouvertures[fd] = Ouverture{pid(), fichier, verrou};
    return fd;
}

Ouverture& ouverture(const Descripteur& d)
{
    return m().ouvertures.at(static_cast<int>(d.poignee()));
}

Empreinte empreinteDe(std::uint64_t n)
{
    const sim::Fichier& f = m().fichiers.at(n);
    Empreinte e;
    e.volume = 1;
    e.fichier = n;
    e.taille = f.contenu.size();
    e.modifie = f.modifie;
    e.change = f.change;
    e.noms = static_cast<std::uint64_t>(
        std::count_if(m().entrees.begin(), m().entrees.end(),
                      [n](const auto& entree) { return entree.second == n; }));
    return e;
}

// Notes a change of the table by a save that does not hold the lock.
void changeLaTable(std::uint64_t fichier, const char* quoi)
{
    sim::Ordonnanceur* o = sim::ordonnanceur();
    if (o == nullptr || o->pid() == 0 || o->role() != sim::Role::sauvegarde ||
        !m().verrous || fichier == 0 || fichier != m().entree(m().nomTable) ||
        m().verrou == o->pid()) {
        return;
    }
    sim::violations().push_back(std::string(quoi) +
                                " the table without the lock, at " +
                                std::to_string(m().horloge) + " ms");
}

// Notes that the task has written a new table: sure to stay only when no
// other save is between its last look and its write.
void noterEcriture()
{
    const int qui = pid();
    bool seule = true;
    for (const int autre : m().regards) {
        seule = seule && autre == qui;
    }
    m().regards.erase(qui);
    m().ecritures.emplace_back(qui, seule);
}

// A regular file at `nom`, followed through a link on Windows only where
// the link rules do not apply: 0 when there is none, or a link.
std::uint64_t regulier(const std::string& nom)
{
    const std::uint64_t f = m().entree(nom);
    return f != 0 && !m().fichiers.at(f).lien ? f : 0;
}

} // namespace

bool Descripteur::fermer()
{
    const Poignee p = std::exchange(p_, sansPoignee);
    if (p == sansPoignee) {
        return true;
    }
    if (!pas("fermer", false)) {
        return true; // a killed task's descriptors are gone already
    }
    const auto ou = m().ouvertures.find(static_cast<int>(p));
    if (ou == m().ouvertures.end()) {
        return true;
    }
    const Ouverture o = ou->second;
    m().ouvertures.erase(ou);
    if (o.verrou && m().verrou == o.pid) {
        m().verrou = sim::personne;
    }
    const auto f = m().fichiers.find(o.fichier);
    if (f != m().fichiers.end() && f->second.verrouPar == o.pid) {
        f->second.verrouPar = 0;
    }
    return !(o.ecrit && echoue(faute({EIO})));
}

Instant maintenant()
{
    pas("maintenant");
    return Instant(std::chrono::milliseconds(m().horloge));
}

unsigned graine()
{
    return static_cast<unsigned>(pid()) * 7919U +
           static_cast<unsigned>(m().prochainFichier);
}

bool trouver(const char* nom, Emplacement& ou)
{
    pas("trouver");
    if (echoue(faute({EMFILE}))) {
        return false;
    }
    std::string n = nom;
    const std::uint64_t f = m().entree(n);
    if (f != 0 && m().fichiers.at(f).lien) {
        if (!windows() && m().fichiers.at(f).aUnAutre) {
            ou.lienRefuse = n;
            errno = EACCES;
            return false;
        }
        n = m().fichiers.at(f).cible;
    }
    ou.dossier = Descripteur(ouvrir(0));
    ou.nom = n;
    return true;
}

std::size_t longueurNomMax(const Emplacement& /*ou*/)
{
    return 255;
}

bool empreinteNom(const Emplacement& ou, Empreinte& e)
{
    pas("empreinteNom");
    const sim::Ordonnanceur* o = sim::ordonnanceur();
    if (o != nullptr && o->pid() != 0 && o->role() == sim::Role::sauvegarde) {
        m().regards.insert(o->pid());
    }
    const std::uint64_t f = m().entree(ou.nom);
    if (f == 0) {
        errno = ENOENT;
        return false;
    }
    e = empreinteDe(f);
    return true;
}

Descripteur ouvrirEnLecture(const Emplacement& ou)
{
    pas("ouvrirEnLecture");
    if (echoue(faute({EMFILE}))) {
        return Descripteur();
    }
    const std::uint64_t f = m().entree(ou.nom);
    if (f == 0 || m().fichiers.at(f).lien) {
        errno = f == 0 ? ENOENT : ELOOP;
        return Descripteur();
    }
    return Descripteur(ouvrir(f));
}

bool nomLibre(const Emplacement& ou)
{
    pas("absent");
    errno = ENOENT;
    return m().entree(ou.nom) == 0;
}

std::ptrdiff_t lire(const Descripteur& d, char* tampon, std::size_t taille)
{
    pas("lire");
    if (echoue(faute({EIO}))) {
        return -1;
    }
    Ouverture& o = ouverture(d);
    if (m().lecturesEnPanne != 0 && o.position >= m().lecturesEnPanne) {
        errno = EIO;
        return -1;
    }
    const std::string& contenu = m().fichiers.at(o.fichier).contenu;
    if (m().lectureMax != 0) {
        taille = std::min(taille, m().lectureMax);
    }
    auto i = static_cast<std::size_t>(o.position);
    std::size_t n = 0;
    while (n < taille && i < contenu.size()) {
        if (windows() && contenu[i] == '\r' && i + 1 < contenu.size() &&
            contenu[i + 1] == '\n') {
            ++i; // CR LF reads as LF
        }
        tampon[n++] = contenu[i++];
    }
    o.position = i;
    return static_cast<std::ptrdiff_t>(n);
}

std::string versDisque(const std::string& texte)
{
    return windows() ? avecCrLf(texte) : texte;
}

Verrouillage prendreVerrou(const Emplacement& /*ou*/, Verrou& v,
                           std::chrono::milliseconds duree)
{
    pas("prendreVerrou");
    if (!windows() && m().entree(m().nomTable) == 0) {
        return Verrouillage::sansTable;
    }
    if (!m().verrous) {
        return Verrouillage::sansVerrou;
    }
    if (m().verrou != sim::personne) {
        if (duree <= std::chrono::milliseconds::zero()) {
            return Verrouillage::occupe;
        }
        sim::Ordonnanceur* o = sim::ordonnanceur();
        if (o == nullptr ||
            !o->attendreQue([] { return m().verrou == sim::personne; },
                            m().horloge + duree.count())) {
            return Verrouillage::occupe;
        }
    }
    m().verrou = pid();
    v.d = Descripteur(ouvrir(0, true));
    v.nom = windows() ? "." + m().nomTable + ".tarvel-verrou" : "";
    return Verrouillage::pris;
}

bool verrouDe(const Verrou& /*v*/, const TableOuverte& /*t*/)
{
    return true;
}

bool ouvrirTable(const Emplacement& ou, TableOuverte& t)
{
    pas("ouvrirTable");
    if (echoue(faute({EMFILE}))) {
        return false;
    }
    const std::uint64_t f = m().entree(ou.nom);
    if (f == 0 || m().fichiers.at(f).lien) {
        errno = f == 0 ? ENOENT : ELOOP;
        return false;
    }
    t.d = Descripteur(ouvrir(f));
    t.reguliere = true;
    t.empreinte = empreinteDe(f);
    return true;
}

bool creerExclusif(const Emplacement& /*ou*/, const std::string& nom,
                   Temporaire& tmp)
{
    pas("creerExclusif");
    if (m().temporairesRefuses) {
        errno = EACCES;
        return false;
    }
    if (echoue(faute({ENOSPC}))) {
        return false;
    }
    if (m().entree(nom) != 0) {
        errno = EEXIST;
        return false;
    }
    const std::uint64_t f = m().nouveauFichier("", false);
    m().changerEntree(nom, f);
    Descripteur d(ouvrir(f));
    if (windows()) {
        m().fichiers.at(f).verrouPar = pid(); // opened without sharing
    } else {
        pas("flock"); // a call of its own
        sim::Fichier& fichier = m().fichiers.at(f);
        if (fichier.verrouPar != 0 && m().verrous) {
            errno = EEXIST; // another save took it for a leftover
            return false;
        }
        if (m().verrous) {
            fichier.verrouPar = pid();
        }
    }
    tmp.d = std::move(d);
    tmp.nom = nom;
    m().temporairesFaits.insert(pid());
    return true;
}

bool meneA(const Emplacement& /*ou*/, const std::string& nom,
           const Descripteur& d)
{
    pas("meneA");
    return m().entree(nom) != 0 && m().entree(nom) == ouverture(d).fichier;
}

bool ouvrirAbandonne(const Emplacement& /*ou*/, const std::string& nom,
                     Descripteur& d)
{
    pas("ouvrirAbandonne");
    const std::uint64_t f = regulier(nom);
    if (f == 0 || (!windows() && m().fichiers.at(f).aUnAutre) ||
        (windows() && m().ouvertsParDAutres(f, pid()) > 0)) {
        return false;
    }
    Descripteur reste(ouvrir(f));
    if (!windows()) {
        pas("flock"); // a call of its own
    }
    sim::Fichier& fichier = m().fichiers.at(f);
    if (!m().verrous && !windows()) {
        return false; // no leftover can be told from a save at work
    }
    if (fichier.verrouPar != 0) {
        return false;
    }
    fichier.verrouPar = pid();
    d = std::move(reste);
    return true;
}

bool effacerAbandonne(const Emplacement& /*ou*/, const std::string& nom,
                      const Descripteur& d)
{
    pas("effacerAbandonne");
    if (windows()) {
        // Through the handle: whatever name leads to that file.
        const std::uint64_t f = ouverture(d).fichier;
        const auto ou = std::find_if(
            m().entrees.begin(), m().entrees.end(),
            [f](const auto& entree) { return entree.second == f; });
        if (ou == m().entrees.end()) {
            return false;
        }
        m().changerEntree(std::string(ou->first), 0);
        return true;
    }
    if (m().entree(nom) == 0) {
        errno = ENOENT;
        return false;
    }
    m().changerEntree(nom, 0);
    return true;
}

void abandonner(const Emplacement& /*ou*/, Temporaire& tmp)
{
    const int erreur = errno;
    if (pas("abandonner", false)) {
        const std::uint64_t f = ouverture(tmp.d).fichier;
        if (windows()) {
            for (const auto& [n, g] : m().entrees) {
                if (g == f) {
                    m().changerEntree(std::string(n), 0);
                    break;
                }
            }
        } else if (m().entree(tmp.nom) == f) {
            m().changerEntree(tmp.nom, 0);
        }
    }
    tmp.d.fermer();
    errno = erreur;
}

bool ecrireTout(const Descripteur& d, const std::string& octets)
{
    pas("ecrireTout");
    if (echoue(faute({EIO, ENOSPC}))) {
        return false;
    }
    Ouverture& o = ouverture(d);
    changeLaTable(o.fichier, "writes");
    m().modifier(o.fichier, {true, o.position, octets});
    o.position += octets.size();
    o.ecrit = true;
    return true;
}

Attributs garderAttributs(const TableOuverte& ancienne, Temporaire& /*tmp*/)
{
    pas("garderAttributs");
    if (!windows() && m().fichiers.at(ouverture(ancienne.d).fichier).aUnAutre) {
        errno = EPERM; // another user's file: its owner cannot be given
        return Attributs::impossible;
    }
    switch (faute({EPERM, EIO})) {
    case EPERM:
        errno = EPERM;
        return Attributs::impossible;
    case EIO:
        errno = EIO;
        return Attributs::echec;
    default:
        return Attributs::gardes;
    }
}

bool attributsParDefaut(Temporaire& /*tmp*/)
{
    pas("attributsParDefaut");
    return !echoue(faute({EIO}));
}

bool synchroniser(const Descripteur& d)
{
    pas("synchroniser");
    if (m().synchroLente > 0) {
        patienter(m().synchroLente);
    }
    const int erreur = faute({EIO, sim::lente});
    if (erreur == sim::lente) {
        patienter(syncLente);
    } else if (echoue(erreur)) {
        return false;
    }
    m().synchroniser(ouverture(d).fichier);
    return true;
}

// cppcheck-suppress constParameter ; the one signature for every system
Publication publier(const Emplacement& ou, Temporaire& tmp, TableOuverte* t,
                    bool remplacer)
{
    pas("publier");
    if (echoue(faute({EMFILE}))) {
        return Publication::pasFaite;
    }
    const std::uint64_t ancien = m().entree(ou.nom);
    if (windows() && t != nullptr) {
        t->d.fermer();
        // A rename over a file that another holds open is refused: tried
        // again for two seconds, then the old table opened again.
        sim::Ordonnanceur* o = sim::ordonnanceur();
        if (remplacer && ancien != 0 &&
            m().ouvertsParDAutres(ancien, pid()) > 0 &&
            (o == nullptr ||
             !o->attendreQue(
                 [&] { return m().ouvertsParDAutres(ancien, pid()) == 0; },
                 m().horloge + patienceWindows))) {
            if (m().entree(ou.nom) == ancien) {
                t->d = Descripteur(ouvrir(ancien));
            }
            errno = EBUSY;
            return Publication::pasFaite;
        }
    }
    pas("rename");
    if (echoue(faute(remplacer ? std::initializer_list<int>{EACCES, EBUSY, EIO}
                               : std::initializer_list<int>{EIO}))) {
        if (windows() && t != nullptr && m().entree(ou.nom) == ancien) {
            t->d = Descripteur(ouvrir(ancien));
        }
        return Publication::pasFaite;
    }
    const std::uint64_t nouveau = m().entree(tmp.nom);
    if (nouveau == 0) {
        errno = ENOENT;
        return Publication::pasFaite;
    }
    if (!remplacer && m().entree(ou.nom) != 0) {
        errno = EEXIST;
        return Publication::pasFaite;
    }
    changeLaTable(m().entree(ou.nom), "renames over");
    sim::Ordonnanceur* o = sim::ordonnanceur();
    if (o != nullptr && o->role() == sim::Role::sauvegarde && m().verrous &&
        m().entree(ou.nom) == 0 && m().verrou != o->pid()) {
        sim::violations().emplace_back("creates the table without the lock");
    }
    m().changerEntree(ou.nom, nouveau);
    m().changerEntree(tmp.nom, 0);
    noterEcriture();
    return Publication::faite;
}

bool faireDeLaPlace(const TableOuverte& /*t*/, std::uint64_t /*taille*/)
{
    pas("faireDeLaPlace");
    return !echoue(faute({ENOSPC, EFBIG}));
}

bool synchroniserNom(const Emplacement& /*ou*/)
{
    pas("synchroniserNom");
    const int erreur = faute({EIO, sim::lente});
    if (erreur == sim::lente) {
        patienter(syncLente);
    } else if (echoue(erreur)) {
        return false;
    }
    m().synchroniser(0);
    return true;
}

bool ecrireAuDebut(const TableOuverte& t, const std::string& octets)
{
    pas("ecrireAuDebut");
    if (echoue(faute({EIO}))) {
        return false;
    }
    Ouverture& o = ouverture(t.d);
    changeLaTable(o.fichier, "writes");
    m().modifier(o.fichier, {true, 0, octets});
    o.position = octets.size();
    o.ecrit = true;
    noterEcriture();
    return true;
}

bool tronquer(const TableOuverte& t, std::uint64_t taille)
{
    pas("tronquer");
    if (echoue(faute({EIO}))) {
        return false;
    }
    const Ouverture& o = ouverture(t.d);
    changeLaTable(o.fichier, "cuts");
    m().modifier(o.fichier, {false, taille, {}});
    return true;
}

bool ecrireSpecial(const Emplacement& /*ou*/, const std::string& /*octets*/)
{
    pas("ecrireSpecial");
    errno = ENXIO; // no FIFO or device in the simulated system
    return false;
}

} // namespace systeme
