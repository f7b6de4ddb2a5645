// The Windows side of the score file, called directly in a fresh folder:
// what no run of the game can be made to meet at will (a line end cut in
// two by a read, a file made at the name just before a new table takes
// it, the fixed temporary name held by another save), and the errors the
// rules tell apart.
#include "plateforme.h"
#include "processus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace {

class Plateforme : public ::testing::Test {
protected:
    Plateforme()
    {
        wchar_t ici[MAX_PATH + 1];
        ::GetCurrentDirectoryW(MAX_PATH + 1, ici);
        ancien_ = ici;
        ::SetCurrentDirectoryW(dossier.chemin().c_str());
    }
    ~Plateforme() override { ::SetCurrentDirectoryW(ancien_.c_str()); }

    // Where the score file's name leads, from the fresh folder.
    static Emplacement emplacement()
    {
        Emplacement ou;
        EXPECT_TRUE(trouver("scoresTarvel.dral", ou));
        return ou;
    }

    Dossier dossier;

private:
    std::wstring ancien_;
};

TEST_F(Plateforme, CrLfReadsAsLfHoweverTheReadsCutTheFile)
{
    // Line ends of every kind, one cut by every size of read.
    ecrireOctets(dossier.table(), "A\r\nB\r\r\nC\rD\r\n\r\nE\r");
    for (std::size_t taille = 1; taille <= 8; ++taille) {
        const Emplacement ou = emplacement();
        const Descripteur d = ouvrirEnLecture(ou);
        ASSERT_TRUE(d.ouvert());
        std::string lu;
        std::vector<char> tampon(taille);
        for (;;) {
            const std::ptrdiff_t n = lire(d, tampon.data(), taille);
            ASSERT_GE(n, 0);
            if (n == 0) {
                break;
            }
            lu.append(tampon.data(), static_cast<std::size_t>(n));
        }
        EXPECT_EQ(lu, "A\nB\r\nC\rD\n\nE\r") << "reads of " << taille;
    }
    EXPECT_EQ(versDisque("A\nB\r\n"), "A\r\nB\r\r\n");
}

TEST_F(Plateforme, ANewTableNeverTakesTheNameOfAFileMadeMeanwhile)
{
    const Emplacement ou = emplacement();
    Verrou aucun;
    Temporaire tmp;
    ASSERT_TRUE(creerTemporaire(ou, aucun, tmp));
    ASSERT_TRUE(ecrireTout(tmp.d, "nouvelle"));
    ASSERT_TRUE(attributsParDefaut(tmp));
    ASSERT_TRUE(synchroniser(tmp.d));
    ecrireOctets(dossier.table(), "faite entre-temps");
    errno = 0;
    EXPECT_EQ(publier(ou, tmp, nullptr, false), Publication::pasFaite);
    EXPECT_EQ(errno, EEXIST);
    abandonner(ou, tmp);
    EXPECT_EQ(lireOctets(dossier.table()), "faite entre-temps");
    EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
}

// What opening the table for a save tells, by errno.
TEST_F(Plateforme, OpeningTheTableTellsWhyItCannot)
{
    TableOuverte t;
    errno = 0;
    EXPECT_FALSE(ouvrirTable(emplacement(), t));
    EXPECT_EQ(errno, ENOENT) << "no file";
    EXPECT_TRUE(absent(emplacement()));

    ecrireOctets(dossier.table(), "table");
    ::SetFileAttributesW(dossier.table().c_str(), FILE_ATTRIBUTE_READONLY);
    errno = 0;
    EXPECT_FALSE(ouvrirTable(emplacement(), t));
    EXPECT_EQ(errno, EACCES) << "read-only";
    ::SetFileAttributesW(dossier.table().c_str(), FILE_ATTRIBUTE_NORMAL);

    const HANDLE editeur = tenirOuvert(dossier.table(), 0);
    errno = 0;
    EXPECT_FALSE(ouvrirTable(emplacement(), t));
    EXPECT_EQ(errno, EBUSY) << "held without sharing";
    ::CloseHandle(editeur);
    EXPECT_TRUE(ouvrirTable(emplacement(), t));
    EXPECT_FALSE(t.d.ouvert()) << "open before the lock";
    EXPECT_FALSE(absent(emplacement()));

    ::DeleteFileW(dossier.table().c_str());
    ::CreateDirectoryW(dossier.table().c_str(), nullptr);
    errno = 0;
    EXPECT_FALSE(ouvrirTable(emplacement(), t));
    EXPECT_EQ(errno, EACCES) << "a folder";
    EXPECT_FALSE(absent(emplacement()));
}

TEST_F(Plateforme, TheFixedTemporaryNameIsClearedOfALeftoverOnly)
{
    const std::wstring fixe = dossier / L".scoresTarvel.dral.tarvel-nouveau";
    const Emplacement ou = emplacement();
    Verrou aucun;
    {
        // A killed save's leftover, which nobody holds, gives way.
        ecrireOctets(fixe, "reste");
        Temporaire tmp;
        ASSERT_TRUE(creerTemporaire(ou, aucun, tmp));
        EXPECT_EQ(tmp.nom, ".scoresTarvel.dral.tarvel-nouveau");
        abandonner(ou, tmp);
        EXPECT_TRUE(dossier.noms().empty());
    }
    {
        // One that another save has open stays, and nobody else may open
        // it meanwhile: another save takes another name.
        Temporaire premier;
        ASSERT_TRUE(creerTemporaire(ou, aucun, premier));
        ASSERT_TRUE(ecrireTout(premier.d, "en cours"));
        const HANDLE autre = ::CreateFileW(
            fixe.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool refuse = autre == INVALID_HANDLE_VALUE &&
                            ::GetLastError() == ERROR_SHARING_VIOLATION;
        EXPECT_TRUE(refuse) << "the temporary file was opened by another";
        Temporaire second;
        ASSERT_TRUE(creerTemporaire(ou, aucun, second));
        EXPECT_EQ(second.nom.substr(0, 34),
                  ".scoresTarvel.dral.tarvel-nouveau.");
        EXPECT_EQ(second.nom.size(), 40U);
        abandonner(ou, second);
        EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{
                                      L".scoresTarvel.dral.tarvel-nouveau"});
        abandonner(ou, premier);
        EXPECT_TRUE(dossier.noms().empty());
    }
}

TEST_F(Plateforme, TheLockIsOneSavesAtATimeAndGoesWithItsHolder)
{
    ecrireOctets(dossier.table(), "table");
    const Emplacement ou = emplacement();
    TableOuverte premiere;
    ASSERT_TRUE(ouvrirTable(ou, premiere));
    Verrou v1;
    ASSERT_EQ(attendreVerrou(ou, premiere, v1, std::chrono::milliseconds(0)),
              Verrouillage::pris);
    EXPECT_TRUE(premiere.d.ouvert());
    {
        // Another save meanwhile waits, and does not get it.
        TableOuverte seconde;
        ASSERT_TRUE(ouvrirTable(ou, seconde));
        Verrou v2;
        const auto debut = std::chrono::steady_clock::now();
        EXPECT_EQ(
            attendreVerrou(ou, seconde, v2, std::chrono::milliseconds(200)),
            Verrouillage::occupe);
        EXPECT_GE(std::chrono::steady_clock::now() - debut,
                  std::chrono::milliseconds(200));
        EXPECT_FALSE(v2.d.ouvert());
        // Whatever the answer, the table is open for the reread.
        EXPECT_TRUE(seconde.d.ouvert());
    }
    // Once its holder lets go, nothing of the lock is left, and the next
    // save takes it at once.
    v1.d.fermer();
    premiere.d.fermer();
    EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
    TableOuverte troisieme;
    ASSERT_TRUE(ouvrirTable(ou, troisieme));
    Verrou v3;
    EXPECT_EQ(attendreVerrou(ou, troisieme, v3, std::chrono::milliseconds(0)),
              Verrouillage::pris);
}

TEST_F(Plateforme, AFileMadeReadOnlyDuringTheSaveIsNotReplaced)
{
    ecrireOctets(dossier.table(), "table");
    const Emplacement ou = emplacement();
    TableOuverte t;
    ASSERT_TRUE(ouvrirTable(ou, t));
    Verrou v;
    ASSERT_EQ(attendreVerrou(ou, t, v, std::chrono::milliseconds(0)),
              Verrouillage::pris);
    Temporaire tmp;
    ASSERT_TRUE(creerTemporaire(ou, v, tmp));
    ASSERT_TRUE(ecrireTout(tmp.d, "nouvelle"));
    ASSERT_EQ(garderAttributs(t, tmp), Attributs::gardes);
    ASSERT_TRUE(synchroniser(tmp.d));
    ::SetFileAttributesW(dossier.table().c_str(), FILE_ATTRIBUTE_READONLY);
    errno = 0;
    EXPECT_EQ(publier(ou, tmp, &t, true), Publication::pasFaite);
    EXPECT_EQ(errno, EACCES);
    abandonner(ou, tmp);
    EXPECT_EQ(lireOctets(dossier.table()), "table");
}

} // namespace
