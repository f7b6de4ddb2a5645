// The saves' lock on POSIX, in-process: what it is held on, what a save
// waits for and how long. Other processes hold it, forked from this one.
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "commun/textes.h"
#include "sauvegarde/appels.h"
#include "sauvegarde/sauvegarde.h"
#include "sauvegarde/sauver.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

// These tests call the save's seam to the system directly.
using namespace systeme;

namespace {

// Takes the saves' lock for the file `nom` of the working directory, as a
// save takes it, and holds it in `v`.
bool verrouDeSauvegarde(const char* nom, Verrou& v)
{
    Emplacement ou;
    return trouver(nom, ou) &&
           prendreVerrou(ou, v, std::chrono::seconds(0)) == Verrouillage::pris;
}

// The same, held until the process ends.
bool verrouDeSauvegarde(const char* nom)
{
    static Verrou tenu;
    return verrouDeSauvegarde(nom, tenu);
}

// A process that holds the saves' lock on the file `nom` (the table's by
// default) from its birth until it is killed, under another name when
// `programme` is given.
class Detenteur {
public:
    explicit Detenteur(const char* programme = nullptr,
                       const char* nom = fichierScores)
    {
        bool pret = false;
        pid_ = enfantPret(
            [programme, nom] {
                if (programme != nullptr) {
                    ::prctl(PR_SET_NAME, programme);
                }
                return verrouDeSauvegarde(nom);
            },
            attendreLaFin, pret);
        EXPECT_TRUE(pret);
    }
    ~Detenteur()
    {
        ::kill(pid_, SIGKILL);
        int etat = 0;
        ::waitpid(pid_, &etat, 0);
    }
    Detenteur(const Detenteur&) = delete;
    Detenteur& operator=(const Detenteur&) = delete;

    // Stops it, as Ctrl-Z or SIGSTOP would, and returns once it is.
    void arreter() const
    {
        ::kill(pid_, SIGSTOP);
        int etat = 0;
        EXPECT_EQ(::waitpid(pid_, &etat, WUNTRACED), pid_);
        EXPECT_TRUE(WIFSTOPPED(etat));
    }

private:
    pid_t pid_ = -1;
};

// What a try at the lock, waiting `duree`, answers.
Verrouillage essai(std::chrono::milliseconds duree)
{
    Emplacement ou;
    EXPECT_TRUE(trouver(fichierScores, ou));
    Verrou v;
    return prendreVerrou(ou, v, duree);
}

class Verrous : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

TEST_F(Verrous, BelongsToTheTableItselfAndGoesWithItsHolder)
{
    // No table: nothing to lock, a save only makes one.
    EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::sansTable);
    ecrireFichier(fichier, tableParDefaut);
    std::filesystem::create_directory("jeux");
    const std::string ailleurs = "jeux/" + fichier;
    std::filesystem::create_hard_link(fichier, ailleurs);
    ecrireFichier("jeux/autre", tableParDefaut);
    {
        // Through its name in another directory, the same file: held.
        const Detenteur autreRun(nullptr, ailleurs.c_str());
        EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::occupe);
        EXPECT_EQ(essai(std::chrono::milliseconds(100)), Verrouillage::occupe)
            << "after a wait";
    }
    {
        // Another file of that directory is no part of it.
        const Detenteur autreProgramme("flock", "jeux/autre");
        EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::pris);
    }
    {
        const Detenteur arrete;
        arrete.arreter();
        EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::occupe);
    }
    EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::pris)
        << "it goes with its holder";
}

TEST_F(Verrous, IsTheByteAtTwoToTheSixtySecondOfTheTable)
{
    // Where every run meets, whichever build of the game it is: another
    // version's save, or a save on another machine through NFS. An OFD
    // lock of that byte alone holds the saves' lock; one of the bytes on
    // either side does not. Where the lock is flock(2), a flock holds it.
    ecrireFichier(fichier, tableParDefaut);
    const off_t octet = off_t{1} << 62;
    if (!capacites.verrouIgnoreLesLecteurs) {
        const Ouvert autre(::open(fichierScores, O_RDWR));
        ASSERT_EQ(::flock(autre.fd(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::occupe);
        return;
    }
    for (const off_t debut : {octet - 1, octet, octet + 1}) {
        SCOPED_TRACE(debut - octet);
        const Ouvert autre(::open(fichierScores, O_RDWR));
        struct flock zone {};
        zone.l_type = F_WRLCK;
        zone.l_whence = SEEK_SET;
        zone.l_start = debut;
        zone.l_len = 1;
        ASSERT_EQ(::fcntl(autre.fd(), F_OFD_SETLK, &zone), 0);
        EXPECT_EQ(essai(std::chrono::milliseconds(0)),
                  debut == octet ? Verrouillage::occupe : Verrouillage::pris);
    }
}

TEST_F(Verrous, AnOFDLockRefusedWithEACCESIsHeld)
{
    // fcntl(2) tells a lock that another holds by EAGAIN or by EACCES, as
    // POSIX lets it: either is the lock held, waited for. flock(2) never
    // says EACCES: there it is a failure of the lock.
    ecrireFichier(fichier, tableParDefaut);
    flockEchoueAvec(EACCES);
    const Verrouillage etat = essai(std::chrono::milliseconds(0));
    flockEchoueAvec(0);
    EXPECT_EQ(etat, capacites.verrouIgnoreLesLecteurs ? Verrouillage::occupe
                                                      : Verrouillage::echec);
}

TEST_F(Verrous, AHolderThatLetsGoDuringTheLastSleepIsNotWaitedForInVain)
{
    // Another save holds the lock and lets it go while this one sleeps
    // for the last time before its bound: the try after that sleep takes
    // it, rather than the save giving up on a lock that is free.
    ecrireFichier(fichier, tableParDefaut);
    auto autre = std::make_unique<Verrou>();
    ASSERT_TRUE(verrouDeSauvegarde(fichierScores, *autre));
    avantLeProchainVerrou(fichier, [&autre] {
        // Before the first try: the one after the sleep finds it free.
        avantLeProchainVerrou(fichier, [&autre] { autre.reset(); });
    });
    EXPECT_EQ(essai(std::chrono::milliseconds(50)), Verrouillage::pris);
    avantLeProchainVerrou("", {});
    EXPECT_EQ(autre, nullptr);
}

TEST_F(Verrous, ADirectoryThatCannotBeLockedIsTriedOnce)
{
    // A file system may lock files and refuse a directory's lock: the save
    // tries the directory once and goes on at once under the file's lock,
    // rather than trying it again for a second.
    ecrireFichier(fichier, tableParDefaut);
    const std::string dossierCourant =
        std::filesystem::current_path().filename().string();
    avantLeProchainVerrou(dossierCourant, [] { flockEchoueAvec(ENOLCK); });
    verrousDemandes();
    EXPECT_EQ(essai(std::chrono::milliseconds(0)), Verrouillage::pris);
    flockEchoueAvec(0);
    avantLeProchainVerrou("", {});
    const std::vector<AppelVerrou> appels = verrousDemandes();
    EXPECT_EQ(std::count_if(appels.begin(), appels.end(),
                            [&dossierCourant](const AppelVerrou& appel) {
                                return appel.nom == dossierCourant;
                            }),
              1);
}

TEST_F(Verrous, ALockOnAFileThatLostTheNameIsLetGoForTheFileNowThere)
{
    // Another save puts a new table in place between this one's open of
    // the table and its lock: what it holds then is the file at the name.
    ecrireFichier(fichier, tableParDefaut);
    ecrireFichier("nouvelle", nouvelle);
    avantLeProchainVerrou(
        fichier, [] { ASSERT_EQ(::rename("nouvelle", fichierScores), 0); });
    Emplacement ou;
    ASSERT_TRUE(trouver(fichierScores, ou));
    Verrou v;
    EXPECT_EQ(prendreVerrou(ou, v, std::chrono::seconds(60)),
              Verrouillage::pris);
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(meneA(ou, ou.nom, v.d));
    TableOuverte t;
    ASSERT_TRUE(ouvrirTable(ou, t));
    EXPECT_TRUE(verrouDe(v, t));
    // Replaced once more, by a program that takes no lock: the table opened
    // now is not the one locked.
    ecrireFichier("autre", tableParDefaut);
    ASSERT_EQ(::rename("autre", fichierScores), 0);
    TableOuverte remplacee;
    ASSERT_TRUE(ouvrirTable(ou, remplacee));
    EXPECT_FALSE(verrouDe(v, remplacee));
}

TEST_F(Verrous, AReadersLockOnTheTableStopsNoSave)
{
    // Any program that reads the table carefully may hold it locked, here
    // for the whole save, as `flock -s` does, or lock what it reads. The save's
    // lock never meets it: it never waited for it, not even once.
    ecrireFichier(fichier, tableParDefaut);
    const Ouvert lecteur(::open(fichierScores, O_RDONLY));
    ASSERT_EQ(::flock(lecteur.fd(), LOCK_SH), 0);
    // Another locks, for reading, the part of the file it reads.
    const Ouvert autreLecteur(::open(fichierScores, O_RDONLY));
    struct flock lu {};
    lu.l_type = F_RDLCK;
    lu.l_whence = SEEK_SET;
    lu.l_len = 65536;
    ASSERT_EQ(::fcntl(autreLecteur.fd(), F_OFD_SETLK, &lu), 0);
    if (!capacites.verrouIgnoreLesLecteurs) {
        // The saves' lock is flock(2) itself, which the first reader's
        // meets: the save waits for it as for any holder, and gives up
        // after 30 seconds without progress, the table as it was.
        EXPECT_EQ(bilanDe(nouvelle), Bilan::verrouTenu);
        EXPECT_EQ(lireFichier(fichier), tableParDefaut);
        return;
    }
    verrousDemandes();
    EXPECT_EQ(bilanDe(nouvelle), Bilan::faite);
    const std::vector<AppelVerrou> appels = verrousDemandes();
    ASSERT_FALSE(appels.empty());
    for (const AppelVerrou& appel : appels) {
        EXPECT_TRUE(appel.operation & LOCK_NB) << appel.nom << " waited";
    }
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

TEST_F(Verrous, AReadLeaseOnTheTableFailsTheSaveAsAFileHeldOpen)
{
    // A file server (Samba, the NFS server) holds a read lease on the table
    // for its client, and is slow to give it up: the save does not wait
    // for it, and tells the player that another program holds the file.
    ecrireFichier(fichier, tableParDefaut);
    bool pret = false;
    const pid_t serveur = enfantPret(
        [] {
            // The kernel's call to let go, unheeded.
            static_cast<void>(::signal(SIGIO, SIG_IGN));
            const int d = ::open(fichierScores, O_RDONLY);
            return ::fcntl(d, F_SETLEASE, F_RDLCK) == 0;
        },
        attendreLaFin, pret);
    const std::string erreurs = pret ? enregistrer() : "";
    ::kill(serveur, SIGKILL);
    int etat = 0;
    ::waitpid(serveur, &etat, 0);
    if (!pret) {
        GTEST_SKIP() << "no lease can be taken here (fs.leases-enable)";
    }
    EXPECT_EQ(erreurs, texte::echec + texte::tenuOuvert);
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Verrous, AWaitForALockAnotherProgramKeepsSleepsBetweenItsLooks)
{
    // Waiting is not spinning: for the thirty seconds the save waits, the
    // table showing no progress, it looks at the lock four times a second,
    // each look one try and one wait that sleeps until the next. The bound is
    // per quarter second of the wait as it went: a busy machine makes the looks
    // fewer, never more.
    // A long table, followed by line ends: a look that read it each time
    // would read megabytes.
    const std::string longue = tableParDefaut + std::string(60000, '\n');
    ecrireFichier(fichier, longue);
    const Detenteur autreProgramme("flock");
    verrousDemandes();
    const unsigned long long lusAvant = octetsLus();
    int dits = 0;
    const auto debut = std::chrono::steady_clock::now();
    const Bilan bilan = remplacerFichier(
        fichierScores,
        [](std::istream*) { return std::optional<std::string>(nouvelle); },
        [&dits] { ++dits; });
    const auto duree = std::chrono::steady_clock::now() - debut;
    const unsigned long long lus = octetsLus() - lusAvant;
    const std::vector<AppelVerrou> demandes = verrousDemandes();
    const std::size_t appels = demandes.size();
    // Never a wait in the kernel, which no signal might end (FUSE).
    for (const AppelVerrou& appel : demandes) {
        EXPECT_TRUE(appel.operation & LOCK_NB) << appel.nom;
    }
    EXPECT_EQ(bilan, Bilan::verrouTenu);
    EXPECT_GE(duree, std::chrono::seconds(30));
    // One look per quarter second, and two more: the one cut short at the
    // thirty seconds, and one that no longer waits.
    const auto regards =
        static_cast<std::size_t>(duree / std::chrono::milliseconds(250)) + 2;
    EXPECT_LE(appels, 2 * regards)
        << "flock calls in "
        << std::chrono::duration_cast<std::chrono::milliseconds>(duree).count()
        << " ms";
    EXPECT_EQ(dits, 1);
    // The table is read at the first look only: it never changed.
    EXPECT_LT(lus, 2 * longue.size()) << "bytes read while waiting";
    EXPECT_EQ(lireFichier(fichier), longue);
}

TEST_F(Verrous, TheWaitForASaveIsBoundedEvenWhenTheAlarmIsBlocked)
{
    // A launcher may start the game with SIGALRM blocked. Another run's
    // save holds the lock, and ends a moment later.
    ecrireFichier(fichier, tableParDefaut);
    int tube[2] = {-1, -1};
    ASSERT_EQ(::pipe(tube), 0);
    const pid_t autre = ::fork();
    if (autre == 0) {
        const char pret = verrouDeSauvegarde(fichierScores) ? 'o' : 'n';
        static_cast<void>(::write(tube[1], &pret, 1));
        const timespec moment{0, 300000000};
        ::nanosleep(&moment, nullptr);
        ::_exit(0);
    }
    ::close(tube[1]);
    char pret = 0;
    ASSERT_EQ(::read(tube[0], &pret, 1), 1);
    ::close(tube[0]);
    sigset_t alarme;
    sigset_t avant;
    ::sigemptyset(&alarme);
    ::sigaddset(&alarme, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &alarme, &avant);
    struct sigaction actionAvant {};
    ::sigaction(SIGALRM, nullptr, &actionAvant);
    const Bilan bilan = bilanDe(nouvelle);
    // The timer stopped and the alarm as it was, so that no ring comes
    // later to a program that does not expect it.
    itimerval minuterie{};
    ::getitimer(ITIMER_REAL, &minuterie);
    struct sigaction action {};
    ::sigaction(SIGALRM, nullptr, &action);
    sigset_t apres;
    ::sigprocmask(SIG_SETMASK, &avant, &apres);
    int etat = 0;
    ::waitpid(autre, &etat, 0);
    EXPECT_EQ(pret, 'o');
    EXPECT_EQ(bilan, Bilan::faite);
    EXPECT_EQ(minuterie.it_value.tv_sec + minuterie.it_value.tv_usec +
                  minuterie.it_interval.tv_sec + minuterie.it_interval.tv_usec,
              0);
    EXPECT_EQ(action.sa_handler, actionAvant.sa_handler);
    EXPECT_EQ(::sigismember(&apres, SIGALRM), 1) << "mask not given back";
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

} // namespace
