// The deterministic scheduler.
//
// Design note. Each task runs on a stack of its own (ucontext), so one
// thread runs every task and nothing but the choices can make two runs of
// one schedule differ: no thread of the system decides anything. A task
// gives way at the start of each call it makes into the simulated system
// (pas), so that call's effect happens as one step, between the others'.
// The scheduler then picks the next task by a choice; picking another task
// than the one that ran, while that one could have gone on, is a
// preemption, which the budget bounds (an exhaustive search over all
// schedules with at most k preemptions reaches most bugs of concurrency,
// as CHESS found). A task that waits (for the lock, for a slow disk) is
// not picked until what it waits for comes, or its time: when no task can
// run, the clock jumps to the first time one can. Each step costs one
// millisecond of the clock.
//
// Killing a task is a choice too: its process dies at once (its locks and
// descriptors go), and its stack is unwound by a Fin thrown at its next
// call, so that every destructor runs; a close called from a destructor
// does nothing then instead of throwing. A task stopped (SIGSTOP) is never
// picked again, and is unwound likewise when the schedule ends. Each task
// keeps its own errno across the others' steps, as a process does.
//
// Under AddressSanitizer each switch of stacks is announced to it, so that
// it knows which stack a task runs on.
#include "simulation/ordonnanceur.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>

#include <ucontext.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TARVEL_ASAN 1
#endif
#ifdef TARVEL_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {

// Longer than any schedule that ends: an hour of the clock.
constexpr std::int64_t horlogeMax = 3600000;

// Large enough for the rules' frames, under a sanitizer too.
constexpr std::size_t taillePile = 1 << 18;

Ordonnanceur* enCours = nullptr;

// Stacks are kept for the next schedule: a schedule is short, and a new
// stack of a megabyte each time would cost more than the schedule.
std::vector<std::unique_ptr<char[]>>& piles()
{
    static std::vector<std::unique_ptr<char[]>> libres;
    return libres;
}

char* prendrePile()
{
    if (piles().empty()) {
        return new char[taillePile]; // NOLINT: owned by the pool
    }
    char* pile = piles().back().release();
    piles().pop_back();
    return pile;
}

void rendrePile(char* pile)
{
    piles().emplace_back(pile);
}

// The POSIX name of an errno the simulated calls give.
std::string nomErreur(int erreur)
{
    switch (erreur) {
    case EACCES:
        return "EACCES";
    case EBUSY:
        return "EBUSY";
    case EFBIG:
        return "EFBIG";
    case EIO:
        return "EIO";
    case EMFILE:
        return "EMFILE";
    case ENOSPC:
        return "ENOSPC";
    case EPERM:
        return "EPERM";
    default:
        return std::to_string(erreur);
    }
}

} // namespace

struct Ordonnanceur::Principal {
    ucontext_t contexte{};
    const void* bas = nullptr; // the main stack, as AddressSanitizer saw it
    std::size_t taille = 0;
};

struct Ordonnanceur::Tache {
    std::string nom;
    Role role = Role::sauvegarde;
    int pid = 0;
    std::function<void()> corps;
    char* pile = nullptr;
    ucontext_t contexte{};
    bool commencee = false;
    bool finie = false;
    bool vivante = true;             // its process lives
    bool arretee = false;            // stopped for good
    bool aDerouler = false;          // to unwind at its next call
    const char* appel = "starts";    // the call it makes at its next step
    std::function<bool()> condition; // what it waits for
    std::int64_t echeance = std::numeric_limits<std::int64_t>::max();
    bool attend = false;
};

Ordonnanceur* ordonnanceur()
{
    return enCours;
}

Ordonnanceur::Ordonnanceur(Monde& monde, Choix& choix, Budget budget)
    : monde_(monde), choix_(choix), budget_(budget), reste_(budget),
      principal_(std::make_unique<Principal>())
{
}

Ordonnanceur::~Ordonnanceur()
{
    for (const auto& t : taches_) {
        rendrePile(t->pile);
    }
}

int Ordonnanceur::ajouter(const std::string& nom, Role role,
                          std::function<void()> corps)
{
    auto t = std::make_unique<Tache>();
    t->nom = nom;
    t->role = role;
    t->pid = static_cast<int>(taches_.size()) + 100;
    t->corps = std::move(corps);
    t->pile = prendrePile();
    taches_.push_back(std::move(t));
    return taches_.back()->pid;
}

void Ordonnanceur::evenement(Evenement e)
{
    evenements_.push_back(std::move(e));
}

void Ordonnanceur::apresChaquePas(
    std::function<void(const std::string&)> controle)
{
    controle_ = std::move(controle);
}

int Ordonnanceur::pid() const
{
    return courante_ == nullptr ? 0 : courante_->pid;
}

Role Ordonnanceur::role() const
{
    return courante_ == nullptr ? Role::chargement : courante_->role;
}

bool Ordonnanceur::vivant(int pid) const
{
    return std::any_of(taches_.begin(), taches_.end(), [pid](const auto& t) {
        return t->pid == pid && t->vivante;
    });
}

bool Ordonnanceur::arrete(int pid) const
{
    return std::any_of(taches_.begin(), taches_.end(), [pid](const auto& t) {
        return t->pid == pid && t->arretee;
    });
}

bool Ordonnanceur::vaAppeler(const std::string& appel) const
{
    return std::any_of(taches_.begin(), taches_.end(), [&](const auto& t) {
        return !t->finie && !t->arretee && t->commencee && appel == t->appel;
    });
}

void Ordonnanceur::arreter(int pid)
{
    for (const auto& t : taches_) {
        if (t->pid == pid) {
            t->arretee = true;
        }
    }
}

// A task's first frame: runs its body, and catches the Fin that unwinds it.
void Ordonnanceur::entree(unsigned haut, unsigned bas)
{
    auto* o = reinterpret_cast<Ordonnanceur*>( // NOLINT
        (static_cast<std::uintptr_t>(haut) << 32) | bas);
    Tache& t = *o->courante_;
#ifdef TARVEL_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &o->principal_->bas,
                                    &o->principal_->taille);
#endif
    try {
        t.corps();
    } catch (const Fin&) {
    }
    t.finie = true;
#ifdef TARVEL_ASAN
    __sanitizer_start_switch_fiber(nullptr, o->principal_->bas,
                                   o->principal_->taille);
#endif
    // uc_link takes the scheduler back.
}

void Ordonnanceur::reprendre(Tache& t)
{
    courante_ = &t;
    if (!t.commencee) {
        t.commencee = true;
        // cppcheck-suppress getcontextCalled ; one thread, stacks of our own
        ::getcontext(&t.contexte);
        t.contexte.uc_stack.ss_sp = t.pile;
        t.contexte.uc_stack.ss_size = taillePile;
        t.contexte.uc_link = &principal_->contexte;
        const auto adresse = reinterpret_cast<std::uintptr_t>(this); // NOLINT
        ::makecontext(&t.contexte,
                      reinterpret_cast<void (*)()>(entree), // NOLINT
                      2, static_cast<unsigned>(adresse >> 32),
                      static_cast<unsigned>(adresse & 0xFFFFFFFFU));
    }
#ifdef TARVEL_ASAN
    void* faux = nullptr;
    __sanitizer_start_switch_fiber(&faux, t.pile, taillePile);
#endif
    // cppcheck-suppress swapcontextCalled ; one thread, stacks of our own
    ::swapcontext(&principal_->contexte, &t.contexte);
#ifdef TARVEL_ASAN
    __sanitizer_finish_switch_fiber(faux, nullptr, nullptr);
#endif
    courante_ = nullptr;
}

bool Ordonnanceur::pas(const char* appel, bool peutLever)
{
    Tache* t = courante_;
    if (t == nullptr) {
        return true; // the checker, outside any schedule's step
    }
    if (t->aDerouler) {
        if (peutLever) {
            throw Fin{};
        }
        return false;
    }
    t->appel = appel;
    // Each run is a process of its own: what the others' calls leave in
    // errno is not its errno.
    const int erreur = errno;
#ifdef TARVEL_ASAN
    void* faux = nullptr;
    __sanitizer_start_switch_fiber(&faux, principal_->bas, principal_->taille);
#endif
    // cppcheck-suppress swapcontextCalled ; one thread, stacks of our own
    ::swapcontext(&t->contexte, &principal_->contexte);
#ifdef TARVEL_ASAN
    __sanitizer_finish_switch_fiber(faux, &principal_->bas,
                                    &principal_->taille);
#endif
    errno = erreur;
    if (t->aDerouler) {
        if (peutLever) {
            throw Fin{};
        }
        return false;
    }
    return true;
}

bool Ordonnanceur::attendreQue(std::function<bool()> condition,
                               std::int64_t echeance)
{
    Tache* t = courante_;
    if (t == nullptr || condition()) {
        return condition();
    }
    t->condition = std::move(condition);
    t->echeance = echeance;
    t->attend = true;
    pas("waits");
    const bool tenue = t->condition();
    t->attend = false;
    t->condition = nullptr;
    t->echeance = std::numeric_limits<std::int64_t>::max();
    return tenue;
}

int Ordonnanceur::faute(const std::vector<int>& erreurs)
{
    if (courante_ == nullptr || courante_->role == Role::chargement ||
        courante_->role == Role::autre || reste_.fautes <= 0 ||
        erreurs.empty()) {
        return 0;
    }
    const int k =
        choix_.choisir(static_cast<int>(erreurs.size()) + 1, Genre::faute);
    if (k == 0) {
        return 0;
    }
    --reste_.fautes;
    const int erreur = erreurs[static_cast<std::size_t>(k - 1)];
    trace_.push_back(erreur == lente ? "  which takes longer than any bound"
                                     : "  which fails: " + nomErreur(erreur));
    return erreur;
}

void Ordonnanceur::tuer(Tache& t)
{
    t.vivante = false;
    t.aDerouler = true;
    for (auto o = monde_.ouvertures.begin(); o != monde_.ouvertures.end();) {
        if (o->second.pid == t.pid) {
            o = monde_.ouvertures.erase(o);
        } else {
            ++o;
        }
    }
    monde_.attentes.erase(t.pid);
    for (auto& [n, f] : monde_.fichiers) {
        if (f.verrouPar == t.pid) {
            f.verrouPar = 0;
        }
        if (f.verrouDesSauvegardes == t.pid) {
            f.verrouDesSauvegardes = personne;
        }
    }
}

// The tasks that may run now; `prochaine` is the first time another may.
std::vector<Ordonnanceur::Tache*>
Ordonnanceur::pretes(std::int64_t& prochaine) const
{
    std::vector<Tache*> pretes;
    prochaine = std::numeric_limits<std::int64_t>::max();
    for (const auto& t : taches_) {
        if (t->finie || t->arretee) {
            continue;
        }
        if (!t->attend || t->condition() || t->echeance <= monde_.horloge) {
            pretes.push_back(t.get());
        } else {
            prochaine = std::min(prochaine, t->echeance);
        }
    }
    return pretes;
}

// What another program may do now, within the budget.
std::vector<const Evenement*> Ordonnanceur::possibles() const
{
    std::vector<const Evenement*> possibles;
    if (reste_.evenements > 0) {
        for (const Evenement& e : evenements_) {
            if (e.possible(*this)) {
                possibles.push_back(&e);
            }
        }
    }
    return possibles;
}

// Whether the schedule chooses to kill `t` now, and kills it then.
bool Ordonnanceur::tuerPeutEtre(Tache& t)
{
    if (reste_.fautes <= 0 || t.role != Role::sauvegarde ||
        choix_.choisir(2, Genre::faute) == 0) {
        return false;
    }
    --reste_.fautes;
    trace_.push_back(t.nom + " is killed");
    tuer(t);
    reprendre(t);
    return true;
}

bool Ordonnanceur::lancer()
{
    enCours = this;
    Tache* derniere = nullptr;
    bool bloques = false;
    for (;;) {
        std::int64_t prochaine = 0;
        const std::vector<Tache*> prets = pretes(prochaine);
        const std::vector<const Evenement*> evenements = possibles();
        const bool reste =
            std::any_of(taches_.begin(), taches_.end(),
                        [](const auto& t) { return !t->finie && !t->arretee; });
        if (!reste) {
            break;
        }
        if (monde_.horloge > horlogeMax) {
            bloques = true; // a run that never ends, waiting or not
            break;
        }
        if (prets.empty() && evenements.empty()) {
            bloques = prochaine == std::numeric_limits<std::int64_t>::max();
            if (bloques) {
                break;
            }
            monde_.horloge = prochaine;
            continue;
        }
        // The task that ran first, then the others, then the events.
        const bool continuer =
            std::find(prets.begin(), prets.end(), derniere) != prets.end();
        std::vector<Tache*> ordre;
        if (continuer) {
            ordre.push_back(derniere);
        }
        if (!continuer || reste_.preemptions > 0) {
            std::copy_if(prets.begin(), prets.end(), std::back_inserter(ordre),
                         [&](const Tache* t) { return t != derniere; });
        }
        const int nombre = static_cast<int>(ordre.size() + evenements.size());
        const auto k = static_cast<std::size_t>(
            nombre == 1 ? 0 : choix_.choisir(nombre, Genre::tache));
        if (k >= ordre.size()) {
            const Evenement& e = *evenements[k - ordre.size()];
            --reste_.evenements;
            trace_.push_back(e.nom);
            e.faire(*this);
        } else {
            Tache& t = *ordre[k];
            if (continuer && &t != derniere) {
                --reste_.preemptions;
            }
            if (tuerPeutEtre(t)) {
                derniere = nullptr;
            } else {
                ++monde_.horloge;
                trace_.push_back(t.nom + ": " + t.appel);
                reprendre(t);
                derniere = &t;
            }
        }
        if (controle_) {
            controle_(trace_.back());
        }
    }
    derouler();
    enCours = nullptr;
    return !bloques;
}

// Unwinds what is left (stopped, or waiting for ever).
void Ordonnanceur::derouler()
{
    for (const auto& t : taches_) {
        if (!t->finie && t->commencee) {
            t->aDerouler = true;
            while (!t->finie) {
                reprendre(*t);
            }
        }
    }
}

} // namespace sim
