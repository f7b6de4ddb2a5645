// Runs of the Windows game that share a score file, and a run killed
// during its save, with the built game as child processes synchronised on
// what they print.
#include "processus.h"
#include "textes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace texte;

namespace {

const std::wstring verrou = L".scoresTarvel.dral.tarvel-verrou";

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
        EXPECT_EQ(partie->erreurs(), "");
    }
    std::string attendu;
    for (int i = 0; i < 5; ++i) {
        attendu += "Joueur" + std::to_string(i) + "\n";
    }
    for (int i = 0; i < 5; ++i) {
        attendu += std::to_string(essais[i]) + (i < 4 ? "\n" : "");
    }
    EXPECT_EQ(lireOctets(dossier.table()), crlf(attendu));
    EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
}

} // namespace
