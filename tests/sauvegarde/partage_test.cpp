// Runs that share a score file, what else may hold its lock, and special
// files at its name, with the built game as child processes synchronised on
// what they print.
#include "commun/enfant.h"
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "jeu/scores.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace texte;

namespace {

const std::string fichier = fichierScores;
const std::vector<std::string> seul{fichier};

class Partage : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

std::string ligne(const std::string& texte)
{
    return texte + "\n";
}

TEST_F(Partage, RunsSavingAtOnceKeepTheFiveBestRecords)
{
    // Seven runs, all at the name prompt with the default table loaded.
    // Ten wasted tries per rank: run i has the i-th best result, no ties.
    constexpr int nombre = 7;
    std::vector<std::unique_ptr<Tarvel>> runs;
    std::vector<int> essais;
    for (int i = 0; i < nombre; ++i) {
        runs.push_back(std::make_unique<Tarvel>());
        essais.push_back(jusquAuNom(*runs.back(), 10 * i));
        ASSERT_FALSE(HasFailure());
    }
    // Names typed in a shuffled order, all at once.
    for (const int i : {4, 0, 6, 2, 5, 1, 3}) {
        runs[i]->envoyer("Joueur" + std::to_string(i) + "\n");
    }
    for (auto& run : runs) {
        ASSERT_TRUE(run->attendre(rejouer));
        run->envoyer("non\n");
        EXPECT_EQ(run->terminer(), 0);
    }
    // The five best say nothing; the others too, unless they saved after
    // five better ones, when they say they no longer place. A run whose
    // turn came only after a second (a slow disk, a busy machine) first says
    // once that it waits.
    for (int i = 0; i < nombre; ++i) {
        std::string dit = runs[i]->erreurs();
        if (dit.rfind(attente, 0) == 0) {
            dit.erase(0, attente.size());
        }
        EXPECT_TRUE(dit.empty() || (i >= 5 && dit == sansPlace))
            << i << ": " << runs[i]->erreurs();
    }
    std::string attendu;
    for (int i = 0; i < 5; ++i) {
        attendu += ligne("Joueur" + std::to_string(i));
    }
    for (int i = 0; i < 5; ++i) {
        attendu += std::to_string(essais[i]) + (i < 4 ? "\n" : "");
    }
    EXPECT_EQ(lireFichier(fichier), attendu);
    EXPECT_EQ(fichiersPresents(), seul);
}

// Takes the saves' lock on the table in the current directory into `v`, by
// the save's own call, as a save takes it; whether it could.
bool verrouiller(systeme::Verrou& v)
{
    systeme::Emplacement ou;
    return systeme::trouver(fichierScores, ou) &&
           systeme::prendreVerrou(ou, v, std::chrono::milliseconds(0)) ==
               systeme::Verrouillage::pris;
}

// A child process of the test, killed and waited for when this goes.
class Tue {
public:
    explicit Tue(pid_t pid) : pid_(pid) {}
    ~Tue()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Tue(const Tue&) = delete;
    Tue& operator=(const Tue&) = delete;

private:
    pid_t pid_;
};

// `duree` in milliseconds, as a failure tells it.
std::string enMs(std::chrono::steady_clock::duration duree)
{
    return std::to_string(
               std::chrono::duration_cast<std::chrono::milliseconds>(duree)
                   .count()) +
           " ms";
}

TEST_F(Partage, ASaveThatWaitedForTheLockEntersTheTableSavedMeanwhile)
{
    Tarvel tarvel;
    const int n = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // Another save holds the lock while the name is typed, until this run
    // says that it waits.
    auto autre = std::make_unique<systeme::Verrou>();
    ASSERT_TRUE(verrouiller(*autre));
    tarvel.envoyer("Zoe\n");
    ASSERT_TRUE(tarvel.attendreErreurs(attente));
    // That save renames its table over the file, then lets go.
    ecrireFichier("nouvelle",
                  "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    fs::rename("nouvelle", fichier);
    autre.reset();
    ASSERT_TRUE(tarvel.attendre(rejouer));
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    EXPECT_EQ(tarvel.erreurs(), attente);
    EXPECT_EQ(lireFichier(fichier), "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n1\n" +
                                        std::to_string(n) + "\n127\n127\n127");
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Partage, AWaitForTheLockEndsThirtySecondsAfterTheTableLastChanged)
{
    Tarvel tarvel;
    jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // Another program takes the saves' lock and keeps it. Once the save has
    // said that it waits, the program rewrites the table in place: other
    // bytes, which the save takes for the saves ahead moving. It waits
    // thirty seconds from then, then says why it gave up.
    systeme::Verrou verrou;
    ASSERT_TRUE(verrouiller(verrou));
    tarvel.envoyer("Zoe\n");
    ASSERT_TRUE(tarvel.attendreErreurs(attente));
    const auto change = std::chrono::steady_clock::now();
    const std::string autre =
        "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127";
    ecrireFichier(fichier, autre);
    ASSERT_TRUE(tarvel.attendre(rejouer));
    const auto duree = std::chrono::steady_clock::now() - change;
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    // Thirty seconds at least, however busy the machine; that the wait
    // sleeps between its looks rather than spins is counted in-process
    // (Verrous.AWaitForALockAnotherProgramKeepsSleepsBetweenItsLooks).
    EXPECT_GE(duree, std::chrono::seconds(30)) << enMs(duree);
    EXPECT_EQ(tarvel.erreurs(), attente + echec + verrouTenu);
    EXPECT_EQ(lireFichier(fichier), autre);
    EXPECT_EQ(fichiersPresents(), seul);
}

// The last change of the file `nom`'s times.
std::chrono::nanoseconds modifie(const std::string& nom)
{
    struct stat info {};
    EXPECT_EQ(::stat(nom.c_str(), &info), 0) << nom;
    return std::chrono::seconds(info.st_mtim.tv_sec) +
           std::chrono::nanoseconds(info.st_mtim.tv_nsec);
}

TEST_F(Partage, AHolderThatShowsNoProgressIsGivenUpOnAfterThirtySeconds)
{
    // Three holders of the lock, each over a table of its own, each with a
    // run waiting for it, all at once. None is told from another by what it
    // is, and none moves the table: each wait ends thirty seconds in, with
    // the words of a lock held too long, the table byte for byte as it was.
    const std::vector<std::string> dossiers{
        "nomme",   // a process named like the game, that keeps the lock
        "touche",  // a shell that keeps it and touches the table with
                   // touch(1) every second: new times, the same bytes
        "arrete"}; // a run of the game stopped by SIGSTOP in its save,
                   // in the sync of its new table
    for (const std::string& dossier : dossiers) {
        fs::create_directory(dossier);
        ecrireFichier((fs::path(dossier) / fichier).string(), tableParDefaut);
    }
    std::vector<std::unique_ptr<Tarvel>> runs;
    for (const std::string& dossier : dossiers) {
        Lancement lancement;
        lancement.dossier = dossier;
        runs.push_back(std::make_unique<Tarvel>(lancement));
        jusquAuNom(*runs.back(), 0);
    }
    ASSERT_FALSE(HasFailure());

    bool pret = false;
    const Tue nomme(enfantPret(
        [] {
            ::prctl(PR_SET_NAME, "tarvel");
            static systeme::Verrou v;
            return ::chdir("nomme") == 0 && verrouiller(v);
        },
        attendreLaFin, pret));
    ASSERT_TRUE(pret) << "nomme";
    const std::string touches = "while touch " + fichier + "; do sleep 1; done";
    const Tue touche(enfantPret(
        [] {
            // The lock is the open file's: a copy of its descriptor keeps
            // it in the shell.
            static systeme::Verrou v;
            return ::chdir("touche") == 0 && verrouiller(v) &&
                   ::dup(static_cast<int>(v.d.poignee())) >= 0;
        },
        [&touches] {
            ::execl("/bin/sh", "sh", "-c", touches.c_str(), nullptr);
        },
        pret));
    ASSERT_TRUE(pret) << "touche";
    std::array<int, 2> synchro{-1, -1};
    ASSERT_EQ(::pipe(synchro.data()), 0);
    const Ouvert synchroLue(synchro[0]);
    const Ouvert synchroEcrite(synchro[1]);
    Lancement lent;
    lent.dossier = "arrete";
    lent.synchroLenteMs = 3600000;
    lent.signalSynchro = synchro[1];
    // As a shell with job control starts it: stopped, it is killed by no
    // other process ending (the hang-up of an orphaned process group).
    lent.groupeAPart = true;
    Tarvel arrete(lent);
    jusquAuNom(arrete, 0);
    ASSERT_FALSE(HasFailure());
    arrete.envoyer("Arrete\n");
    ASSERT_TRUE(attendreUnOctet(synchro[0])) << "the save never synced";
    ASSERT_EQ(::kill(arrete.pid(), SIGSTOP), 0);
    int etat = 0;
    ASSERT_EQ(::waitpid(arrete.pid(), &etat, WUNTRACED), arrete.pid());
    ASSERT_TRUE(WIFSTOPPED(etat));
    // The tables as the waits begin: the stopped run's too, but where no
    // table is given to a new file, which it rewrote in place and stopped
    // in the sync before the cut: its own, followed by line ends.
    std::vector<std::string> tables;
    for (const std::string& dossier : dossiers) {
        tables.push_back(lireFichier((fs::path(dossier) / fichier).string()));
        EXPECT_EQ(tables.back() == tableParDefaut,
                  dossier != "arrete" ||
                      systeme::capacites.remplacementParRenommage)
            << dossier;
    }

    const auto touchee = modifie("touche/" + fichier);
    const auto debut = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> durees(runs.size());
    std::vector<std::thread> attentes;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i]->envoyer("Zoe\n");
        attentes.emplace_back([&runs, &durees, &debut, i] {
            if (runs[i]->attendre(rejouer)) {
                durees[i] = std::chrono::steady_clock::now() - debut;
            }
        });
    }
    for (std::thread& attente : attentes) {
        attente.join();
    }
    const std::string abandon = attente + echec + verrouTenu;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(dossiers[i]);
        runs[i]->envoyer("non\n");
        EXPECT_EQ(runs[i]->terminer(), 0);
        EXPECT_GE(durees[i], std::chrono::seconds(30)) << enMs(durees[i]);
        EXPECT_EQ(runs[i]->erreurs(), abandon);
        EXPECT_EQ(lireFichier((fs::path(dossiers[i]) / fichier).string()),
                  tables[i]);
    }
    EXPECT_GT(modifie("touche/" + fichier), touchee)
        << "the table was not touched while the save waited";
}

TEST_F(Partage, AReaderThatKeepsTheTableLockedStopsNoSave)
{
    // flock(1) -s, as a program that reads the table carefully does, holds
    // it for as long as it likes: here until each run has ended, its save
    // done without a word of waiting (that it never waited at all is
    // counted in-process: Verrous.AReadersLockOnTheTableStopsNoSave). By
    // a rename, and by a rewrite in place: a run of the user nobody, in a
    // directory it may not write, over a table it may.
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to run the game as nobody";
    }
    ASSERT_EQ(::chmod(".", 0755), 0);
    const std::string abandon = attente + echec + verrouTenu;
    for (const bool surPlace : {false, true}) {
        const std::string dossier = surPlace ? "surplace" : "renommage";
        SCOPED_TRACE(dossier);
        const std::string table = (fs::path(dossier) / fichier).string();
        fs::create_directory(dossier);
        ecrireFichier(table, tableParDefaut);
        ASSERT_EQ(::chmod(table.c_str(), 0666), 0);
        struct stat avant {};
        ASSERT_EQ(::stat(table.c_str(), &avant), 0);
        Lancement lancement;
        lancement.dossier = dossier;
        lancement.uid = surPlace ? 65534 : -1;
        Tarvel tarvel(lancement);
        const int n = jusquAuNom(tarvel, 0);
        ASSERT_FALSE(HasFailure());
        Programme lecteur(
            {"flock", "-s", fichier, "sh", "-c", "echo lu; exec sleep 1000"},
            dossier);
        ASSERT_TRUE(lecteur.attendreSortie("lu\n"));
        EXPECT_EQ(nommerEtQuitter(tarvel, "Zoe"), 0);
        if (!systeme::capacites.verrouIgnoreLesLecteurs) {
            // Where the saves' lock is flock(2) itself, the reader holds
            // it: the save waits, says so, and gives up after 30 seconds.
            EXPECT_EQ(tarvel.erreurs(), abandon);
            EXPECT_EQ(lireFichier(table), tableParDefaut);
            EXPECT_TRUE(lecteur.enVie());
            continue;
        }
        EXPECT_EQ(tarvel.erreurs(), "");
        EXPECT_EQ(lireFichier(table), "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" +
                                          std::to_string(n) +
                                          "\n127\n127\n127\n127");
        struct stat apres {};
        ASSERT_EQ(::stat(table.c_str(), &apres), 0);
        EXPECT_EQ(apres.st_ino == avant.st_ino, surPlace);
        EXPECT_TRUE(lecteur.enVie());
    }
}

TEST_F(Partage, AnotherUserWhoMayOnlyReadTheDirectoryStopsNoSave)
{
    // A shared score file's directory (README, "Sharing the record table")
    // and a home directory are readable by every user of the machine. The
    // user nobody, who may write neither the directory nor the table, holds
    // flock(1) -s on the directory, as a program that reads it carefully
    // does: whoever may not write the table never holds the saves' lock
    // (P4), so the run's save is done at once, without a word of waiting.
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to run the reader as nobody";
    }
    ASSERT_EQ(::chmod(".", 0755), 0);
    ecrireFichier(fichier, tableParDefaut);
    ASSERT_EQ(::chmod(fichier.c_str(), 0644), 0);
    Tarvel tarvel;
    const int n = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    Programme lecteur({"setpriv", "--reuid=65534", "--regid=65534",
                       "--clear-groups", "flock", "-s", ".", "sh", "-c",
                       "echo lu; exec sleep 1000"});
    ASSERT_TRUE(lecteur.attendreSortie("lu\n"));
    EXPECT_EQ(nommerEtQuitter(tarvel, "Zoe"), 0);
    EXPECT_EQ(tarvel.erreurs(), "");
    EXPECT_EQ(lireFichier(fichier), "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" +
                                        std::to_string(n) +
                                        "\n127\n127\n127\n127");
    EXPECT_TRUE(lecteur.enVie());
}

TEST_F(Partage, ASaveOfAnotherTableOfItsDirectoryStopsNoSave)
{
    // Two tables in one directory, reached by links from the directories
    // the runs play in. The save of "b" syncs for 20 seconds, renames,
    // syncs its name for 20 more, holding the directory's lock all along:
    // the save of "a" waits for it a moment only, and is done without a
    // word, rather than giving up 30 seconds in on a table of its own that
    // did not move (P4, P5).
    fs::create_directory("commun");
    for (const std::string nom : {"a", "b"}) {
        ecrireFichier("commun/" + nom, tableParDefaut);
        fs::create_directory(nom);
        fs::create_symlink("../commun/" + nom, fs::path(nom) / fichier);
    }
    std::array<int, 2> synchro{-1, -1};
    ASSERT_EQ(::pipe(synchro.data()), 0);
    const Ouvert synchroLue(synchro[0]);
    const Ouvert synchroEcrite(synchro[1]);
    Lancement lent;
    lent.dossier = "b";
    lent.synchroLenteMs = 20000;
    lent.signalSynchro = synchro[1];
    Tarvel devant(lent);
    const int nb = jusquAuNom(devant, 0);
    Lancement derriere;
    derriere.dossier = "a";
    Tarvel tarvel(derriere);
    const int na = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    devant.envoyer("Bob\n");
    ASSERT_TRUE(attendreUnOctet(synchro[0])) << "the save of b never synced";
    tarvel.envoyer("Zoe\n");
    ASSERT_TRUE(tarvel.attendre(rejouer));
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    EXPECT_EQ(tarvel.erreurs(), "");
    EXPECT_EQ(lireFichier("commun/a"), "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" +
                                           std::to_string(na) +
                                           "\n127\n127\n127\n127");
    ASSERT_TRUE(devant.attendre(rejouer));
    devant.envoyer("non\n");
    EXPECT_EQ(devant.terminer(), 0);
    EXPECT_EQ(devant.erreurs(), "");
    EXPECT_EQ(lireFichier("commun/b"), "Bob\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" +
                                           std::to_string(nb) +
                                           "\n127\n127\n127\n127");
}

TEST_F(Partage, AFifoAtTheScoreFilesNameNeverHangsTheGame)
{
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer("2\n");
    // Nothing to read: empty names, counts never set.
    const std::string vide = "\n\n : 127\n : 127\n : 127\n : 127\n : 127\n";
    ASSERT_TRUE(tarvel.attendre(vide + difficulte));
    tarvel.envoyer("2\n");
    ASSERT_TRUE(tarvel.attendre(question));
    int n = 0;
    jouerParIndices(tarvel, 100, n);
    EXPECT_EQ(nommerEtQuitter(tarvel, "Zoe"), 0);
    EXPECT_EQ(tarvel.erreurs(), echec + tubeSansLecteur);
    EXPECT_TRUE(fs::is_fifo(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

} // namespace
