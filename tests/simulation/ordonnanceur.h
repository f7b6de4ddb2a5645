// The deterministic scheduler of the simulation: the runs of the game are
// tasks, each on a stack of its own, and one runs at a time, from one call
// into the simulated system to the next. Which one runs, which call fails,
// and what else happens meanwhile are choices that a Choix makes: every one
// in turn (an exhaustive search), from a seed, or as a trace replays them.
#ifndef TARVEL_TESTS_SIMULATION_ORDONNANCEUR_H
#define TARVEL_TESTS_SIMULATION_ORDONNANCEUR_H

#include "simulation/monde.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// What a choice is about, so that a random Choix can weigh it.
enum class Genre {
    tache,    // which task runs next, or which event happens
    faute,    // whether this call fails, and how
    evenement // unused
};

// Makes the choices of one schedule.
class Choix {
public:
    virtual ~Choix() = default;
    // One of `nombre` options, 0 to nombre - 1; 0 is the plainest (the task
    // that ran goes on, the call works).
    virtual int choisir(int nombre, Genre genre) = 0;
};

// What a schedule may spend beyond the plainest one.
struct Budget {
    int preemptions = 0; // switches from a task that could have gone on
    int fautes = 0;      // calls that fail, slow syncs, kills
    int evenements = 0;  // what other programs do
};

// What a task is: a run of the game (its save, its start-up check, its
// load), or another program, whose calls never fail.
enum class Role { sauvegarde, demarrage, chargement, autre };

// Thrown into a task that was killed, or that the schedule ends, to unwind
// its stack.
struct Fin {};

class Ordonnanceur;

// Something another program may do between two steps; `possible` says
// when, `faire` does it.
struct Evenement {
    std::string nom;
    std::function<bool(const Ordonnanceur&)> possible;
    std::function<void(Ordonnanceur&)> faire;
};

class Ordonnanceur {
public:
    Ordonnanceur(Monde& monde, Choix& choix, Budget budget);
    ~Ordonnanceur();
    Ordonnanceur(const Ordonnanceur&) = delete;
    Ordonnanceur& operator=(const Ordonnanceur&) = delete;

    // Adds a task, which runs `corps`; returns its process id.
    int ajouter(const std::string& nom, Role role, std::function<void()> corps);
    void evenement(Evenement e);
    // Called after each step, with the step's description.
    void apresChaquePas(std::function<void(const std::string&)> controle);

    // Runs the schedule to its end: every task finished, killed, or
    // stopped (and then unwound). False when the tasks waited for one
    // another for ever, or ran for more than an hour of the clock.
    bool lancer();

    // --- For the simulated system, from within a task ---

    // The step boundary: the task gives way before its next call, named
    // `appel`, acts.
    // Throws Fin into a task that is to unwind, unless `peutLever` is
    // false (a close, called from a destructor), which then returns false.
    bool pas(const char* appel, bool peutLever = true);
    // Blocks the task until `condition` holds or the clock reaches
    // `echeance`; whether the condition held.
    bool attendreQue(std::function<bool()> condition, std::int64_t echeance);
    // Whether, and how, the call fails: 0, or one of `erreurs`.
    int faute(const std::vector<int>& erreurs);

    Monde& monde() const { return monde_; }
    // The process of the task that runs; 0 outside any task.
    int pid() const;
    Role role() const;
    bool vivant(int pid) const;
    bool arrete(int pid) const;
    // Whether a task that may still run makes `appel` at its next step.
    bool vaAppeler(const std::string& appel) const;
    // Stops the task of process `pid` for good, as SIGSTOP would.
    void arreter(int pid);
    // The trace of the schedule so far, for a failure's report.
    const std::vector<std::string>& trace() const { return trace_; }
    // Whether the schedule so far made no call fail or slow, killed no
    // task, and let no other program act.
    bool sansFaute() const
    {
        return reste_.fautes == budget_.fautes &&
               reste_.evenements == budget_.evenements;
    }

private:
    struct Tache;
    std::vector<Tache*> pretes(std::int64_t& prochaine) const;
    std::vector<const Evenement*> possibles() const;
    bool tuerPeutEtre(Tache& t);
    void reprendre(Tache& t);
    void tuer(Tache& t);
    void derouler();
    static void entree(unsigned haut, unsigned bas);

    Monde& monde_;
    Choix& choix_;
    const Budget budget_;
    Budget reste_;
    std::vector<std::unique_ptr<Tache>> taches_;
    std::vector<Evenement> evenements_;
    std::function<void(const std::string&)> controle_;
    Tache* courante_ = nullptr;
    std::vector<std::string> trace_;
    struct Principal;
    std::unique_ptr<Principal> principal_;
};

// The scheduler of the schedule that runs, for the simulated system.
Ordonnanceur* ordonnanceur();

} // namespace sim

#endif
