// The Windows save with one run at a time: the table as a text file, what
// another program does to the file meanwhile, its attributes and security,
// and folders named outside ASCII. Each test runs the built game in a
// fresh folder.
#include "commun/outils.h"
#include "commun/textes.h"
#include "windows/processus.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace texte;

namespace {

// The default table as the game writes it: 58 bytes.
const std::string parDefaut = avecCrLf(tableParDefaut);

// Whether the whole transcript so far is a run to the name prompt whose
// listing showed `liste`.
bool aListe(Partie& partie, const std::string& liste)
{
    return partie.sortie().find(avecCrLf(liste)) != std::string::npos;
}

// Which file a handle has open.
std::uint64_t numero(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(h, &info);
    return (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

class Sauvegarde : public ::testing::Test {
protected:
    Dossier dossier;
};

TEST_F(Sauvegarde, TheStartUpTableIsTextWithCrLfAnd58Bytes)
{
    Partie partie(dossier.chemin());
    ASSERT_TRUE(partie.attendre(banniere + menu));
    EXPECT_EQ(lireOctets(dossier.table()), parDefaut);
    EXPECT_EQ(parDefaut.size(), 58U);
    // A plain file, neither hidden nor left with a temporary file beside it.
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(dossier.noms(), std::vector<std::wstring>{L"scoresTarvel.dral"});
    partie.fermer();
    EXPECT_EQ(partie.terminer(), 0);
}

TEST_F(Sauvegarde, ARecordIsWrittenWithCrLfAndLeavesOnlyAnEmptyLockFile)
{
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(tableAvec("Zoe", n)));
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
    const std::wstring verrou = dossier / fichierVerrou;
    EXPECT_EQ(lireOctets(verrou), "");
    EXPECT_NE(::GetFileAttributesW(verrou.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0U);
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
              avecCrLf("Zoe\nAnn\nBob\nCyd\nDan\n" + std::to_string(n) +
                       "\n30\n40\n50\n60"));
}

INSTANTIATE_TEST_SUITE_P(Windows, FinsDeLigne, ::testing::Values("\r\n", "\n"));

// What another program holds of the table while the save runs.
TEST_F(Sauvegarde, AReadOnlyFileStaysAsItWasAndTheSaveSaysSo)
{
    const std::string avant = avecCrLf(tableAvec("Ann", 50));
    ecrireOctets(dossier.table(), avant);
    ASSERT_NE(
        ::SetFileAttributesW(dossier.table().c_str(), FILE_ATTRIBUTE_READONLY),
        0);
    const DWORD attributs = ::GetFileAttributesW(dossier.table().c_str());
    ASSERT_NE(attributs & FILE_ATTRIBUTE_READONLY, 0U);
    Partie partie(dossier.chemin());
    jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), avecCrLf(echec + interdit));
    EXPECT_EQ(lireOctets(dossier.table()), avant);
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()), attributs);
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

TEST_F(Sauvegarde, AFileHeldWithoutSharingAllTheTimeStaysAsItWas)
{
    const std::string avant = avecCrLf(tableAvec("Ann", 50));
    ecrireOctets(dossier.table(), avant);
    Partie partie(dossier.chemin());
    jusquAuNom(partie);
    // An editor opens it without sharing once the listing has been read.
    const HANDLE editeur = tenirOuvert(dossier.table(), 0);
    const auto debut = std::chrono::steady_clock::now();
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    // It was waited for a while, not for ever.
    const auto attente = std::chrono::steady_clock::now() - debut;
    EXPECT_GE(attente, std::chrono::milliseconds(1500));
    EXPECT_LT(attente, std::chrono::seconds(10));
    ::CloseHandle(editeur);
    EXPECT_EQ(partie.erreurs(), avecCrLf(echec + tenuOuvert));
    EXPECT_EQ(lireOctets(dossier.table()), avant);
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

TEST_F(Sauvegarde, AFileHeldWithoutSharingForAMomentGetsTheRecord)
{
    ecrireOctets(dossier.table(), avecCrLf(tableAvec("Ann", 50)));
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    // A virus scanner holds it for a moment while the name is typed.
    const HANDLE scanner = tenirOuvert(dossier.table(), 0);
    partie.envoyer("Zoe\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(scanner);
    EXPECT_EQ(quitter(partie), 0);
    EXPECT_EQ(partie.erreurs(), "");
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(zoeEtAnn(n, 50)));
}

TEST_F(Sauvegarde, AFileHeldOpenThatCannotBeReplacedIsRewrittenInPlace)
{
    ecrireOctets(dossier.table(), avecCrLf(tableAvec("Ann", 50)));
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    // Held as the C runtime's streams open files: sharing read and write,
    // not delete, so that no rename may replace it.
    const HANDLE lecteur =
        tenirOuvert(dossier.table(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), "");
    const std::string apres = avecCrLf(zoeEtAnn(n, 50));
    EXPECT_EQ(lireOctets(dossier.table()), apres);
    // The same file, still the one the reader holds.
    const HANDLE parNom =
        tenirOuvert(dossier.table(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(numero(parNom), numero(lecteur));
    ::CloseHandle(parNom);
    ::CloseHandle(lecteur);
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

TEST_F(Sauvegarde, AHardLinkedFileIsNeverRewrittenInPlace)
{
    // As above, but the file has another name, which could be any file:
    // the save fails, and both names keep the old table.
    const std::string avant = avecCrLf(tableAvec("Ann", 50));
    ecrireOctets(dossier.table(), avant);
    const std::wstring autreNom = dossier / L"notes.txt";
    ASSERT_NE(
        ::CreateHardLinkW(autreNom.c_str(), dossier.table().c_str(), nullptr),
        0);
    Partie partie(dossier.chemin());
    jusquAuNom(partie);
    const HANDLE lecteur =
        tenirOuvert(dossier.table(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    ::CloseHandle(lecteur);
    EXPECT_EQ(partie.erreurs(), avecCrLf(echec + liensMultiples));
    EXPECT_EQ(lireOctets(dossier.table()), avant);
    EXPECT_EQ(lireOctets(autreNom), avant);
}

TEST_F(Sauvegarde, AFileHeldOpenForAMomentIsStillReplaced)
{
    ecrireOctets(dossier.table(), avecCrLf(tableAvec("Ann", 50)));
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    // Another run's load, or a scanner sharing read and write but not
    // delete, holds it for a moment while the new table would take its
    // place.
    const HANDLE lecteur =
        tenirOuvert(dossier.table(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    const std::uint64_t ancien = numero(lecteur);
    partie.envoyer("Zoe\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(lecteur);
    EXPECT_EQ(quitter(partie), 0);
    EXPECT_EQ(partie.erreurs(), "");
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(zoeEtAnn(n, 50)));
    // A new file took its place once it was let go.
    const HANDLE nouveau = tenirOuvert(dossier.table(), FILE_SHARE_READ);
    EXPECT_NE(numero(nouveau), ancien);
    ::CloseHandle(nouveau);
}

TEST_F(Sauvegarde, ATableDeletedDuringTheGameComesBackWholeWithTheRecord)
{
    ecrireOctets(dossier.table(), avecCrLf(tableAvec("Ann", 50)));
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    ASSERT_NE(::DeleteFileW(dossier.table().c_str()), 0);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), "");
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(zoeEtAnn(n, 50)));
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

TEST_F(Sauvegarde, AFolderAtTheNameIsLeftAndTheSaveSaysSo)
{
    ASSERT_NE(::CreateDirectoryW(dossier.table().c_str(), nullptr), 0);
    Partie partie(dossier.chemin());
    ASSERT_TRUE(partie.attendre(banniere + menu));
    partie.envoyer("2\n");
    ASSERT_TRUE(partie.attendre(difficulte));
    // Nothing was loaded: the names of no load, the default counts.
    EXPECT_TRUE(aListe(partie, menu +
                                   "\n\n : 127\n : 127\n : 127\n : 127\n"
                                   " : 127\n" +
                                   difficulte));
    partie.envoyer("2\n");
    ASSERT_TRUE(partie.attendre(question));
    jouerParIndices(partie, 100);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), avecCrLf(echec + dossierALaPlace));
    EXPECT_EQ(::GetFileAttributesW(dossier.table().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

// What another user may put at the lock file's name, to make saves write
// into another file of the player's: a folder, a hard link to a document or
// to the table itself. (A symbolic link is left out: Wine makes no Windows
// link, and follows the host's whatever a program asks.)
enum class Plante { dossier, lienVersUnDocument, lienVersLaTable };

class AuNomDuVerrou : public Sauvegarde,
                      public ::testing::WithParamInterface<Plante> {};

TEST_P(AuNomDuVerrou, ANameThatIsNotAPlainFileFailsTheSaveAtOnceAndStays)
{
    const std::string avant = avecCrLf(tableAvec("Ann", 50));
    ecrireOctets(dossier.table(), avant);
    const std::wstring document = dossier / L"lettre.txt";
    const std::string lettre = "Chere Ann,\r\nA bientot.\r\n";
    ecrireOctets(document, lettre);
    const std::wstring verrou = dossier / fichierVerrou;
    switch (GetParam()) {
    case Plante::dossier:
        ASSERT_NE(::CreateDirectoryW(verrou.c_str(), nullptr), 0);
        break;
    case Plante::lienVersUnDocument:
        ASSERT_NE(::CreateHardLinkW(verrou.c_str(), document.c_str(), nullptr),
                  0);
        break;
    case Plante::lienVersLaTable:
        ASSERT_NE(
            ::CreateHardLinkW(verrou.c_str(), dossier.table().c_str(), nullptr),
            0);
        break;
    }
    const DWORD attributs = ::GetFileAttributesW(verrou.c_str());
    Partie partie(dossier.chemin());
    jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    // At once: a wait of a second would have said so first.
    EXPECT_EQ(partie.erreurs(), avecCrLf(echec + verrouUsurpe));
    EXPECT_EQ(lireOctets(dossier.table()), avant);
    EXPECT_EQ(lireOctets(document), lettre);
    EXPECT_EQ(::GetFileAttributesW(verrou.c_str()), attributs);
}

// The name each case's test takes.
std::string nomDuCas(const ::testing::TestParamInfo<Plante>& cas)
{
    const char* const noms[] = {"AFolder", "AHardLinkToADocument",
                                "AHardLinkToTheTable"};
    return noms[static_cast<int>(cas.param)];
}

INSTANTIATE_TEST_SUITE_P(Windows, AuNomDuVerrou,
                         ::testing::Values(Plante::dossier,
                                           Plante::lienVersUnDocument,
                                           Plante::lienVersLaTable),
                         nomDuCas);

// A lock file that an earlier version of the game left, holding a process
// id: nobody's, another game's idle at its menu, or the saving game's own;
// the two last held open by a program that shares it for reading only, as
// such a version held its lock.
enum class Reste { personne, autrePartie, elleMeme };

class VerrouLaisse : public Sauvegarde,
                     public ::testing::WithParamInterface<Reste> {};

TEST_P(VerrouLaisse, IsTakenAtOnceAndLeftAsItWas)
{
    ecrireOctets(dossier.table(), avecCrLf(tableAvec("Ann", 50)));
    const std::wstring verrou = dossier / fichierVerrou;
    Partie partie(dossier.chemin());
    const Dossier ailleurs;
    std::unique_ptr<Partie> autre;
    std::string qui = "4242";
    if (GetParam() == Reste::autrePartie) {
        autre = std::make_unique<Partie>(ailleurs.chemin());
        ASSERT_TRUE(autre->attendre(banniere + menu));
        qui = std::to_string(autre->pid());
    } else if (GetParam() == Reste::elleMeme) {
        qui = std::to_string(partie.pid());
    }
    ecrireOctets(verrou, qui);
    ASSERT_NE(::SetFileAttributesW(verrou.c_str(), FILE_ATTRIBUTE_HIDDEN), 0);
    const DWORD attributs = ::GetFileAttributesW(verrou.c_str());
    const HANDLE teneur =
        GetParam() == Reste::personne
            ? INVALID_HANDLE_VALUE
            : ::CreateFileW(verrou.c_str(), GENERIC_WRITE | DELETE,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    const int n = jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    ::CloseHandle(teneur);
    EXPECT_EQ(partie.erreurs(), "");
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(zoeEtAnn(n, 50)));
    EXPECT_EQ(lireOctets(verrou), qui);
    EXPECT_EQ(::GetFileAttributesW(verrou.c_str()), attributs);
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
    if (autre) {
        autre->fermer();
        EXPECT_EQ(autre->terminer(), 0);
    }
}

// The name each case's test takes.
std::string nomDuReste(const ::testing::TestParamInfo<Reste>& cas)
{
    const char* const noms[] = {"HeldByNobody",
                                "HeldWithTheIdOfAnotherGameAtItsMenu",
                                "HeldWithTheSavingGamesOwnId"};
    return noms[static_cast<int>(cas.param)];
}

INSTANTIATE_TEST_SUITE_P(Windows, VerrouLaisse,
                         ::testing::Values(Reste::personne, Reste::autrePartie,
                                           Reste::elleMeme),
                         nomDuReste);

// The security descriptor of `nom` as SDDL: `quoi` of it.
std::wstring securite(const std::wstring& nom, SECURITY_INFORMATION quoi)
{
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(nom.c_str(), SE_FILE_OBJECT, quoi, nullptr,
                                nullptr, nullptr, nullptr, &sd) != 0) {
        return L"(none)";
    }
    LPWSTR texte = nullptr;
    ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        sd, SDDL_REVISION_1, quoi, &texte, nullptr);
    std::wstring sddl = texte != nullptr ? texte : L"(none)";
    ::LocalFree(texte);
    ::LocalFree(sd);
    return sddl;
}

TEST_F(Sauvegarde, TheNewTableHasTheOldOnesSecurityAndAttributes)
{
    ecrireOctets(dossier.table(), avecCrLf(tableAvec("Ann", 50)));
    // A protected DACL of its own, that lets everyone change the file, and
    // the system attribute. (Wine keeps of a DACL only what the file's Unix
    // mode bits can hold, and that is what this test can see of it there.)
    const wchar_t* const dacl = L"D:P(A;;FA;;;WD)(A;;FR;;;BU)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                  dacl, SDDL_REVISION_1, &sd, nullptr),
              0);
    const BOOL donnee = ::SetFileSecurityW(dossier.table().c_str(),
                                           DACL_SECURITY_INFORMATION, sd);
    ASSERT_NE(donnee, 0);
    ::LocalFree(sd);
    ASSERT_NE(
        ::SetFileAttributesW(dossier.table().c_str(), FILE_ATTRIBUTE_SYSTEM),
        0);
    const SECURITY_INFORMATION tout = OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
    const std::wstring avant = securite(dossier.table(), tout);
    const HANDLE h = tenirOuvert(dossier.table(), FILE_SHARE_READ);
    const std::uint64_t ancien = numero(h);
    ::CloseHandle(h);

    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), "");
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(zoeEtAnn(n, 50)));
    // A new file, not the old one rewritten, with all the old one had.
    const HANDLE nouveau = tenirOuvert(dossier.table(), FILE_SHARE_READ);
    EXPECT_NE(numero(nouveau), ancien);
    ::CloseHandle(nouveau);
    EXPECT_EQ(securite(dossier.table(), tout), avant);
    EXPECT_EQ(
        ::GetFileAttributesW(dossier.table().c_str()),
        static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
}

// Runs `ligne`, a command of the host's, in `dossier`: Wine starts Linux
// programs too.
bool commandeHote(std::wstring ligne, const Dossier& dossier)
{
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, ligne.data(), nullptr, nullptr, FALSE, 0,
                         nullptr, dossier.chemin().c_str(), &si, &pi) == 0) {
        return false;
    }
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return true;
}

// How a symbolic link was made.
enum class Lien { aucun, windows, hote };

// Makes `lien` in `dossier` a symbolic link to `cible`, a relative path
// with backslashes: with CreateSymbolicLinkW where Windows lets the player
// make links; else, under Wine, whose CreateSymbolicLinkW makes nothing,
// with the host's ln.
Lien faireLien(const Dossier& dossier, const std::wstring& lien,
               std::wstring cible)
{
    const std::wstring nom = dossier / lien;
    ::CreateSymbolicLinkW(nom.c_str(), cible.c_str(), 0);
    if (::GetFileAttributesW(nom.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return Lien::windows;
    }
    std::replace(cible.begin(), cible.end(), L'\\', L'/');
    if (!commandeHote(L"Z:\\bin\\ln -s " + cible + L" " + lien, dossier)) {
        return Lien::aucun;
    }
    // Wine may tell that a Linux program ended before it has.
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::GetFileAttributesW(nom.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() > limite) {
            return Lien::aucun;
        }
        std::this_thread::yield();
    }
    return Lien::hote;
}

TEST_F(Sauvegarde, ThroughALinkSavesWhereTheLinkEndsAndKeepsTheLink)
{
    ASSERT_NE(::CreateDirectoryW((dossier / L"partage").c_str(), nullptr), 0);
    const std::wstring vraie = dossier / L"partage\\scores";
    ecrireOctets(vraie, avecCrLf(tableAvec("Ann", 50)));
    const Lien lien =
        faireLien(dossier, L"scoresTarvel.dral", L"partage\\scores");
    if (lien == Lien::aucun) {
        GTEST_SKIP() << "no way to make a symbolic link here";
    }
    Partie partie(dossier.chemin());
    const int n = jusquAuNom(partie);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), "");
    const std::string apres = avecCrLf(zoeEtAnn(n, 50));
    // The file where the link ends has the new table, and the link still
    // leads there.
    EXPECT_EQ(lireOctets(vraie), apres);
    EXPECT_EQ(lireOctets(dossier.table()), apres);
    EXPECT_EQ(dossier.noms(),
              (std::vector<std::wstring>{L"partage", L"scoresTarvel.dral"}));
    EXPECT_EQ(Dossier::noms(dossier / L"partage"),
              (std::vector<std::wstring>{L".scores.tarvel-verrou", L"scores"}));
    // Wine's DeleteFileW would remove the file the link leads to.
    if (lien == Lien::hote) {
        commandeHote(L"Z:\\bin\\rm scoresTarvel.dral", dossier);
        const auto limite =
            std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dossier.noms().size() > 1 &&
               std::chrono::steady_clock::now() < limite) {
            std::this_thread::yield();
        }
    }
}

// Folders named outside ASCII, where the game is started.
class Dossiers : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(Dossiers, NamedOutsideAsciiHoldTheTable)
{
    const Dossier dossier(GetParam());
    Partie partie(dossier.chemin());
    ASSERT_TRUE(partie.attendre(banniere + menu));
    EXPECT_EQ(lireOctets(dossier.table()), parDefaut);
    partie.envoyer("x\n");
    ASSERT_TRUE(partie.attendre(difficulte));
    partie.envoyer("2\n");
    ASSERT_TRUE(partie.attendre(question));
    const int n = jouerParIndices(partie, 100);
    EXPECT_EQ(nommerEtQuitter(partie, "Zoe"), 0);
    EXPECT_EQ(partie.erreurs(), "");
    EXPECT_EQ(lireOctets(dossier.table()), avecCrLf(tableAvec("Zoe", n)));
    EXPECT_EQ(dossier.noms(), tableEtVerrou);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Dossiers,
    ::testing::Values(L"Users\\Zo\u00e9\\Jeux",
                      L"\u30b2\u30fc\u30e0\\\u8a18\u9332"));

} // namespace
