// The Windows save with one run at a time: the table as a text file, what
// another program does to the file meanwhile, its attributes and security,
// and folders named outside ASCII. Each test runs the built game in a
// fresh folder.
#include "processus.h"
#include "textes.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <string>
#include <vector>

using namespace texte;

namespace {

// The default table as the game writes it: 58 bytes.
const std::string tableParDefaut =
    crlf("XXXXX\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n127\n127\n127\n127\n127");

// A table with one record, `nom` in `n` tries, at the top.
std::string tableAvec(const std::string& nom, int n)
{
    return nom + "\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" + std::to_string(n) +
           "\n127\n127\n127\n127";
}

// Whether the whole transcript so far is a run to the name prompt whose
// listing showed `liste`.
bool aListe(Partie& partie, const std::string& liste)
{
    return partie.sortie().find(crlf(liste)) != std::string::npos;
}

class Sauvegarde : public ::testing::Test {
protected:
    Dossier dossier;
};

TEST_F(Sauvegarde, TheStartUpTableIsTextWithCrLfAnd58Bytes)
{
    Partie partie(dossier.chemin());
    ASSERT_TRUE(partie.attendre(banniere + menu));
    EXPECT_EQ(lireOctets(dossier.table()), tableParDefaut);
    EXPECT_EQ(tableParDefaut.size(), 58U);
    // A plain file, neither hidden nor left with a temporary file beside it.
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
    partie.fermer();
    EXPECT_EQ(partie.terminer(), 0);
}

TEST_F(Sauvegarde, ARecordIsWrittenWithCrLfAndLeavesNothingBeside)
{
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(lireOctets(dossier.table()), crlf(tableAvec("Zoe", n)));
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
    EXPECT_EQ(partie.erreurs(), "");
}

// The same table with each kind of line end loads the same, and the next
// save writes it with CR LF.
class FinsDeLigne : public Sauvegarde,
                    public ::testing::WithParamInterface<const char*> {};

TEST_P(FinsDeLigne, LoadTheSameAndAreWrittenBackWithCrLf)
{
    const std::string table = "Ann\nBob\nCyd\nDan\nEve\n30\n40\n50\n60\n70";
    std::string fichier;
    for (const char c : table) {
        fichier += c == '\n' ? std::string(GetParam()) : std::string(1, c);
    }
    ecrireOctets(dossier.table(), fichier);
    Partie partie(dossier.chemin());
    ASSERT_TRUE(partie.attendre(banniere + menu));
    partie.envoyer("2\n");
    ASSERT_TRUE(partie.attendre(difficulte));
    EXPECT_TRUE(aListe(partie, "\n\nAnn : 30\nBob : 40\nCyd : 50\n"
                               "Dan : 60\nEve : 70\n"));
    partie.envoyer("2\n");
    ASSERT_TRUE(partie.attendre(question));
    const int n = jouerParIndices(partie, 100);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(lireOctets(dossier.table()),
              crlf("Zoe\nAnn\nBob\nCyd\nDan\n" + std::to_string(n) +
                   "\n30\n40\n50\n60"));
}

INSTANTIATE_TEST_SUITE_P(Windows, FinsDeLigne, ::testing::Values("\r\n", "\n"));

} // namespace
