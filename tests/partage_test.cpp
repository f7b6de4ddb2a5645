// Runs that share a score file, and special files at its name, with the
// built game as child processes synchronised on what they print.
#include "enfant.h"
#include "outils.h"
#include "outils_posix.h"
#include "scores.h"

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
#include <sys/resource.h>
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
        EXPECT_EQ(run->erreurs(), "");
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

TEST_F(Partage, ASaveThatWaitedForTheLockEntersTheTableSavedMeanwhile)
{
    Tarvel tarvel;
    const int n = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // Another run's save holds the lock while the name is typed.
    const int autre = ::open(fichierScores, O_RDONLY);
    const bool verrouille = ::flock(autre, LOCK_EX) == 0;
    tarvel.envoyer("Zoe\n");
    const bool attend = verrouille && attendVerrou(tarvel.pid());
    // That save renames its table over the file, then lets go.
    ecrireFichier("nouvelle",
                  "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    fs::rename("nouvelle", fichier);
    ::close(autre);
    ASSERT_TRUE(verrouille);
    ASSERT_TRUE(attend) << "the run never waited for the lock";
    ASSERT_TRUE(tarvel.attendre(rejouer));
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    EXPECT_EQ(lireFichier(fichier), "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n1\n" +
                                        std::to_string(n) + "\n127\n127\n127");
}

double secondesDeCalcul(const rusage& usage)
{
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec +
                               usage.ru_stime.tv_usec) /
               1e6;
}

TEST_F(Partage, ALockHeldForEverDelaysASaveBySecondsOnly)
{
    Tarvel tarvel;
    const int n = jusquAuNom(tarvel, 0);
    ASSERT_FALSE(HasFailure());
    // Anyone who may read the file may lock it, and keep it locked.
    const Ouvert lecteur(::open(fichierScores, O_RDONLY));
    ASSERT_EQ(::flock(lecteur.fd(), LOCK_SH), 0);
    const auto debut = std::chrono::steady_clock::now();
    tarvel.envoyer("Zoe\n");
    EXPECT_TRUE(attendVerrou(tarvel.pid())) << "the save did not wait";
    // Meanwhile a new table, locked as well, takes the file's place: the
    // save finds it once its time is up, and does not wait for it again.
    ecrireFichier("nouvelle",
                  "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    const Ouvert autreLecteur(::open("nouvelle", O_RDONLY));
    ASSERT_EQ(::flock(autreLecteur.fd(), LOCK_SH), 0);
    fs::rename("nouvelle", fichier);
    ASSERT_TRUE(tarvel.attendre(rejouer));
    const auto attente = std::chrono::steady_clock::now() - debut;
    tarvel.envoyer("non\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    // It waited its five seconds for the lock, and not for ever.
    EXPECT_GE(attente, std::chrono::seconds(5));
    EXPECT_LT(attente, std::chrono::seconds(15));
    // Waiting is not spinning: the whole run takes a fraction of a second,
    // and the wait wakes the game about once, not every few milliseconds (a
    // run sleeps some 25 times in all, mostly waiting for what it reads).
    EXPECT_LT(secondesDeCalcul(usage), 2.0);
    EXPECT_LT(usage.ru_nvcsw, 75) << "times the game slept";
    // Then it saved as it would have under the lock, and said nothing.
    EXPECT_EQ(tarvel.erreurs(), "");
    EXPECT_EQ(lireFichier(fichier), "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n1\n" +
                                        std::to_string(n) + "\n127\n127\n127");
    EXPECT_EQ(fichiersPresents(), seul);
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
    EXPECT_EQ(tarvel.erreurs(), echec);
    EXPECT_TRUE(fs::is_fifo(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

} // namespace
