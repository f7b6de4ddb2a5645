// Runs the built game as a child process on pipes, in the current directory,
// for the dialogue tests.
#ifndef TARVEL_TESTS_COMMUN_ENFANT_H
#define TARVEL_TESTS_COMMUN_ENFANT_H

#include "commun/textes.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <sys/types.h>

// How a run is started, beyond what Tarvel's first constructor sets.
struct Lancement {
    long blocs = -1;    // as Tarvel's first constructor takes them
    std::string entree; // the same
    // The directory it runs in; empty: the test's current one.
    std::string dossier;
    // A user it runs as, with that number as its group and no other (root
    // may, no account needed); -1: the test's own.
    long uid = -1;
    // Every fsync(2), of a file or a directory, takes that many milliseconds
    // more, as on a busy disk (the library of synchro_lente.cpp, preloaded); 0:
    // none.
    long synchroLenteMs = 0;
    // With a slow sync: a descriptor on which one byte comes as each slow
    // sync begins; -1: none.
    int signalSynchro = -1;
    // Whether it runs in a process group of its own, as a shell with job
    // control starts each job.
    bool groupeAPart = false;
};

class Tarvel {
public:
    // Starts the game, with every signal at its default action. With
    // `blocs` zero or more, it is started by a plain shell under
    // `ulimit -f blocs` (blocks of 512 bytes), as a player would. With an
    // `entree` file, standard input is that file instead of a pipe. When the
    // environment names a TARVEL_LANCEUR ("valgrind --error-exitcode=1", say),
    // the game runs under it.
    explicit Tarvel(long blocs = -1, const std::string& entree = "");
    explicit Tarvel(const Lancement& lancement);
    ~Tarvel();
    Tarvel(const Tarvel&) = delete;
    Tarvel& operator=(const Tarvel&) = delete;

    // Reads until the output, grown since the previous call matched, ends
    // with one of `fins`, and returns its index; -1 (and a test failure) when
    // the output stops or times out. A prompt that is not flushed never
    // arrives, so this fails on it.
    int attendre(std::initializer_list<std::string> fins);
    bool attendre(const std::string& fin) { return attendre({fin}) == 0; }

    void envoyer(const std::string& texte) const;
    void fermer();       // ends standard input
    void fermerSortie(); // stops reading standard output: a closed pipe

    // Reads to the end of the output, then returns the exit status, or -1
    // (and a test failure) when the game does not end within `delaiMs`.
    int terminer(int delaiMs = 30000);

    const std::string& sortie() const { return sortie_; }
    pid_t pid() const { return pid_; }
    std::string erreurs();
    // Reads standard error until what came ends with `fin`; false (and a
    // test failure) when it stops or nothing comes in time. What it read
    // stays part of erreurs().
    bool attendreErreurs(const std::string& fin);

private:
    pid_t pid_ = -1;
    int entree_ = -1;
    int sortieFd_ = -1;
    int erreursFd_ = -1;
    std::string sortie_;
    std::size_t attendu_ = 0; // how much of the output has been matched
    std::string erreurs_;
};

// Plays a game from its first prompt to the hit by halving [0, haut] on the
// hints, and on to the prompt that follows the game (the name or the replay
// question). Returns what the game should have written, from its first prompt,
// for those guesses and that secret, and sets `essais`; fails the test when
// the hints lead outside [0, haut].
std::string jouerParIndices(Tarvel& tarvel, int haut, int& essais);

// Types `nom` at the name prompt, answers "non" to the replay question, and
// returns the run's exit status (-1 when the question never came).
int nommerEtQuitter(Tarvel& tarvel, const std::string& nom);

// From the start of a run, plays a Normal game up to the name prompt,
// wasting `perdus` tries first. Returns the number of tries.
int jusquAuNom(Tarvel& tarvel, int perdus);

// Answers the difficulty question, already asked, with `reponse`, then plays
// the game by its hints over [0, haut]. Returns the number of tries.
int jouer(Tarvel& tarvel, const std::string& reponse, int haut);

#endif
