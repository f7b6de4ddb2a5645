// The simulated system on which the rules of the save are checked: a
// directory with its entries (and a second one, where the table may be
// mounted), files with their content and the saves' locks on them, what is
// written kept apart from what is durable, the processes that run, and a
// clock. The design and the model of crashes are in monde.cpp.
#ifndef TARVEL_TESTS_SIMULATION_MONDE_H
#define TARVEL_TESTS_SIMULATION_MONDE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

// Which system the simulated one behaves as, where the two differ.
enum class Systeme { posix, windows };

// What is done to a file's content: a write at an offset, or a cut.
struct Operation {
    bool ecriture;
    std::uint64_t position; // where the write starts, or the new size
    std::string octets;
};

// Who holds a lock.
inline constexpr int personne = 0;
inline constexpr int etranger = -1; // a program that is not the game

// A file: a regular file, a link, or a folder (only ever put at the
// Windows lock file's name).
struct Fichier {
    std::string contenu;                // what a read sees now
    std::string durable;                // what a crash keeps for sure
    std::vector<Operation> nonSynchros; // since the last sync, in order
    bool lien = false;
    std::string cible;        // a link's target, in the same directory
    bool aUnAutre = false;    // owned by another user
    std::int64_t modifie = 0; // times, in ticks of the clock's coarse grain
    std::int64_t change = 0;
    int verrouPar = 0; // the process that holds its flock (POSIX)
    // Who holds the saves' lock on this file: on POSIX the table's own (a
    // lock of an open file description), on Windows the lock file's.
    int verrouDesSauvegardes = personne;
    bool dossier = false;  // a folder
    bool deVerrou = false; // made by a save as the Windows lock file
};

// One change of a directory entry: `nom` led to `avant` and leads to
// `apres` (0: no entry).
struct Changement {
    std::string nom;
    std::uint64_t avant;
    std::uint64_t apres;
};

// What a descriptor has open.
struct Ouverture {
    int pid;
    std::uint64_t fichier; // 0: a directory
    bool verrou = false;   // it holds the saves' lock on its file, if any
    bool ecrit = false;    // something was written through it
    std::uint64_t position = 0;
    std::string dossier; // a directory's: the prefix of its entries' keys
};

// The prefix of the keys of the second directory's entries: the entries of
// the first have their bare names.
inline const std::string autreDossier = "autre/";

struct Monde {
    Systeme systeme = Systeme::posix;
    bool verrous = true;             // whether the file system has locks
    bool temporairesRefuses = false; // the directory refuses new files
    std::string nomTable = "scoresTarvel.dral";

    std::map<std::uint64_t, Fichier> fichiers;
    std::uint64_t prochainFichier = 1;
    // The entries of both directories, each keyed by its directory's
    // prefix and its name.
    std::map<std::string, std::uint64_t> entrees;  // now
    std::map<std::string, std::uint64_t> durables; // for sure after a crash
    std::vector<Changement> journal;               // since the last sync
    // Entries that are mount points (a file bind-mounted at the name): no
    // rename or removal changes them, and they are no name of their file.
    std::set<std::string> montages;

    std::map<int, Ouverture> ouvertures;
    int prochaineOuverture = 3;
    // What stands for each directory's flock (POSIX), by its keys' prefix:
    // a file of the world that no name leads to.
    std::map<std::string, std::uint64_t> verrousDeDossier;
    // The saves that found the lock held and wait for it, since when.
    std::map<int, std::int64_t> attentes;

    std::int64_t horloge = 0; // milliseconds
    // The grain of file times: changes within it leave the times as they
    // were (4 ms as Linux's coarse clock; a second on older file systems).
    std::int64_t grainDesTemps = 4;
    // How long every sync of a file takes, in milliseconds (a busy disk).
    std::int64_t synchroLente = 0;
    // The most a read gives at once (0: all it is asked), as the kernel may
    // give less.
    std::size_t lectureMax = 0;
    // Where in a file reads start to fail (EIO), as a disk's bad block;
    // 0: nowhere.
    std::uint64_t lecturesEnPanne = 0;

    // The saves that have looked whether the table changed since they
    // reread it, and have not yet written it: between their last look and
    // their write, a change by another goes unseen.
    std::set<int> regards;
    // Each write of a new table, by whom, and whether it must stay: no
    // other save was between its last look and its write then, or the file
    // system has locks, which should have kept any other from being there.
    std::vector<std::pair<int, bool>> ecritures;
    // What each save last saw at the table's name: which file, and how many
    // writes of a new table there had been then.
    std::map<int, std::pair<std::uint64_t, std::size_t>> derniersRegards;
    // The saves that made a temporary file: once one has, a killed save's
    // leftover must be gone.
    std::set<int> temporairesFaits;

    // The file `nom` leads to, without following a link; 0 when none.
    std::uint64_t entree(const std::string& nom) const;
    // The Windows lock file's name beside the table, in the directory whose
    // keys start with `dossier`.
    std::string nomDuVerrou(const std::string& dossier = "") const;
    // What the saves lock for the table of the directory `dossier`: the
    // table's file on POSIX, the lock file on Windows; 0 when there is none.
    std::uint64_t objetDuVerrou(const std::string& dossier = "") const;
    // How many names `fichier` has (a mount point is none).
    std::uint64_t noms(std::uint64_t fichier) const;
    // Makes `nom` lead to `fichier` (0: removes it), noted in the journal.
    void changerEntree(const std::string& nom, std::uint64_t fichier);
    // A new regular file holding `contenu`, already durable when `durable`.
    std::uint64_t nouveauFichier(const std::string& contenu, bool durable);
    // Writes `octets` at `position` of `fichier`, or cuts it to `position`.
    void modifier(std::uint64_t fichier, const Operation& op);
    // Makes `fichier`'s content durable; 0 for the first directory's
    // entries.
    void synchroniser(std::uint64_t fichier);
    // Makes the entries of the directory `dossier` (their keys' prefix)
    // durable.
    void synchroniserDossier(const std::string& dossier);
    // How many descriptors of processes other than `pid` have `fichier`
    // open.
    int ouvertsParDAutres(std::uint64_t fichier, int pid) const;
    // The clock's coarse time, as file times take it.
    std::int64_t grain() const;
};

// The world that the simulated system's calls act on.
Monde*& mondeActuel();

// Each change of the table that a save made without the lock on it, on a
// file system that has locks, and each write, cut or removal by a save of a
// file at the Windows lock's name that no save made there, as the
// simulated system saw them.
std::vector<std::string>& violations();

// The directory prefix of the entry key `cle`, and its name there.
std::string dossierDe(const std::string& cle);
std::string nomDe(const std::string& cle);

// What a sync may meet that is no failure: it takes longer than anything
// waits.
inline constexpr int lente = 100000;

// What a crash may leave of the file at the table's name: every state the
// model allows (see monde.cpp), each as the file's content, or nothing for
// no file there.
std::vector<std::optional<std::string>> etatsApresPanne(const Monde& m);

// A key that two worlds share only when their crash states are the same.
std::string cleDesPannes(const Monde& m);

} // namespace sim

#endif
