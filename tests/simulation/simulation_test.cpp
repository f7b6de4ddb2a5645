// The save checked, not sampled: the rules of sauvegarde.cpp run unchanged
// on a simulated system (monde.h, systeme_simule.cpp), as tasks of a
// deterministic scheduler (ordonnanceur.h), through every schedule of a
// few saves within a bound, and many more drawn from a seed. What the
// scenarios model, how they are searched and the invariants S1 to S10 they
// check are "The simulation" in src/sauvegarde/DESIGN.md. In order: what
// the command line asks; the choices a schedule makes; the tables a save
// may leave; the scenarios and their checks; then tests of single cases
// (a file that keeps changing, the 64 KiB cut, a failed read, the waits,
// what stands at the Windows lock's name).
#include "commun/outils.h"
#include "jeu/scores.h"
#include "sauvegarde/lecture.h"
#include "sauvegarde/sauvegarde.h"
#include "simulation/monde.h"
#include "simulation/ordonnanceur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using sim::Budget;
using sim::Genre;
using sim::Monde;
using sim::Ordonnanceur;
using sim::Role;
using sim::Systeme;

// --- What the command line asks -------------------------------------------

struct Options {
    std::string programme = "simulation_test"; // as it was started
    std::uint64_t graine = 20261216;           // of the random schedules
    long ordres = -1;                          // random schedules per scenario
    std::string rejeu;                         // the choices of one schedule
};

Options& options()
{
    static Options o;
    return o;
}

// --- The choices ----------------------------------------------------------

// Every schedule in turn, depth first: each run takes the choices of the
// previous one but the last that has another option left, which it takes,
// and 0 for every choice after it.
class Parcours : public sim::Choix {
public:
    int choisir(int nombre, Genre /*genre*/) override
    {
        if (i_ < pile_.size()) {
            return pile_[i_++].first;
        }
        pile_.emplace_back(0, nombre);
        ++i_;
        return 0;
    }
    // Moves to the next schedule; false once every one was run.
    bool suivant()
    {
        i_ = 0;
        while (!pile_.empty() &&
               pile_.back().first + 1 >= pile_.back().second) {
            pile_.pop_back();
        }
        if (pile_.empty()) {
            return false;
        }
        ++pile_.back().first;
        return true;
    }
    // The choices made so far, as a Rejeu reads them: a run of zeros as
    // "0*n", and none of the zeros at the end.
    std::string choix() const
    {
        std::vector<int> faits;
        for (std::size_t i = 0; i < i_ && i < pile_.size(); ++i) {
            faits.push_back(pile_[i].first);
        }
        while (!faits.empty() && faits.back() == 0) {
            faits.pop_back();
        }
        std::string texte;
        for (std::size_t i = 0; i < faits.size();) {
            std::size_t j = i;
            while (j < faits.size() && faits[j] == 0) {
                ++j;
            }
            texte += texte.empty() ? "" : ".";
            if (j - i > 1) {
                texte += "0*" + std::to_string(j - i);
                i = j;
            } else {
                texte += std::to_string(faits[i++]);
            }
        }
        return texte;
    }

private:
    std::vector<std::pair<int, int>> pile_;
    std::size_t i_ = 0;
};

// Choices drawn from a seed: any task, and now and then a failure.
class Hasard : public sim::Choix {
public:
    explicit Hasard(std::uint64_t graine) : alea_(graine) {}
    int choisir(int nombre, Genre genre) override
    {
        if (genre == Genre::faute) {
            if (std::uniform_int_distribution<int>(0, 15)(alea_) != 0) {
                return 0;
            }
            return std::uniform_int_distribution<int>(1, nombre - 1)(alea_);
        }
        return std::uniform_int_distribution<int>(0, nombre - 1)(alea_);
    }

private:
    std::mt19937_64 alea_;
};

// The choices of a trace, as a failure printed them; 0 past its end.
class Rejeu : public sim::Choix {
public:
    explicit Rejeu(const std::string& trace)
    {
        std::istringstream mots(trace);
        for (std::string mot; std::getline(mots, mot, '.');) {
            const std::size_t fois = mot.find('*');
            if (fois == std::string::npos) {
                choix_.push_back(std::stoi(mot));
            } else {
                choix_.insert(choix_.end(), std::stoul(mot.substr(fois + 1)),
                              std::stoi(mot.substr(0, fois)));
            }
        }
    }
    int choisir(int nombre, Genre /*genre*/) override
    {
        const int c = i_ < choix_.size() ? choix_[i_] : 0;
        ++i_;
        return c < nombre ? c : 0;
    }

private:
    std::vector<int> choix_;
    std::size_t i_ = 0;
};

// --- Tables -----------------------------------------------------------------

const std::string defaut =
    "XXXXX\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n127\n127\n127\n127\n127";
const std::string victime = ".profile";
const std::string temporaire = ".scoresTarvel.dral.tarvel-nouveau";
const std::string contenuVictime = "export PATH\n";

// A result entered into the table: a save's, or another program's.
struct Joueur {
    std::string nom;
    int score;
};

// What the rules promise of the wait for the lock (P5 of DESIGN.md): it
// ends 30 seconds after the saves ahead last showed progress, and is looked
// at every quarter of a second.
constexpr std::int64_t sansProgres = 30000;
constexpr std::int64_t unRegard = 250;
constexpr std::size_t progresMax = 64;

const Joueur autreProgramme{"Autre", 15};

// What a load gives of a file, as the game loads it; whole when it set all
// ten values.
struct Lue {
    std::array<std::string, 5> noms;
    std::array<int, 5> records{};
    bool entiere = false;
    std::string cle() const
    {
        std::string texte;
        for (const std::string& n : noms) {
            texte += n + "\n";
        }
        for (const int r : records) {
            texte += std::to_string(r) + " ";
        }
        return texte;
    }
    bool tient(const Joueur& j) const
    {
        for (std::size_t i = 0; i < 5; ++i) {
            if (noms[i] == j.nom && records[i] == j.score) {
                return true;
            }
        }
        return false;
    }
    // Whether `j` finds no place: all five records are as good or better.
    bool pleinePour(const Joueur& j) const
    {
        return entiere && std::all_of(records.begin(), records.end(),
                                      [&j](int r) { return r <= j.score; });
    }
};

constexpr int inconnu = INT_MIN + 7;

// The game's load of `Records` over `t`.
void lireTable(std::istream& Records, Lue& t)
{
    auto& n = t.noms;
    auto& r = t.records;
    lireScores(Records, n[0], n[1], n[2], n[3], n[4], r[0], r[1], r[2], r[3],
               r[4]);
}

// Loads `contenu` (no file when empty) with the game's own load, on a world
// of its own whose reads give `lectureMax` bytes at most (0: all).
Lue chargerPar(const std::optional<std::string>& contenu, Systeme systeme,
               std::size_t lectureMax)
{
    Monde seul;
    seul.systeme = systeme;
    seul.lectureMax = lectureMax;
    if (contenu) {
        seul.entrees[seul.nomTable] = seul.nouveauFichier(*contenu, true);
        seul.durables = seul.entrees;
    }
    Monde* avant = sim::mondeActuel();
    sim::mondeActuel() = &seul;
    Lue t;
    t.noms.fill("\x01");
    t.records.fill(inconnu);
    lireEnFlux(seul.nomTable.c_str(),
               [&t](std::istream& Records) { lireTable(Records, t); });
    sim::mondeActuel() = avant;
    t.entiere = true;
    for (std::size_t i = 0; i < 5; ++i) {
        t.entiere = t.entiere && t.noms[i] != "\x01" && t.records[i] != inconnu;
    }
    return t;
}

// The same, with whole reads, remembered.
Lue charger(const std::optional<std::string>& contenu, Systeme systeme)
{
    static std::map<std::pair<std::optional<std::string>, Systeme>, Lue>
        dejaLues;
    const auto cle = std::make_pair(contenu, systeme);
    const auto deja = dejaLues.find(cle);
    if (deja != dejaLues.end()) {
        return deja->second;
    }
    return dejaLues.emplace(cle, chargerPar(contenu, systeme, 0)).first->second;
}

// The bytes a system's file holds for `texte`: CR LF line ends on Windows.
std::string surDisque(const std::string& texte, Systeme systeme)
{
    return systeme == Systeme::windows ? avecCrLf(texte) : texte;
}

// The text of a file's bytes: each CR LF as LF.
std::string enTexte(const std::string& octets)
{
    std::string texte;
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (octets[i] != '\r' || i + 1 >= octets.size() ||
            octets[i + 1] != '\n') {
            texte += octets[i];
        }
    }
    return texte;
}

// The table's text once `j` is entered into `texte` (no file: the default
// table), as a save enters it; nothing when it does not place.
std::optional<std::string> entrer(const std::optional<std::string>& texte,
                                  const Joueur& j)
{
    std::istringstream flux(texte.value_or(""));
    return entrerResultat(texte ? &flux : nullptr, "XXXXX", "XXXXX", "XXXXX",
                          "XXXXX", "XXXXX", 127, 127, 127, 127, 127, j.score,
                          j.nom);
}

// Every table that entering, one at a time and each at most once, the
// results of `joueurs` into `depart` can give, as loads see them.
std::set<std::string> atteignables(const std::optional<std::string>& depart,
                                   const std::vector<Joueur>& joueurs)
{
    std::set<std::string> vues;
    std::vector<std::pair<std::optional<std::string>, unsigned>> aVoir{
        {depart, 0U}};
    std::set<std::pair<std::optional<std::string>, unsigned>> faits;
    while (!aVoir.empty()) {
        const auto [texte, pris] = aVoir.back();
        aVoir.pop_back();
        if (!faits.insert({texte, pris}).second) {
            continue;
        }
        if (texte) {
            vues.insert(charger(texte, Systeme::posix).cle());
        }
        for (std::size_t i = 0; i < joueurs.size(); ++i) {
            if ((pris & (1U << i)) == 0) {
                const std::optional<std::string> apres =
                    entrer(texte, joueurs[i]);
                aVoir.emplace_back(apres ? apres : texte, pris | (1U << i));
            }
        }
    }
    return vues;
}

// --- Scenarios --------------------------------------------------------------

struct Scenario {
    const char* nom = "";
    const char* cle = ""; // the test's name
    Systeme systeme = Systeme::posix;
    bool verrous = true;
    bool temporairesRefuses = false; // saves can only rewrite in place
    bool tableDUnAutre = false;      // nor can they give its owner
    bool sansTable = false;          // no table at the start
    std::string table = defaut;      // else the table at the start
    std::vector<Joueur> sauvegardes;
    bool chargement = false;
    bool demarrage = false;
    bool ecrivain = false;         // another program writes the table
    bool ecrivainSurPlace = false; // another program rewrites it in place,
                                   // on a file system whose times have a
                                   // grain of a second
    bool verrouTenu = false;       // another program takes the lock, for good
    bool toucheur = false;         // ...and touches the table every second
    bool reecrivain = false;       // ...or rewrites it every second, for as
                                   // long as a save is under way
    bool arret = false;            // the save that holds the lock is stopped
    bool secondDossier = false;    // the last save reaches the table through
                                   // a second directory, where it is mounted
    std::int64_t synchroLente = 0; // how long every sync of a file takes
    bool nomDuVerrouPris = false;  // another program or user puts something
                                   // at the Windows lock file's name
    bool lien = false;             // another user's link is put at the name
    bool lienPhysique = false;     // another user links the player's .profile
                                   // at the name (a hard link)
    bool reste = false;            // a killed save's leftover is there
    bool remplacant = false;       // another program puts a file of its own at
                                   // the temporary file's name
    std::vector<Budget> bornes;    // each searched exhaustively
    long echantillons = 0;         // random schedules, beyond
};

void PrintTo(const Scenario& sc, std::ostream* os)
{
    *os << sc.nom;
}

// What a schedule did, and what the checker found.
struct Issue {
    std::vector<std::string> echecs;
    std::vector<std::string> trace;
    long etatsDePanne = 0;
};

// The tables that the runs of this scenario may leave, by which had begun.
std::map<unsigned, std::set<std::string>>& tablesAdmises()
{
    static std::map<unsigned, std::set<std::string>> tables;
    return tables;
}

// The crash states already checked in this scenario, by what decides them.
std::unordered_set<std::string>& pannesVues()
{
    static std::unordered_set<std::string> vues;
    return vues;
}

// A file of another program's or user's: its name, inode and content.
struct Sien {
    // cppcheck-suppress unusedStructMember ; read through sien_
    std::string nom;
    std::uint64_t fichier;
    // cppcheck-suppress unusedStructMember ; read through sien_
    std::string contenu;
};

// One schedule of a scenario: its world, its runs, what other programs
// do, and what the checker finds.
class Execution {
public:
    Execution(const Scenario& sc, sim::Choix& choix, const Budget& budget);
    Execution(const Execution&) = delete;
    Execution& operator=(const Execution&) = delete;
    ~Execution() { sim::mondeActuel() = nullptr; }

    // Runs the schedule to its end, and checks it.
    Issue lancer();

private:
    // What a save said, and what it did.
    struct Sauvegarde {
        int pid = 0;
        std::string dossier; // the prefix of the directory it goes through
        bool commencee = false;
        std::int64_t debut = 0;        // when it began
        std::int64_t fin = 0;          // when it ended
        std::vector<std::int64_t> vus; // progress while it waited for the lock
        std::size_t avantRegard = 0;   // ...and before its last look then
        bool tropLongue = false;       // it waited too long: said once
        std::optional<Bilan> bilan;    // none: killed or stopped
        int attentes = 0;              // times it said it waits
        bool durable = false;          // said it worked, without a warning
        std::optional<std::string> aLaFin; // the table as it said it
    };

    static Monde monde(const Scenario& sc);
    void ajouterRuns();
    void ajouterEcrivains();
    void ajouterVerrous();
    void ajouterEtrangers();
    void ajouterToucheur();
    void ajouterNomDuVerrouPris();
    std::uint64_t table() const;
    std::optional<std::string> contenu() const;
    std::pair<std::uint64_t, std::string> vue(const std::string& dossier) const;
    void suivreProgres(const std::string& quoi);
    bool sure(int pid) const;
    const std::set<std::string>& admises();
    void echec(const std::string& quoi);
    void verifierTable(const std::optional<std::string>& contenu,
                       const char* quand);
    void verifierPas();
    void verifierBilans(const Lue& fin);
    void verifierAttente(const Sauvegarde& s, const Joueur& j);
    void verifierFin(bool fini);

    const Scenario& sc_;
    Monde monde_;
    Ordonnanceur o_;
    Issue issue_;
    std::optional<std::string> premiere_; // the table at the start
    std::uint64_t reste_ = 0;             // a killed save's leftover
    std::vector<Sauvegarde> sauvegardes_;
    bool demarre_ = false;  // the start-up check has begun
    bool ecrit_ = false;    // another program wrote the table
    bool ecritSur_ = false; // ...when no save was between look and write
    bool lienPlante_ = false;
    bool arretee_ = false;
    std::optional<Lue> chargee_;
    // Another program's file, which must stay as it is.
    std::optional<Sien> sien_;
    // By directory: what a save looking at the table's name saw there last,
    // and when the table showed progress (another file, other bytes).
    std::map<std::string, std::pair<std::uint64_t, std::string>> vues_;
    std::map<std::string, std::vector<std::int64_t>> progres_;
};

// The world at the start: the table (or none), the player's .profile, and
// a leftover where the scenario has one.
Monde Execution::monde(const Scenario& sc)
{
    Monde m;
    m.systeme = sc.systeme;
    m.verrous = sc.verrous;
    m.temporairesRefuses = sc.temporairesRefuses;
    m.synchroLente = sc.synchroLente;
    if (sc.ecrivainSurPlace) {
        m.grainDesTemps = 1000;
    }
    if (!sc.sansTable) {
        const std::uint64_t f =
            m.nouveauFichier(surDisque(sc.table, sc.systeme), true);
        m.fichiers.at(f).aUnAutre = sc.tableDUnAutre;
        m.entrees[m.nomTable] = f;
        if (sc.secondDossier) {
            m.entrees[sim::autreDossier + m.nomTable] = f;
            m.montages.insert(sim::autreDossier + m.nomTable);
        }
    }
    m.entrees[victime] = m.nouveauFichier(contenuVictime, true);
    if (sc.reste) {
        m.entrees[temporaire] = m.nouveauFichier("reste", true);
    }
    m.durables = m.entrees;
    return m;
}

Execution::Execution(const Scenario& sc, sim::Choix& choix,
                     const Budget& budget)
    : sc_(sc), monde_(monde(sc)), o_(monde_, choix, budget),
      premiere_(sc.sansTable ? std::nullopt
                             : std::optional<std::string>(sc.table)),
      reste_(monde_.entree(temporaire)), sauvegardes_(sc.sauvegardes.size())
{
    sim::mondeActuel() = &monde_;
    sim::violations().clear();
    ajouterRuns();
    ajouterEcrivains();
    ajouterVerrous();
    ajouterToucheur();
    ajouterEtrangers();
    ajouterNomDuVerrouPris();
    for (const Sauvegarde& s : sauvegardes_) {
        vues_[s.dossier] = vue(s.dossier);
    }
    o_.apresChaquePas([this](const std::string& quoi) {
        suivreProgres(quoi);
        verifierPas();
    });
}

// The saves, and the start-up check and a load where the scenario has them.
void Execution::ajouterRuns()
{
    for (std::size_t i = 0; i < sauvegardes_.size(); ++i) {
        sauvegardes_[i].dossier =
            sc_.secondDossier && i + 1 == sauvegardes_.size()
                ? sim::autreDossier
                : "";
        sauvegardes_[i].pid =
            o_.ajouter(sc_.sauvegardes[i].nom, Role::sauvegarde, [this, i] {
                Sauvegarde& s = sauvegardes_[i];
                s.commencee = true;
                s.debut = monde_.horloge;
                const Joueur& j = sc_.sauvegardes[i];
                s.bilan = remplacerFichier(
                    (s.dossier + monde_.nomTable).c_str(),
                    [&j](std::istream* actuel) {
                        return entrerResultat(actuel, "XXXXX", "XXXXX", "XXXXX",
                                              "XXXXX", "XXXXX", 127, 127, 127,
                                              127, 127, j.score, j.nom);
                    },
                    [&s] { ++s.attentes; });
                s.fin = monde_.horloge;
                monde_.regards.erase(s.pid);
                monde_.attentes.erase(s.pid);
                s.durable = s.bilan == Bilan::faite && sure(s.pid);
                s.aLaFin = contenu();
            });
    }
    if (sc_.demarrage) {
        o_.ajouter("start-up", Role::demarrage, [this] {
            demarre_ = true;
            creerFichier(monde_.nomTable.c_str(), defaut);
        });
    }
    if (sc_.chargement) {
        o_.ajouter("load", Role::chargement, [this] {
            Lue t;
            t.noms.fill("\x01");
            t.records.fill(inconnu);
            lireEnFlux(monde_.nomTable.c_str(),
                       [&t](std::istream& Records) { lireTable(Records, t); });
            t.entiere = t.records[4] != inconnu && t.noms[0] != "\x01";
            chargee_ = t;
        });
    }
}

// Another program that writes the table, as an editor saves (a new file,
// durably), or in place.
void Execution::ajouterEcrivains()
{
    const auto possible = [this](const Ordonnanceur&) {
        return !ecrit_ && table() != 0;
    };
    if (sc_.ecrivain) {
        o_.evenement(
            {"another program writes the table", possible,
             [this](Ordonnanceur&) {
                 ecrit_ = true;
                 ecritSur_ = monde_.regards.empty();
                 const std::string avant =
                     enTexte(monde_.fichiers.at(table()).contenu);
                 const std::uint64_t g = monde_.nouveauFichier(
                     surDisque(entrer(avant, autreProgramme).value_or(avant),
                               sc_.systeme),
                     true);
                 monde_.changerEntree(monde_.nomTable, g);
                 monde_.synchroniser(0);
             }});
    }
    if (sc_.ecrivainSurPlace) {
        o_.evenement({"another program rewrites the table in place", possible,
                      [this](Ordonnanceur&) {
                          ecrit_ = true;
                          ecritSur_ = monde_.regards.empty();
                          sim::Fichier& f = monde_.fichiers.at(table());
                          const std::string avant = enTexte(f.contenu);
                          f.contenu = surDisque(
                              entrer(avant, autreProgramme).value_or(avant),
                              sc_.systeme);
                          f.durable = f.contenu;
                          f.nonSynchros.clear();
                          f.modifie = f.change = monde_.grain();
                      }});
    }
}

// Another program that takes the saves' lock on the table (on Windows, on
// the lock file) for good, and a save stopped while it holds it.
void Execution::ajouterVerrous()
{
    const auto detenteur = [this] {
        const std::uint64_t f = monde_.objetDuVerrou();
        return f == 0 ? sim::personne
                      : monde_.fichiers.at(f).verrouDesSauvegardes;
    };
    if (sc_.verrouTenu) {
        o_.evenement({"another program takes the lock and keeps it",
                      [this, detenteur](const Ordonnanceur&) {
                          return monde_.objetDuVerrou() != 0 &&
                                 detenteur() == sim::personne;
                      },
                      [this](Ordonnanceur&) {
                          monde_.fichiers.at(monde_.objetDuVerrou())
                              .verrouDesSauvegardes = sim::etranger;
                      }});
    }
    if (sc_.arret) {
        o_.evenement({"the save that holds the lock is stopped",
                      [this, detenteur](const Ordonnanceur& ord) {
                          return !arretee_ && detenteur() > 0 &&
                                 !ord.arrete(detenteur());
                      },
                      [this, detenteur](Ordonnanceur& ord) {
                          arretee_ = true;
                          ord.arreter(detenteur());
                      }});
    }
}

// Another program, as a task of its own, that touches the table's times
// every second while it holds the saves' lock on it: no progress. Or that
// rewrites it, a line end more or less at its end: progress every second,
// the records as they were.
void Execution::ajouterToucheur()
{
    if (!sc_.toucheur && !sc_.reecrivain) {
        return;
    }
    o_.ajouter("another program", Role::autre, [this] {
        const auto enCours = [this] {
            return std::any_of(sauvegardes_.begin(), sauvegardes_.end(),
                               [this](const Sauvegarde& s) {
                                   return !s.bilan && o_.vivant(s.pid) &&
                                          !o_.arrete(s.pid);
                               });
        };
        while (enCours()) {
            o_.attendreQue([] { return false; }, monde_.horloge + 1000);
            const std::uint64_t f = table();
            if (f == 0 ||
                monde_.fichiers.at(f).verrouDesSauvegardes != sim::etranger) {
                continue;
            }
            sim::Fichier& table = monde_.fichiers.at(f);
            if (sc_.reecrivain) {
                if (!table.contenu.empty() && table.contenu.back() == '\n') {
                    table.contenu.pop_back();
                } else {
                    table.contenu += '\n';
                }
                table.durable = table.contenu;
                table.nonSynchros.clear();
            }
            table.modifie = table.change = monde_.grain();
        }
    });
}

// Another user's file in a leftover's place, and another user's link at
// the table's name, or a link of the player's own file made there.
void Execution::ajouterEtrangers()
{
    if (sc_.remplacant) {
        // In the leftover's place, and not in the instant between a save's
        // last look at it and its removal, which POSIX makes by name: no
        // system call removes a name only while it leads to a given file.
        // Nor in place of a save's own temporary file, which its rename,
        // by name too, would then put in the table's place: anyone who may
        // do that may replace the table itself.
        o_.evenement({"another program puts a file of its own in the "
                      "leftover's place",
                      [this](const Ordonnanceur& ord) {
                          return !sien_ && reste_ != 0 &&
                                 monde_.entree(temporaire) == reste_ &&
                                 !ord.vaAppeler("effacerAbandonne");
                      },
                      [this](Ordonnanceur&) {
                          const std::uint64_t f =
                              monde_.nouveauFichier("a garder", true);
                          monde_.fichiers.at(f).aUnAutre = true;
                          monde_.changerEntree(temporaire, f);
                          monde_.synchroniser(0);
                          sien_ = Sien{temporaire, f, "a garder"};
                      }});
    }
    if (sc_.lienPhysique) {
        o_.evenement({"another user links the player's .profile at the name",
                      [this](const Ordonnanceur&) { return !lienPlante_; },
                      [this](Ordonnanceur&) {
                          lienPlante_ = true;
                          monde_.changerEntree(monde_.nomTable,
                                               monde_.entree(victime));
                          monde_.synchroniser(0);
                      }});
    }
    if (sc_.lien) {
        o_.evenement(
            {"another user puts a link to the player's .profile at the name",
             [this](const Ordonnanceur&) { return !lienPlante_; },
             [this](Ordonnanceur&) {
                 lienPlante_ = true;
                 const std::uint64_t l = monde_.nouveauFichier("", true);
                 monde_.fichiers.at(l).lien = true;
                 monde_.fichiers.at(l).aUnAutre = true;
                 monde_.fichiers.at(l).cible = victime;
                 monde_.changerEntree(monde_.nomTable, l);
                 monde_.synchroniser(0);
             }});
    }
}

// What another program or user may put at the Windows lock file's name,
// where nothing is or a lock file that nobody holds open: another name of
// the table or of the player's .profile, a file of another user's, a
// folder. Another name of the table is not put there in the instant
// between a save's last look at the table and its write, which no save
// can see.
void Execution::ajouterNomDuVerrouPris()
{
    if (!sc_.nomDuVerrouPris) {
        return;
    }
    const std::string nom = monde_.nomDuVerrou();
    const auto libre = [this, nom] {
        const std::uint64_t f = monde_.entree(nom);
        return !sien_ &&
               (f == 0 ||
                std::none_of(
                    monde_.ouvertures.begin(), monde_.ouvertures.end(),
                    [f](const auto& o) { return o.second.fichier == f; }));
    };
    const auto mettre = [this, nom](std::uint64_t f) {
        monde_.changerEntree(nom, f);
        monde_.synchroniser(0);
        sien_ = Sien{nom, f, monde_.fichiers.at(f).contenu};
    };
    o_.evenement({"another program links the table at the lock's name",
                  [this, libre](const Ordonnanceur&) {
                      return libre() && table() != 0 && monde_.regards.empty();
                  },
                  [this, mettre](Ordonnanceur&) { mettre(table()); }});
    o_.evenement(
        {"another program links the player's .profile at the "
         "lock's name",
         [libre](const Ordonnanceur&) { return libre(); },
         [this, mettre](Ordonnanceur&) { mettre(monde_.entree(victime)); }});
    o_.evenement({"another user puts a file of theirs at the lock's name",
                  [libre](const Ordonnanceur&) { return libre(); },
                  [this, mettre](Ordonnanceur&) {
                      const std::uint64_t f =
                          monde_.nouveauFichier("a garder", true);
                      monde_.fichiers.at(f).aUnAutre = true;
                      mettre(f);
                  }});
    o_.evenement({"another program makes a folder at the lock's name",
                  [libre](const Ordonnanceur&) { return libre(); },
                  [this, mettre](Ordonnanceur&) {
                      const std::uint64_t f = monde_.nouveauFichier("", true);
                      monde_.fichiers.at(f).dossier = true;
                      mettre(f);
                  }});
}

// The regular file at the table's name; 0 when there is none.
std::uint64_t Execution::table() const
{
    const std::uint64_t f = monde_.entree(monde_.nomTable);
    return f != 0 && !monde_.fichiers.at(f).lien ? f : 0;
}

// What the table holds now; nothing when there is no table.
std::optional<std::string> Execution::contenu() const
{
    const std::uint64_t f = table();
    return f == 0 ? std::nullopt
                  : std::optional<std::string>(monde_.fichiers.at(f).contenu);
}

// What a save looking at the table's name in `dossier` sees: which file,
// and its bytes as far as a load reads them (a touch of its times shows
// nowhere).
std::pair<std::uint64_t, std::string>
Execution::vue(const std::string& dossier) const
{
    const std::uint64_t f = monde_.entree(dossier + monde_.nomTable);
    return {f,
            f == 0 ? "" : monde_.fichiers.at(f).contenu.substr(0, plafond + 1)};
}

// After each step, `quoi`: notes when the table showed progress at each
// directory's name, and, for each save that waits for the lock there, the
// progress it may have seen and its looks.
void Execution::suivreProgres(const std::string& quoi)
{
    for (auto& [dossier, avant] : vues_) {
        auto apres = vue(dossier);
        if (apres == avant) {
            continue;
        }
        avant = std::move(apres);
        progres_[dossier].push_back(monde_.horloge);
        for (Sauvegarde& s : sauvegardes_) {
            if (s.dossier == dossier && monde_.attentes.count(s.pid) != 0) {
                s.vus.push_back(monde_.horloge);
            }
        }
    }
    for (std::size_t i = 0; i < sauvegardes_.size(); ++i) {
        Sauvegarde& s = sauvegardes_[i];
        if (monde_.attentes.count(s.pid) != 0 &&
            quoi == sc_.sauvegardes[i].nom + ": empreinteNom") {
            s.avantRegard = s.vus.size();
        }
    }
}

// Whether the last table that `pid` wrote is one that must stay: no other
// save was between its last look and its write.
bool Execution::sure(int pid) const
{
    bool derniere = false;
    for (const auto& [qui, seule] : monde_.ecritures) {
        if (qui == pid) {
            derniere = seule;
        }
    }
    return derniere;
}

// The tables that the runs that had begun may leave.
const std::set<std::string>& Execution::admises()
{
    const std::size_t n = sauvegardes_.size();
    unsigned masque = (ecrit_ ? 1U << n : 0U) | (demarre_ ? 2U << n : 0U);
    for (std::size_t i = 0; i < n; ++i) {
        if (sauvegardes_[i].commencee) {
            masque |= 1U << i;
        }
    }
    auto ou = tablesAdmises().find(masque);
    if (ou != tablesAdmises().end()) {
        return ou->second;
    }
    std::vector<Joueur> joueurs;
    for (std::size_t i = 0; i < n; ++i) {
        if ((masque & (1U << i)) != 0) {
            joueurs.push_back(sc_.sauvegardes[i]);
            // A program that copies the table just as a save rewrote it in
            // place makes that save start again, and enter its result into
            // the copy a second time.
            if (ecrit_) {
                joueurs.push_back(sc_.sauvegardes[i]);
            }
        }
    }
    if (ecrit_) {
        joueurs.push_back(autreProgramme);
    }
    std::set<std::string> tables = atteignables(premiere_, joueurs);
    if (demarre_) {
        const std::set<std::string> depuisLeDefaut =
            atteignables(defaut, joueurs);
        tables.insert(depuisLeDefaut.begin(), depuisLeDefaut.end());
    }
    return tablesAdmises().emplace(masque, std::move(tables)).first->second;
}

void Execution::echec(const std::string& quoi)
{
    if (issue_.echecs.size() < 5) {
        issue_.echecs.push_back(quoi);
    }
}

// Checks a load of `contenu`, now or after a crash.
void Execution::verifierTable(const std::optional<std::string>& contenu,
                              const char* quand)
{
    const auto durable = [](const Sauvegarde& s) { return s.durable; };
    if (!contenu) {
        if (premiere_ ||
            std::any_of(sauvegardes_.begin(), sauvegardes_.end(), durable)) {
            echec(std::string("no table ") + quand);
        }
        return;
    }
    const Lue t = charger(contenu, sc_.systeme);
    if (!t.entiere) {
        echec(std::string("the table does not load whole ") + quand);
    } else if (admises().count(t.cle()) == 0) {
        echec(std::string("the table holds what no run entered ") + quand +
              ": " + t.cle());
    }
    for (std::size_t i = 0; i < sauvegardes_.size(); ++i) {
        const Joueur& j = sc_.sauvegardes[i];
        if (sauvegardes_[i].durable && !t.tient(j) && !t.pleinePour(j)) {
            echec(sc_.sauvegardes[i].nom +
                  " said its save worked, and its record is lost " + quand);
        }
    }
}

// After each step: no change of the table without the lock, nothing of
// anyone else's changed, no wait for the lock past its bound, the table as
// it is now and after every crash.
void Execution::verifierPas()
{
    for (const std::string& v : sim::violations()) {
        echec("a save " + v);
    }
    sim::violations().clear();
    const std::uint64_t v = monde_.entree(victime);
    if (v == 0 || monde_.fichiers.at(v).contenu != contenuVictime) {
        echec("the player's .profile changed");
    }
    if (sien_ &&
        (monde_.entree(sien_->nom) != sien_->fichier ||
         monde_.fichiers.at(sien_->fichier).contenu != sien_->contenu)) {
        echec("a save removed or changed another program's file");
    }
    // A save gives up 30 seconds after the later of the moment it began to
    // wait and the table's last progress, plus a look (and a look more for
    // the steps of the runs between).
    for (std::size_t i = 0; i < sauvegardes_.size(); ++i) {
        Sauvegarde& s = sauvegardes_[i];
        const auto attente = monde_.attentes.find(s.pid);
        if (s.tropLongue || attente == monde_.attentes.end() ||
            !o_.vivant(s.pid) || o_.arrete(s.pid)) {
            continue;
        }
        std::int64_t depuis = std::max(s.debut, attente->second);
        for (const std::int64_t p : progres_[s.dossier]) {
            depuis = std::max(depuis, p);
        }
        if (monde_.horloge > depuis + sansProgres + 2 * unRegard) {
            s.tropLongue = true;
            echec(sc_.sauvegardes[i].nom + " still waits for the lock at " +
                  std::to_string(monde_.horloge) +
                  " ms, more than 30 s and two looks after it began to wait "
                  "or the table last showed progress, at " +
                  std::to_string(depuis) + " ms");
        }
        // Each of the 64 renewals moves the end by 30 seconds at most.
        const std::int64_t auPlusTard =
            s.debut + static_cast<std::int64_t>(progresMax + 1) * sansProgres +
            2 * unRegard;
        if (!s.tropLongue && monde_.horloge > auPlusTard) {
            s.tropLongue = true;
            echec(sc_.sauvegardes[i].nom + " still waits for the lock at " +
                  std::to_string(monde_.horloge) +
                  " ms, past 30 s and 64 renewals of 30 s after it began, at " +
                  std::to_string(s.debut) + " ms");
        }
    }
    if (lienPlante_) {
        return;
    }
    verifierTable(contenu(), "now");
    std::string cle = sim::cleDesPannes(monde_) + "#";
    for (const Sauvegarde& s : sauvegardes_) {
        cle += s.commencee ? "c" : "-";
        cle += s.durable ? "d" : "-";
    }
    cle += ecrit_ ? "e" : "-";
    cle += demarre_ ? "s" : "-";
    if (!pannesVues().insert(cle).second) {
        return;
    }
    for (const auto& etat : sim::etatsApresPanne(monde_)) {
        ++issue_.etatsDePanne;
        verifierTable(etat, "after a crash");
    }
}

// A save that gave up waiting for the lock (`s`, of `j`) waited 30 seconds
// since it began, and since the last progress it saw while it waited, but
// a look (that progress may have come before its first look), unless the
// table showed progress 64 times since it began.
void Execution::verifierAttente(const Sauvegarde& s, const Joueur& j)
{
    if (s.bilan != Bilan::verrouTenu) {
        return;
    }
    const std::vector<std::int64_t>& tous = progres_[s.dossier];
    const auto depuisLeDebut = static_cast<std::size_t>(
        std::count_if(tous.begin(), tous.end(),
                      [&s](std::int64_t p) { return p >= s.debut; }));
    if (depuisLeDebut >= progresMax) {
        return;
    }
    std::int64_t auMoins = s.debut + sansProgres;
    if (s.avantRegard > 0) {
        auMoins = std::max(auMoins, s.vus[s.avantRegard - 1] + sansProgres -
                                        2 * unRegard);
    }
    if (s.fin < auMoins) {
        echec(j.nom + " gave up waiting for the lock at " +
              std::to_string(s.fin) + " ms, before " + std::to_string(auMoins) +
              " ms, while the table showed progress");
    }
}

// What each save said, against the table left at the end.
void Execution::verifierBilans(const Lue& fin)
{
    for (std::size_t i = 0; i < sauvegardes_.size(); ++i) {
        const Sauvegarde& s = sauvegardes_[i];
        if (!s.bilan) {
            continue; // killed or stopped: it said nothing
        }
        verifierAttente(s, sc_.sauvegardes[i]);
        const bool enregistre =
            *s.bilan == Bilan::faite || *s.bilan == Bilan::nonDurable;
        const Joueur& j = sc_.sauvegardes[i];
        const Lue alors = charger(s.aLaFin, sc_.systeme);
        if (*s.bilan == Bilan::sansPlace &&
            (alors.tient(j) || !alors.pleinePour(j))) {
            echec(j.nom + " said its record no longer places, and the table "
                          "holds it or has room for it");
        }
        const bool dedans = fin.tient(sc_.sauvegardes[i]);
        const bool evince = fin.pleinePour(sc_.sauvegardes[i]);
        if (enregistre && !dedans && !evince && sure(s.pid)) {
            echec(sc_.sauvegardes[i].nom +
                  " said its save worked, and its record is not in the table");
        }
        if (!enregistre && dedans) {
            echec(sc_.sauvegardes[i].nom +
                  " said its save failed, and its record is in the table");
        }
    }
}

// At the end: what each save said against the table it left, and what is
// left beside it.
void Execution::verifierFin(bool fini)
{
    bool tuee = false;
    for (const std::string& ligne : issue_.trace) {
        tuee = tuee || ligne.find(" is killed") != std::string::npos;
    }
    if (!fini) {
        echec("the runs waited for one another for ever");
    }
    if (!lienPlante_) {
        const Lue fin = charger(contenu(), sc_.systeme);
        verifierBilans(fin);
        if (ecritSur_ && !fin.tient(autreProgramme)) {
            echec("a save dropped what another program wrote before it "
                  "looked");
        }
        if (chargee_ && chargee_->entiere &&
            admises().count(chargee_->cle()) == 0) {
            echec("a load read what no run entered: " + chargee_->cle());
        }
        if (chargee_ && !chargee_->entiere && premiere_) {
            echec("a load read no whole table");
        }
    }
    for (std::size_t i = 0; i < sauvegardes_.size(); ++i) {
        const std::optional<Bilan>& bilan = sauvegardes_[i].bilan;
        if (o_.sansFaute() && bilan && *bilan != Bilan::faite &&
            *bilan != Bilan::sansPlace) {
            echec(sc_.sauvegardes[i].nom +
                  " failed, in a schedule where nothing failed and no other "
                  "program acted");
        }
        if (sauvegardes_[i].attentes > 1) {
            echec(sc_.sauvegardes[i].nom +
                  " said more than once that it waits");
        }
        if (!sauvegardes_[i].bilan && !tuee && !arretee_) {
            echec(sc_.sauvegardes[i].nom + " never ended");
        }
    }
    if (!tuee && !arretee_ && !lienPlante_) {
        for (const auto& [nom, f] : monde_.entrees) {
            // Also the Windows lock file, which stays.
            if (nom == monde_.nomTable || nom == victime ||
                monde_.montages.count(nom) != 0 ||
                nom == monde_.nomDuVerrou() || (sien_ && f == sien_->fichier)) {
                continue;
            }
            // The scenario's leftover, which no save made: only a save
            // that got as far as making its own file clears it.
            if (f != reste_) {
                echec("a save left " + nom + " behind");
            } else if (!monde_.temporairesFaits.empty()) {
                echec("a save made its temporary file and left a killed "
                      "save's leftover at " +
                      nom);
            }
        }
    }
}

Issue Execution::lancer()
{
    const bool fini = o_.lancer();
    issue_.trace = o_.trace();
    verifierFin(fini);
    return issue_;
}

// Runs one schedule of `sc`, its choices made by `choix`.
Issue executer(const Scenario& sc, sim::Choix& choix, const Budget& budget)
{
    return Execution(sc, choix, budget).lancer();
}

// Groups the digits of `n` by three, as "12,345".
std::string enChiffres(long n)
{
    std::string texte = std::to_string(n);
    for (int i = static_cast<int>(texte.size()) - 3; i > 0; i -= 3) {
        texte.insert(static_cast<std::size_t>(i), ",");
    }
    return texte;
}

// Reports a failed schedule: what failed, its trace, and the command that
// replays it: this program, this test alone, and `comment`'s options.
std::string rapport(const Scenario& sc, const Issue& issue,
                    const std::string& comment)
{
    std::string texte = "scenario " + std::string(sc.nom) + ":\n";
    for (const std::string& e : issue.echecs) {
        texte += "  " + e + "\n";
    }
    texte += "schedule:\n";
    for (const std::string& pas : issue.trace) {
        texte += "  " + pas + "\n";
    }
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    return texte + "replay: " + options().programme + " --gtest_filter='" +
           test->test_suite_name() + "." + test->name() + "' " + comment + "\n";
}

// Searches `sc`: every schedule within each bound, then random ones from
// the seed; returns whether none failed, and prints the counts.
void explorer(const Scenario& sc)
{
    pannesVues().clear();
    tablesAdmises().clear();
    long ordres = 0;
    long pannes = 0;
    const Options& opt = options();
    if (!opt.rejeu.empty()) {
        // "preemptions,failures,events:choices"
        Budget borne;
        char separateur = 0;
        std::istringstream entete(opt.rejeu);
        entete >> borne.preemptions >> separateur >> borne.fautes >>
            separateur >> borne.evenements;
        Rejeu rejeu(opt.rejeu.substr(opt.rejeu.find(':') + 1));
        const Issue issue = executer(sc, rejeu, borne);
        EXPECT_TRUE(issue.echecs.empty())
            << rapport(sc, issue, "--rejouer=" + opt.rejeu);
        return;
    }
    for (const Budget& borne : sc.bornes) {
        Parcours parcours;
        do {
            const Issue issue = executer(sc, parcours, borne);
            ++ordres;
            pannes += issue.etatsDePanne;
            if (!issue.echecs.empty()) {
                ADD_FAILURE() << rapport(
                    sc, issue,
                    "--rejouer=" + std::to_string(borne.preemptions) + "," +
                        std::to_string(borne.fautes) + "," +
                        std::to_string(borne.evenements) + ":" +
                        parcours.choix());
                return;
            }
        } while (parcours.suivant());
    }
    const long echantillons = opt.ordres >= 0 ? opt.ordres : sc.echantillons;
    for (long i = 0; i < echantillons; ++i) {
        const std::uint64_t graine = opt.graine + static_cast<std::uint64_t>(i);
        Hasard hasard(graine);
        const Issue issue = executer(sc, hasard, Budget{1000, 2, 2});
        ++ordres;
        pannes += issue.etatsDePanne;
        if (!issue.echecs.empty()) {
            ADD_FAILURE() << rapport(sc, issue,
                                     "--graine=" + std::to_string(graine) +
                                         " --ordres=1");
            return;
        }
    }
    std::cout << sc.nom << ": " << enChiffres(ordres) << " schedules, "
              << enChiffres(pannes) << " crash states" << std::endl;
}

const std::vector<Joueur> deux{{"Ann", 10}, {"Bob", 20}};
const std::vector<Joueur> trois{{"Ann", 10}, {"Bob", 20}, {"Cid", 30}};
// Each better than the one before, so that each places when they save in
// turn.
const std::vector<Joueur> huit{{"Ann", 80}, {"Bob", 70}, {"Cid", 60},
                               {"Dan", 50}, {"Eve", 40}, {"Fay", 30},
                               {"Gus", 20}, {"Hal", 10}};

// The scenarios, each searched in full: what differs from two saves of the
// default table on POSIX with locks, the bounds of its exhaustive search,
// and how many random schedules it draws beyond.
std::vector<Scenario> scenarios()
{
    std::vector<Scenario> liste;
    const auto ajouter =
        [&liste](const char* nom, const char* cle, std::vector<Budget> bornes,
                 long echantillons,
                 const std::function<void(Scenario&)>& regler) {
            Scenario sc;
            sc.nom = nom;
            sc.cle = cle;
            sc.sauvegardes = deux;
            sc.bornes = std::move(bornes);
            sc.echantillons = echantillons;
            regler(sc);
            liste.push_back(sc);
        };
    const std::vector<Budget> larges{{2, 0, 0}, {1, 1, 0}};
    const std::vector<Budget> avecEvenement{{1, 0, 1}, {0, 1, 1}};
    ajouter("two saves by rename", "TwoSavesByRename", larges, 2000,
            [](Scenario&) {});
    ajouter("three saves and a load", "ThreeSavesAndALoad", {{1, 0, 0}}, 3000,
            [](Scenario& sc) {
                sc.sauvegardes = trois;
                sc.chargement = true;
            });
    ajouter("two saves in place", "TwoSavesInPlace", larges, 2000,
            [](Scenario& sc) { sc.temporairesRefuses = true; });
    ajouter("two saves of another user's table", "TwoSavesOfAnotherUsersTable",
            larges, 1000, [](Scenario& sc) { sc.tableDUnAutre = true; });
    ajouter("two saves and the start-up, no table",
            "TwoSavesAndTheStartUpWithNoTable", larges, 1000, [](Scenario& sc) {
                sc.sansTable = true;
                sc.demarrage = true;
            });
    ajouter("two saves on a file system without locks", "TwoSavesWithoutLocks",
            larges, 1000, [](Scenario& sc) { sc.verrous = false; });
    ajouter("two saves and a load on Windows", "TwoSavesAndALoadOnWindows",
            larges, 2000, [](Scenario& sc) {
                sc.systeme = Systeme::windows;
                sc.chargement = true;
            });
    ajouter("two saves, a leftover and another program at its name",
            "TwoSavesAKilledSavesLeftoverAndAnotherProgram", avecEvenement,
            1000, [](Scenario& sc) {
                sc.reste = true;
                sc.remplacant = true;
            });
    ajouter("two saves, and another program or user at the table",
            "TwoSavesAndAnotherProgramOrUserAtTheTable", avecEvenement, 1000,
            [](Scenario& sc) {
                sc.ecrivain = true;
                sc.lien = true;
            });
    ajouter("two saves in place, and the player's file linked at the table",
            "TwoSavesInPlaceAndAHardLinkToThePlayersFile", avecEvenement, 1000,
            [](Scenario& sc) {
                sc.temporairesRefuses = true;
                sc.lienPhysique = true;
            });
    // File times of a second: a change within one shows in the size only.
    ajouter("two saves, and another program that rewrites the table in place",
            "TwoSavesAndAnotherProgramThatRewritesTheTableInPlace", {{1, 0, 1}},
            1000, [](Scenario& sc) { sc.ecrivainSurPlace = true; });
    ajouter("two saves in place, and another program that rewrites the table "
            "in place",
            "TwoSavesInPlaceAndAnotherProgramThatRewritesTheTableInPlace",
            {{1, 0, 1}}, 1000, [](Scenario& sc) {
                sc.temporairesRefuses = true;
                sc.ecrivainSurPlace = true;
            });
    // Ann's result ousts Bob's, or Bob's finds no place after Ann's.
    ajouter("two saves for the last place", "TwoSavesForTheLastPlace", larges,
            1000, [](Scenario& sc) {
                sc.table = "Un\nDeux\nTrois\nQuatre\nXXXXX\n1\n2\n3\n4\n127";
            });
    // Held without progress: the waiting save gives up after 30 seconds.
    ajouter(
        "two saves, and a lock held by another program that touches the "
        "table, or by a stopped save",
        "TwoSavesAndALockHeldByAnotherProgramThatTouchesTheTableOrAStoppedSave",
        {{0, 0, 1}}, 3000, [](Scenario& sc) {
            sc.verrouTenu = true;
            sc.toucheur = true;
            sc.arret = true;
        });
    // Progress without end: a wait renewed 64 times, then given up.
    ajouter("two saves, and a lock held by another program that rewrites the "
            "table every second",
            "TwoSavesAndALockHeldByAnotherProgramThatRewritesTheTable",
            {{0, 0, 1}}, 20, [](Scenario& sc) {
                sc.verrouTenu = true;
                sc.reecrivain = true;
            });
    // The lock is the file's: the save through the mount meets it too.
    ajouter(
        "two saves of another user's table, one through a second "
        "directory where it is mounted",
        "TwoSavesOfAnotherUsersTableOneThroughASecondDirectoryWhereItIsMounted",
        larges, 1000, [](Scenario& sc) {
            sc.tableDUnAutre = true;
            sc.secondDossier = true;
        });
    // A queue that outlasts 30 seconds, moving all the while: too many runs
    // for an exhaustive search, searched at random.
    ajouter("eight saves by rename, each sync taking six seconds",
            "EightSavesByRenameOnSixSecondSyncs", {}, 1000, [](Scenario& sc) {
                sc.sauvegardes = huit;
                sc.synchroLente = 6000;
            });
    ajouter("eight saves in place, each sync taking six seconds",
            "EightSavesInPlaceOnSixSecondSyncs", {}, 1000, [](Scenario& sc) {
                sc.sauvegardes = huit;
                sc.synchroLente = 6000;
                sc.tableDUnAutre = true;
            });
    ajouter("two saves on Windows, and something else at the lock's name",
            "TwoSavesOnWindowsAndSomethingElseAtTheLocksName", avecEvenement,
            1000, [](Scenario& sc) {
                sc.systeme = Systeme::windows;
                sc.nomDuVerrouPris = true;
            });
    return liste;
}

class SimulationScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(SimulationScenario, KeepsEveryRecordInEverySchedule)
{
    explorer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Simulation, SimulationScenario,
                         ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return info.param.cle; });

// Always the last option: another program's act whenever it may act.
class Acharne : public sim::Choix {
public:
    int choisir(int nombre, Genre genre) override
    {
        return genre == Genre::tache ? nombre - 1 : 0;
    }
};

// What a save of Ann's result meets when another program rewrites the table
// each time the save is about to look at it one last time before its
// rename: how the save ended, its passes, and the rewrites.
struct SousReecritures {
    std::optional<Bilan> bilan;
    int passes = 0;
    int fois = 0;
};

SousReecritures sauverSousReecritures(Monde& monde)
{
    const std::uint64_t f = monde.entree(monde.nomTable);
    sim::mondeActuel() = &monde;
    Acharne acharne;
    Ordonnanceur o(monde, acharne, Budget{0, 0, 1000});
    SousReecritures r;
    o.ajouter("Ann", Role::sauvegarde, [&] {
        r.bilan =
            remplacerFichier(monde.nomTable.c_str(), [&](std::istream* actuel) {
                ++r.passes;
                return entrer(
                    std::string(std::istreambuf_iterator<char>(*actuel), {}),
                    Joueur{"Ann", 10});
            });
    });
    o.evenement({"another program rewrites the table",
                 [&](const Ordonnanceur& ord) {
                     return r.fois < r.passes && ord.vaAppeler("empreinteNom");
                 },
                 [&](Ordonnanceur&) {
                     sim::Fichier& table = monde.fichiers.at(f);
                     table.contenu += "\n";
                     table.durable = table.contenu;
                     table.modifie = table.change = monde.grain();
                     ++r.fois;
                 }});
    EXPECT_TRUE(o.lancer());
    sim::mondeActuel() = nullptr;
    return r;
}

TEST(Simulation, AFileThatKeepsChangingCostsTheSaveThirtySecondsAtMost)
{
    // On a disk whose every sync takes five seconds: each pass begins
    // within thirty seconds, and the last one's sync comes on top.
    Monde monde;
    monde.synchroLente = 5000;
    monde.entrees[monde.nomTable] = monde.nouveauFichier(defaut, true);
    monde.durables = monde.entrees;
    const SousReecritures r = sauverSousReecritures(monde);
    EXPECT_EQ(r.bilan, Bilan::changeSansCesse);
    EXPECT_GT(r.passes, 1);
    EXPECT_GE(monde.horloge, sansProgres) << r.passes << " passes";
    EXPECT_LE(monde.horloge, sansProgres + 5000 + unRegard)
        << r.passes << " passes";
    EXPECT_EQ(r.fois, r.passes);
}

// Always the first option: the task that ran goes on, every call works.
class Premier : public sim::Choix {
public:
    int choisir(int /*nombre*/, Genre /*genre*/) override { return 0; }
};

// What a save of Ann's result, alone and with every call working, said on
// `monde`, which holds the table (the simulated system acts on `monde` while
// it runs); nothing when it never ended.
std::optional<Bilan> sauverAnnSeule(Monde& monde)
{
    sim::mondeActuel() = &monde;
    Premier premier;
    Ordonnanceur o(monde, premier, Budget{});
    std::optional<Bilan> bilan;
    o.ajouter("Ann", Role::sauvegarde, [&] {
        bilan = remplacerFichier(monde.nomTable.c_str(), [](std::istream* a) {
            return entrerResultat(a, "", "", "", "", "", 127, 127, 127, 127,
                                  127, 0, "Ann");
        });
    });
    o.lancer();
    sim::mondeActuel() = nullptr;
    return bilan;
}

// What one save made, alone, of the table `contenu`, on a world whose
// reads give `lectureMax` bytes at most.
std::pair<Bilan, std::string> sauverSeul(const std::string& contenu,
                                         std::size_t lectureMax)
{
    Monde monde;
    monde.lectureMax = lectureMax;
    const std::uint64_t f = monde.nouveauFichier(contenu, true);
    monde.entrees[monde.nomTable] = f;
    monde.durables = monde.entrees;
    const Bilan bilan = sauverAnnSeule(monde).value_or(Bilan::echec);
    return {bilan, monde.fichiers.at(monde.entree(monde.nomTable)).contenu};
}

// A load reads 64 KiB at most, hands over no line or count that the 64 KiB
// cut, but every count they leave whole, and a save never rewrites a file
// whose table runs past them; through reads of every size.
struct CasPlafond {
    const char* nom;
    std::string contenu;
    std::string nom5; // the fifth name loaded
    int record5;      // the fifth count loaded (inconnu: none)
    bool tropGrand;   // whether a save refuses the file
};

void PrintTo(const CasPlafond& cas, std::ostream* os)
{
    *os << cas.nom;
}

// Four names, a fifth of `longueur` bytes, four counts and `fin`.
std::string tableLongue(std::size_t longueur, const std::string& fin)
{
    return "A\nB\nC\nD\n" + std::string(longueur, 'E') + "\n1\n2\n3\n4\n" + fin;
}

// The fifth name that makes tableLongue(..., fin) `taille` bytes long.
std::size_t pour(std::size_t taille, const std::string& fin)
{
    return taille - 8 - 9 - fin.size();
}

const std::string queue(70000, 'x');
const std::string nuls(70000, '\0');

const CasPlafond casPlafond[] = {
    {"ATableOf64KiBExactly", tableLongue(pour(65536, "100"), "100"),
     std::string(pour(65536, "100"), 'E'), 100, false},
    {"ALastCountCutAfter10", tableLongue(pour(65537, "100"), "100"),
     std::string(pour(65537, "100"), 'E'), inconnu, true},
    {"ALastCountCutAfter1", tableLongue(pour(65538, "100"), "100"),
     std::string(pour(65538, "100"), 'E'), inconnu, true},
    {"ALastCountCutAfter10ThenALineEnd",
     tableLongue(pour(65537, "100"), "100\n" + queue),
     std::string(pour(65537, "100"), 'E'), inconnu, true},
    {"ALastCountEndingAtTheCapThenALineEnd",
     tableLongue(pour(65536, "100"), "100\n" + queue),
     std::string(pour(65536, "100"), 'E'), 100, false},
    {"AFifthNameCutByTheCap", tableLongue(70000, "5"), "", inconnu, true},
    // The buffer cannot tell this name from a count followed by NUL bytes:
    // it is read as far as the byte past the count, and no further, and the
    // stream then wants more, so the save refuses the file.
    {"AFifthNameThatStartsAsACountCutByTheCap",
     "A\nB\nC\nD\n5" + std::string(1, '\0') + "7" + nuls + "\n1\n2\n3\n4\n5",
     std::string(1, '5') + '\0', inconnu, true},
    {"AFifthNameWithSpacesCutByTheCap",
     "A\nB\nC\nD\nE e" + std::string(70000, 'e') + "\n1\n2\n3\n4\n5", "",
     inconnu, true},
    {"ASpaceThenMore", tableLongue(1, "5 " + queue), "E", 5, false},
    {"ATabThenMore", tableLongue(1, "5\t" + queue), "E", 5, false},
    {"ALineEndThenMore", tableLongue(1, "5\n" + queue), "E", 5, false},
    {"AVerticalTabThenMore", tableLongue(1, "5\v" + queue), "E", 5, false},
    {"AFormFeedThenMore", tableLongue(1, "5\f" + queue), "E", 5, false},
    {"ACarriageReturnThenMore", tableLongue(1, "5\r" + queue), "E", 5, false},
    {"NulBytesRightAfterTheLastCount", tableLongue(1, "5" + nuls), "E", 5,
     false},
    {"LettersRightAfterTheLastCount", tableLongue(1, "5" + queue), "E", 5,
     false},
    {"CountsOnOneLineAmongWhiteSpaceThenNulBytes",
     "A\nB\nC\nD\nE\n 1 2\t3\v4\f\r 5" + nuls, "E", 5, false},
    {"ASignedLastCountThenNulBytes", tableLongue(1, "-59" + nuls), "E", -59,
     false},
    {"DigitsRightAfterTheLastCount",
     tableLongue(1, "5" + std::string(70000, '7')), "E", inconnu, true},
    {"ALastCountEndingAtTheCapThenALetter",
     tableLongue(pour(65536, "100"), "100" + queue),
     std::string(pour(65536, "100"), 'E'), 100, false},
    {"FiveNamesThenBlankLines", "A\nB\nC\nD\nE\n" + std::string(70000, '\n'),
     "E", inconnu, true},
    {"NamesWithSpaces", "A a\nB b\nC c\nD d\nE e e\n1\n2\n3\n4\n5", "E e e", 5,
     false},
};

class SimulationPlafond : public ::testing::TestWithParam<CasPlafond> {};

TEST_P(SimulationPlafond, ALoadTakesNoWordThe64KiBCutAndASaveNoSuchFile)
{
    const CasPlafond& cas = GetParam();
    for (const std::size_t lecture : {0, 7, 4096}) {
        SCOPED_TRACE("reads of " + std::to_string(lecture) + " bytes at most");
        const Lue t = chargerPar(cas.contenu, Systeme::posix, lecture);
        EXPECT_EQ(t.noms[4], cas.nom5);
        EXPECT_EQ(t.records[4], cas.record5);
        const auto [bilan, apres] = sauverSeul(cas.contenu, lecture);
        EXPECT_EQ(bilan, cas.tropGrand ? Bilan::tropGrand : Bilan::faite);
        if (cas.tropGrand) {
            EXPECT_EQ(apres, cas.contenu);
        } else {
            EXPECT_EQ(apres.rfind("Ann\nA", 0), 0U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Simulation, SimulationPlafond,
                         ::testing::ValuesIn(casPlafond),
                         [](const auto& info) { return info.param.nom; });

// A table of names made long by hand, which Ann's result would make `taille`
// bytes long.
std::string tableQuiDeviendrait(std::size_t taille)
{
    const auto avec = [](std::size_t n) {
        return std::string(n, 'L') + "\nB\nC\nD\nE\n1\n2\n3\n4\n5";
    };
    const std::size_t court = entrer(avec(0), {"Ann", 0})->size();
    return avec(taille - court);
}

TEST(SimulationPlafondEcrit, ASaveWritesNoTableThatALoadCouldNotReadWhole)
{
    const std::string juste = tableQuiDeviendrait(65536);
    const auto [faite, ecrite] = sauverSeul(juste, 0);
    EXPECT_EQ(faite, Bilan::faite);
    EXPECT_EQ(ecrite, *entrer(juste, {"Ann", 0}));
    EXPECT_EQ(chargerPar(ecrite, Systeme::posix, 0).records[4], 4);

    const std::string trop = tableQuiDeviendrait(65537);
    const auto [refusee, laissee] = sauverSeul(trop, 0);
    EXPECT_EQ(refusee, Bilan::tropGrand);
    EXPECT_EQ(laissee, trop);
}

TEST(SimulationLecture, AReadThatFailsLeavesTheWordsReadWholeAndFailsTheSave)
{
    // Reads of seven bytes; from the eighth on, the disk fails them.
    const std::string table = "A\nB\nC\nD\nE\n1\n2\n3\n4\n5";
    Monde monde;
    monde.lectureMax = 7;
    monde.lecturesEnPanne = 7;
    const std::uint64_t f = monde.nouveauFichier(table, true);
    monde.entrees[monde.nomTable] = f;
    monde.durables = monde.entrees;
    sim::mondeActuel() = &monde;
    Lue t;
    t.noms.fill("\x01");
    t.records.fill(inconnu);
    lireEnFlux(monde.nomTable.c_str(),
               [&t](std::istream& Records) { lireTable(Records, t); });
    const std::optional<Bilan> bilan = sauverAnnSeule(monde);
    // "D", whose end the failed read hid, is no name.
    EXPECT_EQ(t.noms, (std::array<std::string, 5>{"A", "B", "C", "", "\x01"}));
    EXPECT_EQ(bilan, Bilan::erreurDisque);
    EXPECT_EQ(monde.fichiers.at(monde.entree(monde.nomTable)).contenu, table);
}

// A world holding the default table, whose lock another program holds when
// `etranger`; with `lente` milliseconds to every sync.
Monde mondeDeDepart(bool etranger, std::int64_t lente)
{
    Monde monde;
    monde.synchroLente = lente;
    const std::uint64_t f = monde.nouveauFichier(defaut, true);
    monde.entrees[monde.nomTable] = f;
    monde.durables = monde.entrees;
    monde.fichiers.at(f).verrouDesSauvegardes =
        etranger ? sim::etranger : sim::personne;
    return monde;
}

// What holds the lock while Ann's save waits for it, and what it does.
enum class Detenteur {
    autreProgramme,    // another program, which does nothing more
    toucheur,          // ...which touches the table before each of her looks
    reecrivain,        // ...which rewrites the table before each of her looks
    reecrivainAuBord,  // ...only the last byte that a load reads of it
    reecrivainAuDela,  // ...only the first byte past what a load reads
    sauvegardeArretee, // Bob's save, stopped as soon as it holds the lock
};

struct CasDetenteur {
    const char* nom;
    Detenteur detenteur;
    std::int64_t finMin; // when Ann's save ends, at the soonest
    std::int64_t finMax; // ...and at the latest
};

void PrintTo(const CasDetenteur& cas, std::ostream* os)
{
    *os << cas.nom;
}

// 30 seconds after the last progress, plus a look; a holder that keeps
// changing the table renews the wait 64 times, the last at her 65th look.
const CasDetenteur casDetenteurs[] = {
    {"AnotherProgram", Detenteur::autreProgramme, sansProgres,
     sansProgres + unRegard},
    {"AnotherProgramThatTouchesTheTable", Detenteur::toucheur, sansProgres,
     sansProgres + unRegard},
    {"AStoppedSave", Detenteur::sauvegardeArretee, sansProgres,
     sansProgres + unRegard},
    {"AnotherProgramThatRewritesTheTable", Detenteur::reecrivain,
     64 * unRegard + sansProgres, 66 * (unRegard + 10) + sansProgres},
    {"AnotherProgramThatRewritesTheLastByteALoadReads",
     Detenteur::reecrivainAuBord, 64 * unRegard + sansProgres,
     66 * (unRegard + 10) + sansProgres},
    {"AnotherProgramThatRewritesOnlyPastWhatALoadReads",
     Detenteur::reecrivainAuDela, sansProgres, sansProgres + unRegard},
};

class SimulationDetenteur : public ::testing::TestWithParam<CasDetenteur> {};

TEST_P(SimulationDetenteur, ALockHeldWithoutProgressCostsThirtySecondsAndAWord)
{
    // Looked at four times a second; said once, after a second; the table
    // as the holder left it.
    const CasDetenteur& cas = GetParam();
    Monde monde =
        mondeDeDepart(cas.detenteur != Detenteur::sauvegardeArretee, 0);
    const std::uint64_t f = monde.entree(monde.nomTable);
    // A table longer than a load reads, its last byte read and the next,
    // read a piece at a time.
    std::size_t octet = 0;
    if (cas.detenteur == Detenteur::reecrivainAuBord ||
        cas.detenteur == Detenteur::reecrivainAuDela) {
        monde.lectureMax = 16000;
        std::string& contenu = monde.fichiers.at(f).contenu;
        contenu.resize(plafond + 16, '\n');
        monde.fichiers.at(f).durable = contenu;
        octet = cas.detenteur == Detenteur::reecrivainAuBord ? plafond
                                                             : plafond + 1;
    }
    sim::mondeActuel() = &monde;
    Acharne acharne;
    Ordonnanceur o(monde, acharne, Budget{0, 0, 1000});
    std::optional<Bilan> bilan;
    std::vector<std::int64_t> dits;
    const auto sauver = [&](int score, const char* nom) {
        return remplacerFichier(
            monde.nomTable.c_str(),
            [score, nom](std::istream* a) {
                return entrerResultat(a, "", "", "", "", "", 127, 127, 127, 127,
                                      127, score, nom);
            },
            [&] { dits.push_back(monde.horloge); });
    };
    o.ajouter("Ann", Role::sauvegarde, [&] { bilan = sauver(10, "Ann"); });
    if (cas.detenteur == Detenteur::sauvegardeArretee) {
        // Picked first, as the last task ready; stopped once it holds it.
        const int bob =
            o.ajouter("Bob", Role::sauvegarde, [&] { sauver(20, "Bob"); });
        o.evenement({"Bob is stopped",
                     [&, bob](const Ordonnanceur& ord) {
                         return !ord.arrete(bob) &&
                                monde.fichiers.at(f).verrouDesSauvegardes ==
                                    bob;
                     },
                     [bob](Ordonnanceur& ord) { ord.arreter(bob); }});
    }
    std::vector<std::int64_t> regardsVus; // when each of her looks began
    if (cas.detenteur != Detenteur::autreProgramme &&
        cas.detenteur != Detenteur::sauvegardeArretee) {
        // Once before each look.
        o.evenement({"the holder touches or rewrites the table",
                     [](const Ordonnanceur& ord) {
                         return ord.vaAppeler("empreinteNom") &&
                                ord.trace().back() !=
                                    "the holder touches or rewrites the table";
                     },
                     [&](Ordonnanceur&) {
                         regardsVus.push_back(monde.horloge);
                         sim::Fichier& table = monde.fichiers.at(f);
                         if (cas.detenteur == Detenteur::reecrivain) {
                             table.contenu += "\n";
                         } else if (octet != 0) {
                             char& c = table.contenu[octet];
                             c = c == '\n' ? ' ' : '\n';
                         }
                         table.modifie = table.change = monde.grain();
                     }});
    }
    EXPECT_TRUE(o.lancer());
    const auto regards =
        std::count(o.trace().begin(), o.trace().end(), "Ann: empreinteNom");
    sim::mondeActuel() = nullptr;
    EXPECT_EQ(bilan, Bilan::verrouTenu);
    EXPECT_GE(monde.horloge, cas.finMin);
    EXPECT_LE(monde.horloge, cas.finMax);
    // A look every quarter of a second, and the few steps of each.
    EXPECT_GE(regards, monde.horloge / (unRegard + 10));
    EXPECT_LE(regards, monde.horloge / unRegard + 1);
    ASSERT_EQ(dits.size(), 1U);
    EXPECT_GE(dits[0], 1000);
    EXPECT_LT(dits[0], 1000 + unRegard);
    EXPECT_EQ(monde.entree(monde.nomTable), f);
    EXPECT_FALSE(charger(monde.fichiers.at(f).contenu, Systeme::posix)
                     .tient({"Ann", 10}));
    if (cas.finMin > sansProgres) {
        // Her first look notes the table, each of the next 64 sees it
        // changed and renews the wait, the 66th no more: she gives up at
        // her first look 30 seconds after the 65th.
        ASSERT_GT(regardsVus.size(), 66U);
        const std::int64_t fin = regardsVus[64] + sansProgres;
        EXPECT_GE(regardsVus.back(), fin);
        EXPECT_LT(regardsVus[regardsVus.size() - 2], fin);
    }
}

INSTANTIATE_TEST_SUITE_P(Simulation, SimulationDetenteur,
                         ::testing::ValuesIn(casDetenteurs),
                         [](const auto& info) { return info.param.nom; });

// A queue of saves, each sync taking `lente` milliseconds, by rename or in
// place (another user's table, whose owner a new file cannot have): what
// each says, when they save in turn.
struct CasFile {
    const char* nom;
    std::vector<Joueur> joueurs;
    std::int64_t lente;
    bool surPlace;
    std::vector<Bilan> bilans;
    std::int64_t finMin; // when the last one ends, at the soonest
};

void PrintTo(const CasFile& cas, std::ostream* os)
{
    *os << cas.nom;
}

const std::vector<Bilan> huitFaites(8, Bilan::faite);

// The last of eight waits for seven saves of six seconds (twelve in place):
// far past 30 seconds, never 30 without progress. A sync of 100 seconds
// shows none for longer than the second save waits.
const CasFile casFiles[] = {
    {"EightSavesByRenameOnSixSecondSyncs", huit, 6000, false, huitFaites,
     48000},
    {"EightSavesInPlaceOnSixSecondSyncs", huit, 6000, true, huitFaites, 96000},
    {"TwoSavesOnSyncsOfAHundredSeconds",
     deux,
     100000,
     false,
     {Bilan::faite, Bilan::verrouTenu},
     100000},
};

class SimulationFile : public ::testing::TestWithParam<CasFile> {};

TEST_P(SimulationFile, ASaveWaitsForTheSavesAheadAsLongAsTheyMove)
{
    const CasFile& cas = GetParam();
    Monde monde = mondeDeDepart(false, cas.lente);
    monde.fichiers.at(monde.entree(monde.nomTable)).aUnAutre = cas.surPlace;
    sim::mondeActuel() = &monde;
    Premier premier;
    Ordonnanceur o(monde, premier, Budget{});
    std::vector<std::optional<Bilan>> bilans(cas.joueurs.size());
    std::vector<std::int64_t> fins(cas.joueurs.size());
    for (std::size_t i = 0; i < cas.joueurs.size(); ++i) {
        const Joueur& j = cas.joueurs[i];
        o.ajouter(j.nom, Role::sauvegarde, [&, i] {
            bilans[i] =
                remplacerFichier(monde.nomTable.c_str(), [&](std::istream* a) {
                    return entrerResultat(a, "", "", "", "", "", 127, 127, 127,
                                          127, 127, j.score, j.nom);
                });
            fins[i] = monde.horloge;
        });
    }
    EXPECT_TRUE(o.lancer());
    sim::mondeActuel() = nullptr;
    const Lue t =
        charger(monde.fichiers.at(monde.entree(monde.nomTable)).contenu,
                Systeme::posix);
    for (std::size_t i = 0; i < cas.joueurs.size(); ++i) {
        SCOPED_TRACE(cas.joueurs[i].nom);
        EXPECT_EQ(bilans[i], cas.bilans[i]);
        if (cas.bilans[i] == Bilan::faite) {
            EXPECT_TRUE(t.tient(cas.joueurs[i]) || t.pleinePour(cas.joueurs[i]))
                << t.cle();
        } else {
            EXPECT_FALSE(t.tient(cas.joueurs[i])) << t.cle();
        }
    }
    EXPECT_GE(*std::max_element(fins.begin(), fins.end()), cas.finMin);
    if (cas.bilans.back() == Bilan::verrouTenu) {
        EXPECT_LE(fins.back(), sansProgres + unRegard);
    }
}

INSTANTIATE_TEST_SUITE_P(Simulation, SimulationFile,
                         ::testing::ValuesIn(casFiles),
                         [](const auto& info) { return info.param.nom; });

TEST(SimulationAttente, AFileThatChangesAtEveryPassEndsTheSaveAfter64Passes)
{
    Monde monde = mondeDeDepart(false, 0);
    const SousReecritures r = sauverSousReecritures(monde);
    EXPECT_EQ(r.bilan, Bilan::changeSansCesse);
    EXPECT_EQ(r.passes, 64);
}

// What may stand at the Windows lock file's name before a save: nothing,
// another name of the table or of the player's .profile, another user's
// file, a folder.
enum class AuNomDuVerrou { rien, table, profil, fichierDUnAutre, dossier };

struct CasNomDuVerrou {
    const char* nom;
    AuNomDuVerrou quoi;
    bool faite; // whether the save is made
};

void PrintTo(const CasNomDuVerrou& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasNomDuVerrou casNomDuVerrou[] = {
    {"NothingAndTheSaveMakesAnEmptyLockFileThatStays", AuNomDuVerrou::rien,
     true},
    {"AnotherNameOfTheTable", AuNomDuVerrou::table, false},
    {"AnotherNameOfThePlayersProfile", AuNomDuVerrou::profil, false},
    {"AnotherUsersFile", AuNomDuVerrou::fichierDUnAutre, true},
    {"AFolder", AuNomDuVerrou::dossier, false},
};

class SimulationNomDuVerrou : public ::testing::TestWithParam<CasNomDuVerrou> {
};

TEST_P(SimulationNomDuVerrou, WhatStandsThereIsNeverWrittenCutOrRemoved)
{
    // A file with other names, or a folder, fails the lock at once; any
    // other file is only opened for reading and locked.
    const CasNomDuVerrou& cas = GetParam();
    Monde monde;
    monde.systeme = Systeme::windows;
    const std::string octets = surDisque(defaut, Systeme::windows);
    const std::uint64_t table = monde.nouveauFichier(octets, true);
    monde.entrees[monde.nomTable] = table;
    monde.entrees[victime] = monde.nouveauFichier(contenuVictime, true);
    const std::string nom = monde.nomDuVerrou();
    std::uint64_t la = 0;
    switch (cas.quoi) {
    case AuNomDuVerrou::rien:
        break;
    case AuNomDuVerrou::table:
        la = table;
        break;
    case AuNomDuVerrou::profil:
        la = monde.entree(victime);
        break;
    case AuNomDuVerrou::fichierDUnAutre:
        la = monde.nouveauFichier("a garder", true);
        monde.fichiers.at(la).aUnAutre = true;
        break;
    case AuNomDuVerrou::dossier:
        la = monde.nouveauFichier("", true);
        monde.fichiers.at(la).dossier = true;
        break;
    }
    if (la != 0) {
        monde.entrees[nom] = la;
    }
    monde.durables = monde.entrees;
    const std::string avant = la == 0 ? "" : monde.fichiers.at(la).contenu;
    sim::violations().clear();
    const std::optional<Bilan> bilan = sauverAnnSeule(monde);
    EXPECT_EQ(sim::violations(), std::vector<std::string>{});
    EXPECT_EQ(bilan == Bilan::faite, cas.faite) << static_cast<int>(*bilan);
    if (la == 0) {
        la = monde.entree(nom);
        ASSERT_NE(la, 0U);
        EXPECT_TRUE(monde.fichiers.at(la).deVerrou);
    }
    EXPECT_EQ(monde.entree(nom), la);
    EXPECT_EQ(monde.fichiers.at(la).contenu, avant);
    const std::uint64_t apres = monde.entree(monde.nomTable);
    if (cas.faite) {
        EXPECT_TRUE(charger(monde.fichiers.at(apres).contenu, Systeme::windows)
                        .tient({"Ann", 0}));
    } else {
        EXPECT_EQ(apres, table);
        EXPECT_EQ(monde.fichiers.at(table).contenu, octets);
    }
}

INSTANTIATE_TEST_SUITE_P(Simulation, SimulationNomDuVerrou,
                         ::testing::ValuesIn(casNomDuVerrou),
                         [](const auto& info) { return info.param.nom; });

} // namespace

// Reads this program's own options, after GoogleTest took its own:
// --graine=N (the first seed), --ordres=N (random schedules per scenario,
// instead of each one's own number), --rejouer=TRACE (one schedule).
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 0) {
        options().programme = argv[0];
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--graine=", 0) == 0) {
            options().graine = std::stoull(arg.substr(9));
        } else if (arg.rfind("--ordres=", 0) == 0) {
            options().ordres = std::stol(arg.substr(9));
        } else if (arg.rfind("--rejouer=", 0) == 0) {
            options().rejeu = arg.substr(10);
        } else {
            std::cerr << "unknown option " << arg << "\n";
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
