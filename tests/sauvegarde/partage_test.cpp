// Runs that share a score file, and special files at its name, with the
// built game as child processes synchronised on what they print.
#include "commun/enfant.h"
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "jeu/scores.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Starts a run and plays a Normal game up to the name prompt, wasting
// `perdus` tries first. Returns the number of tries.
int jusquAuNom(Tarvel& tarvel, int perdus)
{
    EXPECT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer("x\n");
    EXPECT_TRUE(tarvel.attendre(difficulte));
    tarvel.envoyer("2\n");
    EXPECT_TRUE(tarvel.attendre(question));
    for (int i = 0; i < perdus; ++i) {
        tarvel.envoyer("-1\n");
        EXPECT_TRUE(tarvel.attendre(plusGrand));
    }
    int essais = 0;
    jouerParIndices(tarvel, 100, essais);
    return perdus + essais;
}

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

// Waits until /proc/locks shows `pid` waiting for a flock.
bool attendVerrou(pid_t pid)
{
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limite) {
        std::ifstream verrous("/proc/locks");
        for (std::string l; std::getline(verrous, l);) {
            std::istringstream mots(l);
            std::string numero;
            std::string fleche;
            std::string genre;
            std::string conseil;
            std::string mode;
            pid_t qui = 0;
            mots >> numero >> fleche >> genre >> conseil >> mode >> qui;
            if (fleche == "->" && genre == "FLOCK" && qui == pid) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The saves' lock, which is the directory's: held by this test, it is held
// by a program that is not the game.
int verrouillerLeDossier()
{
    const int dossier = ::open(".", O_RDONLY | O_DIRECTORY);
    return dossier >= 0 && ::flock(dossier, LOCK_EX) == 0 ? dossier : -1;
}

TEST_F(Partage, ASaveThatWaitedForTheLockEntersTheTableSavedMeanwhile)
{
    Tarvel tarvel;
    const int n = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // Another save holds the lock while the name is typed.
    const int autre = verrouillerLeDossier();
    tarvel.envoyer("Zoe\n");
    const bool attend = autre >= 0 && attendVerrou(tarvel.pid());
    // That save renames its table over the file, then lets go.
    ecrireFichier("nouvelle",
                  "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    fs::rename("nouvelle", fichier);
    ::close(autre);
    ASSERT_GE(autre, 0);
    ASSERT_TRUE(attend) << "the run never waited for the lock";
    ASSERT_TRUE(tarvel.attendre(rejouer));
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    EXPECT_EQ(lireFichier(fichier), "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n1\n" +
                                        std::to_string(n) + "\n127\n127\n127");
}

TEST_F(Partage, ALockHeldForEverByAnotherProgramCostsTwentySecondsAndAWord)
{
    Tarvel tarvel;
    jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // Another program takes the saves' lock and keeps it, and the table
    // changes while the save waits: neither keeps it waiting longer.
    const Ouvert verrou(verrouillerLeDossier());
    ASSERT_GE(verrou.fd(), 0);
    const auto debut = std::chrono::steady_clock::now();
    tarvel.envoyer("Zoe\n");
    EXPECT_TRUE(attendVerrou(tarvel.pid())) << "the save did not wait";
    const std::string autre =
        "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127";
    ecrireFichier("nouvelle", autre);
    fs::rename("nouvelle", fichier);
    ASSERT_TRUE(tarvel.attendre(rejouer));
    const auto duree = std::chrono::steady_clock::now() - debut;
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    // Twenty seconds at least, however busy the machine; that the wait
    // sleeps between its looks rather than spins is counted in-process
    // (Verrous.AWaitForALockAnotherProgramKeepsSleepsBetweenItsLooks).
    EXPECT_GE(duree, std::chrono::seconds(20));
    // It said, once, that it waited, then that it gave up, and why.
    EXPECT_EQ(tarvel.erreurs(), attente + echec + verrouTenu);
    EXPECT_EQ(lireFichier(fichier), autre);
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Partage, AReaderThatKeepsTheTableLockedStopsNoSave)
{
    Tarvel tarvel;
    const int n = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // As flock -s does, for as long as it likes: here until the run has
    // ended, its save done without a word of waiting (that it never waited
    // at all is counted in-process: Verrous.AReadersLockOnTheTableStopsNoSave).
    const Ouvert lecteur(::open(fichierScores, O_RDONLY));
    ASSERT_EQ(::flock(lecteur.fd(), LOCK_SH), 0);
    const std::string avant = lireFichier(fichier);
    EXPECT_EQ(nommerEtQuitter(tarvel, "Zoe"), 0);
    if (!systeme::capacites.verrouIgnoreLesLecteurs) {
        // Where the saves' lock is flock(2) itself, the reader holds it:
        // the save waits, says so, and gives up after 30 seconds.
        EXPECT_EQ(tarvel.erreurs(), attente + echec + verrouTenu);
        EXPECT_EQ(lireFichier(fichier), avant);
        return;
    }
    EXPECT_EQ(tarvel.erreurs(), "");
    EXPECT_EQ(lireFichier(fichier), "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" +
                                        std::to_string(n) +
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
