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
// ends (CR LF on Windows), which lock the saves take, links (none on
// Windows), a rename over a file that another process holds open (refused
// on Windows, for two seconds, then the old table is opened again), and how
// the temporary file is held (flocked just after it is made on POSIX,
// opened without sharing on Windows).
//
// The lock, as systeme.h promises it. On POSIX it is the table's own file's:
// the file at the name is opened (a step, which may fail as an open does),
// locked, waiting while another holds it, and the name looked at again (a
// step of its own): a file that lost the name meanwhile is let go, and the
// one at the name now is locked instead. No file at the name: no lock
// (`sansTable`). It belongs to the file however its name was reached, so a
// save through the second directory, where the table is mounted, meets the
// same lock. On Windows it is the lock file beside the table: opened for
// reading (made empty where there is none, and then left there), never
// written, cut or removed; a folder, a link or a file with more than one
// name there makes the lock fail at once (EEXIST). Either lock goes when
// its descriptor closes or its process dies.
//
// Noted for the checker: every write to the table, cut of it and rename
// onto its name by a save that does not hold the lock on that file (on
// Windows, the lock file beside that name), on a file system that has
// locks; a creation of the table without the lock on Windows (on POSIX a
// creation takes the name only while it is free, and needs none); and
// every write, cut or removal by a save of a file at the lock file's name
// that no save made there.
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
    m().ouvertures[fd] = Ouverture{pid(), fichier, verrou, false, 0, {}};
    return fd;
}

Ouverture& ouverture(const Descripteur& d)
{
    return m().ouvertures.at(static_cast<int>(d.poignee()));
}

// The key of `nom` in the directory that `ou` holds open.
std::string cle(const Emplacement& ou, const std::string& nom)
{
    return ouverture(ou.dossier).dossier + nom;
}

// Whether the task that runs is a save.
bool sauvegarde()
{
    const sim::Ordonnanceur* o = sim::ordonnanceur();
    return o != nullptr && o->pid() != 0 && o->role() == sim::Role::sauvegarde;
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
    e.noms = m().noms(n);
    return e;
}

// Whether the task holds the saves' lock that covers `fichier` as the table
// of the directory `dossier`: the lock on that very file on POSIX, on the
// lock file beside it on Windows.
bool tientLeVerrou(const std::string& dossier, std::uint64_t fichier)
{
    const std::uint64_t objet =
        windows() ? m().entree(m().nomDuVerrou(dossier)) : fichier;
    return objet != 0 && m().fichiers.at(objet).verrouDesSauvegardes == pid();
}

// Notes a change of `fichier`, where it has the table's name in either
// directory, by a save that does not hold the lock on it; `quoi` the
// change, `aussi` what more to say.
void changeLaTable(std::uint64_t fichier, const char* quoi,
                   const char* aussi = "")
{
    if (!sauvegarde() || !m().verrous || fichier == 0) {
        return;
    }
    bool table = false;
    bool tenu = false;
    for (const auto& [nom, f] : m().entrees) {
        if (f == fichier && sim::nomDe(nom) == m().nomTable) {
            table = true;
            tenu = tenu || tientLeVerrou(sim::dossierDe(nom), fichier);
        }
    }
    if (table && !tenu) {
        sim::violations().push_back(std::string(quoi) + " the table" + aussi +
                                    " without the lock on it, at " +
                                    std::to_string(m().horloge) + " ms");
    }
}

// Notes a rename over `fichier`, at the table's name, by a save that does
// not hold the lock on it. A file that came to the name since the save's
// last look is what no save can see (P6's limit), unless another save has
// saved into it meanwhile.
void renommeSurLaTable(std::uint64_t fichier)
{
    const auto vu = m().derniersRegards.find(pid());
    if (!sauvegarde() || vu == m().derniersRegards.end() ||
        vu->second.first == fichier) {
        changeLaTable(fichier, "renames over");
        return;
    }
    const bool sauveeDepuis = std::any_of(
        m().ecritures.begin() + static_cast<std::ptrdiff_t>(vu->second.second),
        m().ecritures.end(), [](const auto& e) { return e.first != pid(); });
    if (sauveeDepuis) {
        changeLaTable(fichier, "renames over",
                      " (another save's, saved since its last look)");
    }
}

// Notes a write, cut or removal by a save of `fichier` where it has the
// Windows lock file's name and no save made it there.
void toucheAuVerrou(std::uint64_t fichier, const char* quoi)
{
    if (!sauvegarde() || fichier == 0 || m().fichiers.at(fichier).deVerrou) {
        return;
    }
    const std::string nomVerrou = sim::nomDe(m().nomDuVerrou());
    for (const auto& [nom, f] : m().entrees) {
        if (f == fichier && sim::nomDe(nom) == nomVerrou) {
            sim::violations().push_back(
                std::string(quoi) + " " + nom +
                ", a file at the lock's name that no save made, at " +
                std::to_string(m().horloge) + " ms");
            return;
        }
    }
}

// Makes the entry `nom` lead to `fichier` (0: removes it), noting a
// removal of a file at the lock's name that no save made.
void changerEntree(const std::string& nom, std::uint64_t fichier)
{
    if (sim::nomDe(nom) == sim::nomDe(m().nomDuVerrou())) {
        toucheAuVerrou(m().entree(nom), fichier == 0 ? "removes" : "replaces");
    }
    m().changerEntree(nom, fichier);
}

// Writes or cuts `fichier` as `op` says, noting it for the checker.
void modifier(std::uint64_t fichier, const sim::Operation& op, const char* quoi)
{
    changeLaTable(fichier, quoi);
    toucheAuVerrou(fichier, quoi);
    m().modifier(fichier, op);
}

// Notes that the task has written a new table: sure to stay only when no
// other save is between its last look and its write, or where there are
// locks, which should keep any other from being there.
void noterEcriture()
{
    const int qui = pid();
    bool seule = true;
    for (const int autre : m().regards) {
        seule = seule && autre == qui;
    }
    m().regards.erase(qui);
    m().ecritures.emplace_back(qui, seule || m().verrous);
}

// A regular file at `nom`: 0 when there is none, or a link or a folder.
std::uint64_t regulier(const std::string& nom)
{
    const std::uint64_t f = m().entree(nom);
    return f != 0 && !m().fichiers.at(f).lien && !m().fichiers.at(f).dossier
               ? f
               : 0;
}

// Waits until nobody holds the saves' lock on `objet`, or until the clock
// reaches `limite`; whether it was let go. A save that waits is noted in
// the world's `attentes` from then on.
bool attendreLeVerrou(std::uint64_t objet, std::int64_t limite)
{
    const auto libre = [objet] {
        return m().fichiers.at(objet).verrouDesSauvegardes == sim::personne;
    };
    if (libre()) {
        return true;
    }
    m().attentes.emplace(pid(), m().horloge);
    sim::Ordonnanceur* o = sim::ordonnanceur();
    while (!libre()) {
        if (o == nullptr || m().horloge >= limite) {
            return false;
        }
        o->attendreQue(libre, limite);
    }
    return true;
}

// The directory's flock of the POSIX lock, waited for a second at most:
// empty when something held it all that time.
Descripteur verrouDuDossier(const Emplacement& ou)
{
    pas("flock"); // the directory's
    std::uint64_t& objet = m().verrousDeDossier[ouverture(ou.dossier).dossier];
    if (objet == 0) {
        objet = m().nouveauFichier("", true);
    }
    const std::uint64_t leDossier = objet;
    if (!attendreLeVerrou(leDossier, m().horloge + 1000)) {
        m().attentes.erase(pid());
        return Descripteur();
    }
    m().fichiers.at(leDossier).verrouDesSauvegardes = pid();
    return Descripteur(ouvrir(leDossier, true));
}

// The POSIX lock: the table's own file, kept only while it has the name;
// then, for a moment, the directory's.
Verrouillage verrouillerLaTable(const Emplacement& ou, Verrou& v,
                                std::int64_t limite)
{
    const std::string nom = cle(ou, ou.nom);
    for (;;) {
        pas("prendreVerrou"); // the table opened as a save opens it
        if (echoue(faute({EMFILE}))) {
            return Verrouillage::tableRefusee;
        }
        const std::uint64_t f = m().entree(nom);
        if (f == 0) {
            errno = ENOENT;
            return Verrouillage::sansTable;
        }
        if (m().fichiers.at(f).lien) {
            errno = ELOOP;
            return Verrouillage::tableRefusee;
        }
        Descripteur d(ouvrir(f, true));
        if (!m().verrous) {
            return Verrouillage::sansVerrou;
        }
        if (!attendreLeVerrou(f, limite)) {
            return Verrouillage::occupe;
        }
        m().fichiers.at(f).verrouDesSauvegardes = pid();
        Descripteur dossier = verrouDuDossier(ou);
        pas("meneA"); // whether the file locked still has the name
        if (m().entree(nom) == f) {
            v.dossier = std::move(dossier);
            v.d = std::move(d);
            return Verrouillage::pris;
        }
        d.fermer(); // lets the lock go
        if (m().horloge >= limite) {
            return Verrouillage::occupe;
        }
    }
}

// The Windows lock: a byte of the lock file beside the table.
Verrouillage verrouillerLeFichierDeVerrou(const Emplacement& ou, Verrou& v,
                                          std::int64_t limite)
{
    pas("prendreVerrou");
    if (echoue(faute({EMFILE}))) {
        return Verrouillage::echec;
    }
    const std::string nom = m().nomDuVerrou(ouverture(ou.dossier).dossier);
    std::uint64_t f = m().entree(nom);
    if (f == 0) {
        f = m().nouveauFichier("", false); // opened for reading, made
        m().fichiers.at(f).deVerrou = true;
        changerEntree(nom, f);
    } else if (m().fichiers.at(f).dossier || m().fichiers.at(f).lien ||
               m().noms(f) > 1) {
        errno = EEXIST; // no lock file of a save's
        return Verrouillage::echec;
    }
    Descripteur d(ouvrir(f, true));
    if (!attendreLeVerrou(f, limite)) {
        return Verrouillage::occupe;
    }
    m().fichiers.at(f).verrouDesSauvegardes = pid();
    v.d = std::move(d);
    v.nom = sim::nomDe(nom);
    return Verrouillage::pris;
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
    const auto f = m().fichiers.find(o.fichier);
    if (f != m().fichiers.end() && f->second.verrouPar == o.pid) {
        f->second.verrouPar = 0;
    }
    if (f != m().fichiers.end() && o.verrou &&
        f->second.verrouDesSauvegardes == o.pid) {
        f->second.verrouDesSauvegardes = sim::personne;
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
    const std::string chemin = nom;
    const std::string dossier = sim::dossierDe(chemin);
    std::string n = sim::nomDe(chemin);
    const std::uint64_t f = m().entree(dossier + n);
    if (f != 0 && m().fichiers.at(f).lien) {
        if (!windows() && m().fichiers.at(f).aUnAutre) {
            ou.lienRefuse = chemin;
            errno = EACCES;
            return false;
        }
        n = m().fichiers.at(f).cible;
    }
    const Poignee d = ouvrir(0);
    m().ouvertures.at(static_cast<int>(d)).dossier = dossier;
    ou.dossier = Descripteur(d);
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
    const std::uint64_t f = m().entree(cle(ou, ou.nom));
    // A look while it waits for the lock comes before its reread: no look
    // before a write.
    if (sauvegarde() && m().attentes.count(pid()) == 0) {
        m().regards.insert(pid());
        m().derniersRegards[pid()] = {f, m().ecritures.size()};
    }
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
    const std::uint64_t f = m().entree(cle(ou, ou.nom));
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
    return m().entree(cle(ou, ou.nom)) == 0;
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

Verrouillage prendreVerrou(const Emplacement& ou, Verrou& v,
                           std::chrono::milliseconds duree)
{
    const std::int64_t limite = m().horloge + duree.count();
    const Verrouillage etat = windows()
                                  ? verrouillerLeFichierDeVerrou(ou, v, limite)
                                  : verrouillerLaTable(ou, v, limite);
    if (etat != Verrouillage::occupe) {
        m().attentes.erase(pid());
    }
    return etat;
}

bool verrouDe(const Verrou& v, const TableOuverte& t)
{
    return windows() || (v.d.ouvert() && t.d.ouvert() &&
                         ouverture(v.d).fichier == ouverture(t.d).fichier);
}

bool ouvrirTable(const Emplacement& ou, TableOuverte& t)
{
    pas("ouvrirTable");
    if (echoue(faute({EMFILE}))) {
        return false;
    }
    const std::uint64_t f = m().entree(cle(ou, ou.nom));
    if (f == 0 || m().fichiers.at(f).lien) {
        errno = f == 0 ? ENOENT : ELOOP;
        return false;
    }
    t.d = Descripteur(ouvrir(f));
    t.reguliere = true;
    t.empreinte = empreinteDe(f);
    return true;
}

bool creerExclusif(const Emplacement& ou, const std::string& nom,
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
    if (m().entree(cle(ou, nom)) != 0) {
        errno = EEXIST;
        return false;
    }
    const std::uint64_t f = m().nouveauFichier("", false);
    changerEntree(cle(ou, nom), f);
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

bool meneA(const Emplacement& ou, const std::string& nom, const Descripteur& d)
{
    pas("meneA");
    const std::uint64_t f = m().entree(cle(ou, nom));
    return f != 0 && f == ouverture(d).fichier;
}

bool ouvrirAbandonne(const Emplacement& ou, const std::string& nom,
                     Descripteur& d)
{
    pas("ouvrirAbandonne");
    const std::uint64_t f = regulier(cle(ou, nom));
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

bool effacerAbandonne(const Emplacement& ou, const std::string& nom,
                      const Descripteur& d)
{
    pas("effacerAbandonne");
    if (windows()) {
        // Through the handle: whatever name leads to that file.
        const std::uint64_t f = ouverture(d).fichier;
        const auto entree =
            std::find_if(m().entrees.begin(), m().entrees.end(),
                         [f](const auto& e) { return e.second == f; });
        if (entree == m().entrees.end()) {
            return false;
        }
        changerEntree(std::string(entree->first), 0);
        return true;
    }
    if (m().entree(cle(ou, nom)) == 0) {
        errno = ENOENT;
        return false;
    }
    changerEntree(cle(ou, nom), 0);
    return true;
}

void abandonner(const Emplacement& ou, Temporaire& tmp)
{
    const int erreur = errno;
    if (pas("abandonner", false)) {
        const std::uint64_t f = ouverture(tmp.d).fichier;
        if (windows()) {
            for (const auto& [n, g] : m().entrees) {
                if (g == f) {
                    changerEntree(std::string(n), 0);
                    break;
                }
            }
        } else if (m().entree(cle(ou, tmp.nom)) == f) {
            changerEntree(cle(ou, tmp.nom), 0);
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
    modifier(o.fichier, {true, o.position, octets}, "writes");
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
    const std::string nom = cle(ou, ou.nom);
    const std::uint64_t ancien = m().entree(nom);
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
            if (m().entree(nom) == ancien) {
                t->d = Descripteur(ouvrir(ancien));
            }
            errno = EBUSY;
            return Publication::pasFaite;
        }
    }
    pas("rename");
    if (echoue(faute(remplacer ? std::initializer_list<int>{EACCES, EBUSY, EIO}
                               : std::initializer_list<int>{EIO}))) {
        if (windows() && t != nullptr && m().entree(nom) == ancien) {
            t->d = Descripteur(ouvrir(ancien));
        }
        return Publication::pasFaite;
    }
    const std::uint64_t nouveau = m().entree(cle(ou, tmp.nom));
    if (nouveau == 0) {
        errno = ENOENT;
        return Publication::pasFaite;
    }
    if (!remplacer && m().entree(nom) != 0) {
        errno = EEXIST;
        return Publication::pasFaite;
    }
    if (m().montages.count(nom) != 0) {
        errno = EBUSY; // a mount point
        return Publication::pasFaite;
    }
    renommeSurLaTable(m().entree(nom));
    if (windows() && sauvegarde() && m().entree(nom) == 0 &&
        !tientLeVerrou(ouverture(ou.dossier).dossier, 0)) {
        sim::violations().emplace_back("creates the table without the lock");
    }
    changerEntree(nom, nouveau);
    changerEntree(cle(ou, tmp.nom), 0);
    noterEcriture();
    return Publication::faite;
}

bool faireDeLaPlace(const TableOuverte& /*t*/, std::uint64_t /*taille*/)
{
    pas("faireDeLaPlace");
    return !echoue(faute({ENOSPC, EFBIG}));
}

bool synchroniserNom(const Emplacement& ou)
{
    pas("synchroniserNom");
    const int erreur = faute({EIO, sim::lente});
    if (erreur == sim::lente) {
        patienter(syncLente);
    } else if (echoue(erreur)) {
        return false;
    }
    m().synchroniserDossier(ouverture(ou.dossier).dossier);
    return true;
}

bool ecrireAuDebut(const TableOuverte& t, const std::string& octets)
{
    pas("ecrireAuDebut");
    if (echoue(faute({EIO}))) {
        return false;
    }
    Ouverture& o = ouverture(t.d);
    modifier(o.fichier, {true, 0, octets}, "writes");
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
    modifier(o.fichier, {false, taille, {}}, "cuts");
    return true;
}

bool ecrireSpecial(const Emplacement& /*ou*/, const std::string& /*octets*/)
{
    pas("ecrireSpecial");
    errno = ENXIO; // no FIFO or device in the simulated system
    return false;
}

} // namespace systeme
