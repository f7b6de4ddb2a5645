// The Windows side of the score file, called directly in a fresh folder:
// what no run of the game can be made to meet at will (a line end cut in
// two by a read, a file made at the name just before a new table takes
// it, the fixed temporary name held by another save), and the errors the
// rules tell apart.
#include "sauvegarde/systeme.h"
#include "sauvegarde/windows/commun.h"
#include "windows/processus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// These tests call the save's seam to the system directly.
using namespace systeme;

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
    Temporaire tmp;
    ASSERT_TRUE(creerExclusif(ou, ".scoresTarvel.dral.tarvel-nouveau", tmp));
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
    EXPECT_TRUE(nomLibre(emplacement()));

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
    EXPECT_TRUE(t.d.ouvert()) << "open for the reread";
    t.d.fermer();
    EXPECT_FALSE(nomLibre(emplacement()));

    ::DeleteFileW(dossier.table().c_str());
    ::CreateDirectoryW(dossier.table().c_str(), nullptr);
    errno = 0;
    EXPECT_FALSE(ouvrirTable(emplacement(), t));
    EXPECT_EQ(errno, EISDIR) << "a folder";
    EXPECT_FALSE(nomLibre(emplacement()));
}

// What a Win32 error is for the rules, and so for the player: a quota is
// a full disk, a share gone is a folder gone, and an error it has no name
// for is told as such, never as an error of the disk.
TEST(Erreurs, AreToldForWhatTheyAreAndNeverAsADiskErrorTheyAreNot)
{
    const struct {
        DWORD win32;
        int errno_;
    } cas[] = {
        {1295, ENOSPC}, // ERROR_DISK_QUOTA_EXCEEDED
        {ERROR_NETWORK_ACCESS_DENIED, EACCES},
        {ERROR_BAD_NETPATH, ENOENT},
        {ERROR_NETNAME_DELETED, ENOENT},
        {ERROR_DIRECTORY, ENOTDIR},
        {ERROR_USER_MAPPED_FILE, EBUSY},
        {ERROR_CANT_RESOLVE_FILENAME, ELOOP},
        {ERROR_CRC, EIO},
        {ERROR_INVALID_NAME, EINVAL},
        {ERROR_NOT_READY, EINVAL},
    };
    for (const auto& c : cas) {
        errno = 0;
        errnoDe(c.win32);
        EXPECT_EQ(errno, c.errno_) << "Win32 error " << c.win32;
    }
}

TEST_F(Plateforme, ALeftoverIsAFileNobodyHoldsAndGoesThroughItsOwnHandle)
{
    const std::string nom = ".scoresTarvel.dral.tarvel-nouveau";
    const std::wstring fixe = dossier / L".scoresTarvel.dral.tarvel-nouveau";
    const Emplacement ou = emplacement();
    {
        // A killed save's leftover, which nobody holds, gives way.
        ecrireOctets(fixe, "reste");
        Descripteur d;
        ASSERT_TRUE(ouvrirAbandonne(ou, nom, d));
        EXPECT_TRUE(meneA(ou, nom, d));
        EXPECT_TRUE(effacerAbandonne(ou, nom, d));
        d.fermer();
        EXPECT_TRUE(dossier.noms().empty());
    }
    {
        // One that another save holds stays, and nobody else may open it
        // meanwhile; the name is taken.
        Temporaire premier;
        ASSERT_TRUE(creerExclusif(ou, nom, premier));
        ASSERT_TRUE(ecrireTout(premier.d, "en cours"));
        EXPECT_TRUE(meneA(ou, nom, premier.d));
        const HANDLE autre = ::CreateFileW(
            fixe.c_str(), GENERIC_READ,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool refuse = autre == INVALID_HANDLE_VALUE &&
                            ::GetLastError() == ERROR_SHARING_VIOLATION;
        EXPECT_TRUE(refuse) << "the temporary file was opened by another";
        Descripteur d;
        EXPECT_FALSE(ouvrirAbandonne(ou, nom, d));
        Temporaire second;
        errno = 0;
        EXPECT_FALSE(creerExclusif(ou, nom, second));
        EXPECT_EQ(errno, EEXIST);
        abandonner(ou, premier);
        EXPECT_TRUE(dossier.noms().empty());
    }
    {
        // A folder is no leftover.
        ::CreateDirectoryW(fixe.c_str(), nullptr);
        Descripteur d;
        EXPECT_FALSE(ouvrirAbandonne(ou, nom, d));
        EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{
                                      L".scoresTarvel.dral.tarvel-nouveau"});
    }
}

// Holds one byte of `nom` exclusively, as another program might; the
// handle, or INVALID_HANDLE_VALUE.
HANDLE verrouiller(const std::wstring& nom, DWORD64 octet)
{
    const HANDLE h =
        ::CreateFileW(nom.c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED ou{};
    ou.Offset = static_cast<DWORD>(octet);
    ou.OffsetHigh = static_cast<DWORD>(octet >> 32);
    EXPECT_NE(::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ou), 0)
        << "error " << ::GetLastError();
    return h;
}

TEST_F(Plateforme, TheLockIsOneSaveAtATimeAndLeavesAnEmptyHiddenFile)
{
    ecrireOctets(dossier.table(), "table");
    const Emplacement ou = emplacement();
    const std::wstring nom = dossier / fichierVerrou;
    Verrou v1;
    ASSERT_EQ(prendreVerrou(ou, v1, std::chrono::milliseconds(0)),
              Verrouillage::pris);
    EXPECT_EQ(v1.nom, ".scoresTarvel.dral.tarvel-verrou");
    {
        // Another save meanwhile waits all the time given, and does not get
        // it.
        Verrou v2;
        const auto debut = std::chrono::steady_clock::now();
        EXPECT_EQ(prendreVerrou(ou, v2, std::chrono::milliseconds(200)),
                  Verrouillage::occupe);
        EXPECT_GE(std::chrono::steady_clock::now() - debut,
                  std::chrono::milliseconds(200));
        EXPECT_FALSE(v2.d.ouvert());
    }
    // Once its holder lets go, the next save takes it at once; the file
    // stays, empty and hidden, for the saves that may hold it open.
    v1.d.fermer();
    Verrou v3;
    EXPECT_EQ(prendreVerrou(ou, v3, std::chrono::milliseconds(0)),
              Verrouillage::pris);
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
    EXPECT_EQ(lireOctets(nom), "");
    EXPECT_NE(::GetFileAttributesW(nom.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
}

// The processor time this thread has used so far.
std::chrono::milliseconds tempsProcesseur()
{
    FILETIME debut{};
    FILETIME fin{};
    FILETIME systeme{};
    FILETIME utilisateur{};
    ::GetThreadTimes(::GetCurrentThread(), &debut, &fin, &systeme,
                     &utilisateur);
    const auto centaines = [](const FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return std::chrono::milliseconds(
        (centaines(systeme) + centaines(utilisateur)) / 10000);
}

TEST_F(Plateforme, AWaitForTheLockSleepsBetweenItsTries)
{
    const Emplacement ou = emplacement();
    const HANDLE autre = verrouiller(dossier / fichierVerrou, DWORD64{1} << 62);
    const auto processeur = tempsProcesseur();
    const auto debut = std::chrono::steady_clock::now();
    Verrou v;
    EXPECT_EQ(prendreVerrou(ou, v, std::chrono::seconds(1)),
              Verrouillage::occupe);
    EXPECT_GE(std::chrono::steady_clock::now() - debut,
              std::chrono::seconds(1));
    // A wait that tried without a pause would have used it all.
    EXPECT_LT(tempsProcesseur() - processeur, std::chrono::milliseconds(250));
    ::CloseHandle(autre);
}

TEST_F(Plateforme, TheLockIsTheByteAtTwoToTheSixtySecondOfTheLockFile)
{
    // The byte that other runs of the game, and other programs, lock.
    const Emplacement ou = emplacement();
    const std::wstring nom = dossier / fichierVerrou;
    const HANDLE autre = verrouiller(nom, DWORD64{1} << 62);
    Verrou v;
    EXPECT_EQ(prendreVerrou(ou, v, std::chrono::milliseconds(0)),
              Verrouillage::occupe);
    ::CloseHandle(autre);
    // So is the file held open without sharing, as a scanner may, for a
    // moment.
    const HANDLE scanner = tenirOuvert(nom, 0);
    EXPECT_EQ(prendreVerrou(ou, v, std::chrono::milliseconds(0)),
              Verrouillage::occupe);
    ::CloseHandle(scanner);
    // A lock on what the file holds is another program's business.
    const HANDLE contenu = verrouiller(nom, 0);
    EXPECT_EQ(prendreVerrou(ou, v, std::chrono::milliseconds(0)),
              Verrouillage::pris);
    ::CloseHandle(contenu);
}

TEST_F(Plateforme, AFileMadeReadOnlyDuringTheSaveIsNotReplaced)
{
    ecrireOctets(dossier.table(), "table");
    const Emplacement ou = emplacement();
    Verrou v;
    ASSERT_EQ(prendreVerrou(ou, v, std::chrono::milliseconds(0)),
              Verrouillage::pris);
    TableOuverte t;
    ASSERT_TRUE(ouvrirTable(ou, t));
    Temporaire tmp;
    ASSERT_TRUE(creerExclusif(ou, ".scoresTarvel.dral.tarvel-nouveau", tmp));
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
