// Runs of the Windows game that share a score file, and a run killed
// during its save, with the built game as child processes synchronised on
// what they print.
#include "commun/outils.h"
#include "commun/textes.h"
#include "windows/processus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace texte;

namespace {

const wchar_t* const nouvelleTable = L".scoresTarvel.dral.tarvel-nouveau";

class Partage : public ::testing::Test {
protected:
    Dossier dossier;
};

TEST_F(Partage, SevenRunsSavingAtOnceKeepTheFiveBestRecords)
{
    // Seven runs, all at the name prompt with the default table loaded.
    // Ten wasted tries per rank: run i has the i-th best result, no ties.
    constexpr int nombre = 7;
    std::vector<std::unique_ptr<Partie>> parties;
    std::vector<int> essais;
    parties.reserve(nombre);
    essais.reserve(nombre);
    for (int i = 0; i < nombre; ++i) {
        parties.push_back(std::make_unique<Partie>(dossier.chemin()));
    }
    for (int i = 0; i < nombre; ++i) {
        essais.push_back(jusquAuNom(*parties[i], 10 * i));
        ASSERT_FALSE(HasFailure());
    }
    // Names typed in a shuffled order, all at once.
    for (const int i : {4, 0, 6, 2, 5, 1, 3}) {
        parties[i]->envoyer("Joueur" + std::to_string(i) + "\n");
    }
    for (auto& partie : parties) {
        ASSERT_TRUE(partie->attendre(rejouer));
        partie->envoyer("non\n");
        EXPECT_EQ(partie->terminer(), 0);
    }
    // The five best say nothing; the others too, unless they saved after
    // five better ones, when they say they no longer place.
    for (int i = 0; i < nombre; ++i) {
        const std::string dit = parties[i]->erreurs();
        EXPECT_TRUE(dit.empty() || (i >= 5 && dit == avecCrLf(sansPlace)))
            << i << ": " << dit;
    }
    std::string attendu;
    for (int i = 0; i < 5; ++i) {
        attendu += "Joueur" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 5; ++i) {
        attendu += std::to_string(essais[i]) + (i < 4 ? "\n" : "");
    }
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(attendu));
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

TEST_F(Partage, ALockHeldWhileTheTableDoesNotMoveCostsThirtySecondsAndAWord)
{
    const std::string avant = avecCrLf(tableAvec("Ann", 50));
    ecrireOctets(dossier.table(), avant);
    Partie partie(dossier.chemin());
    jusquAuNom(partie);
    ASSERT_FALSE(HasFailure());
    Partie autre = tenirLeVerrou(dossier.chemin());
    ASSERT_TRUE(autre.attendre("tenu\n"));
    const auto debut = std::chrono::steady_clock::now();
    partie.envoyer("Zoe\n");
    ASSERT_TRUE(partie.attendreErreurs(attente));
    // A touch of the table's times is no progress of the saves ahead.
    const HANDLE table =
        tenirOuvert(dossier.table(),
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    FILETIME maintenant{};
    ::GetSystemTimeAsFileTime(&maintenant);
    EXPECT_NE(::SetFileTime(table, nullptr, nullptr, &maintenant), 0);
    ::CloseHandle(table);
    ASSERT_TRUE(partie.attendreErreurs(attente + echec + verrouTenu, 60));
    const auto duree = std::chrono::steady_clock::now() - debut;
    EXPECT_EQ(quitter(partie), 0);
    EXPECT_GE(duree, std::chrono::seconds(30));
    EXPECT_LT(duree, std::chrono::seconds(35));
    EXPECT_EQ(partie.erreurs(), avecCrLf(attente + echec + verrouTenu));
    EXPECT_EQ(lireOctets(dossier.table()), avant);
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
    autre.fermer();
    EXPECT_EQ(autre.terminer(), 0);
}

TEST_F(Partage, AWaitingSaveGoesOnWhenTheProgramThatHeldTheLockDies)
{
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    ASSERT_FALSE(HasFailure());
    Partie autre = tenirLeVerrou(dossier.chemin());
    ASSERT_TRUE(autre.attendre("tenu\n"));
    partie.envoyer("Zoe\n");
    ASSERT_TRUE(partie.attendreErreurs(attente));
    // Killed, as the Task Manager ends a program: the system lets go of
    // its lock.
    autre.tuer();
    EXPECT_EQ(quitter(partie), 0);
    EXPECT_EQ(partie.erreurs(), avecCrLf(attente));
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(tableAvec("Zoe", n)));
}

// When a run is killed: right after its name is sent, once its save has
// made the lock file (about to lock it, or holding it), or once it has made
// its new table.
const wchar_t* const aucunFichier = L"";

class Tuee : public Partage,
             public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(Tuee, DuringItsSaveLeavesAWholeTableAndLosesNoFinishedSave)
{
    const std::wstring signe = GetParam();
    for (int tour = 0; tour < 8; ++tour) {
        const Dossier ici;
        ecrireOctets(ici.table(), avecCrLf("Ann\nBob\nXXXXX\nXXXXX\nXXXXX\n"
                                           "20\n30\n127\n127\n127"));
        Partie tuee(ici.chemin());
        Partie autre(ici.chemin());
        jusquAuNom(tuee);
        const int n = jusquAuNom(autre);
        ASSERT_FALSE(HasFailure());
        tuee.envoyer("Tuee\n");
        if (!signe.empty()) {
            const auto limite =
                std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::GetFileAttributesW((ici / signe).c_str()) ==
                       INVALID_FILE_ATTRIBUTES &&
                   !tuee.enEstA(rejouer) &&
                   std::chrono::steady_clock::now() < limite) {
            }
        }
        tuee.tuer();
        // The killed run's lock went with it: the next save does not wait.
        const auto debut = std::chrono::steady_clock::now();
        EXPECT_EQ(nommerEtQuitter(autre, "Autre"), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - debut,
                  std::chrono::seconds(4));
        EXPECT_EQ(autre.erreurs(), "");
        // A whole table: the killed run's record is there or not, every
        // other one is.
        const std::vector<std::string> table = lignes(lireOctets(ici.table()));
        ASSERT_EQ(table.size(), 10U);
        std::map<std::string, std::string> records;
        for (int i = 0; i < 5; ++i) {
            records[table[i]] = table[5 + i];
        }
        EXPECT_EQ(records["Autre"], std::to_string(n));
        EXPECT_EQ(records["Ann"], "20");
        EXPECT_EQ(records["Bob"], "30");
        EXPECT_EQ(records.size(), records.count("Tuee") == 1 ? 5U : 4U);
        // Nothing but the lock file left beside it once a save has gone
        // through.
        EXPECT_EQ(ici.noms(), tableEtVerrou);
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, Tuee,
                         ::testing::Values(aucunFichier, fichierVerrou.c_str(),
                                           nouvelleTable));

TEST_F(Partage, ARunKilledWhileItCreatesTheTableLeavesItWholeOrAbsent)
{
    const std::string parDefaut = avecCrLf(tableParDefaut);
    int entiere = 0;
    for (int tour = 0; tour < 8; ++tour) {
        const Dossier ici;
        {
            // Killed as soon as its new table exists, or once it is done.
            Partie tuee(ici.chemin());
            const auto limite =
                std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::GetFileAttributesW((ici / nouvelleTable).c_str()) ==
                       INVALID_FILE_ATTRIBUTES &&
                   !tuee.enEstA(banniere + menu) &&
                   std::chrono::steady_clock::now() < limite) {
            }
            tuee.tuer();
        }
        const std::string table = lireOctets(ici.table());
        if (!table.empty()) {
            EXPECT_EQ(table, parDefaut);
            ++entiere;
        } else {
            EXPECT_EQ(::GetFileAttributesW(ici.table().c_str()),
                      INVALID_FILE_ATTRIBUTES);
        }
        // The next run makes it, and clears what the killed one left.
        Partie suivante(ici.chemin());
        ASSERT_TRUE(suivante.attendre(banniere + menu));
        suivante.fermer();
        EXPECT_EQ(suivante.terminer(), 0);
        EXPECT_EQ(lireOctets(ici.table()), parDefaut);
        EXPECT_EQ(ici.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
    }
    RecordProperty("tables_entieres", entiere);
}

} // namespace
