// Every way a save can fail, and what the player is told of it: the line
// that says the save failed, then why and, where there is something to do,
// what. Each case is met as the player meets it (another user's file, a
// directory that refuses new files, a limit), or through the stand-ins of
// systeme.h where the kernel cannot be made to fail at will (a full disk,
// an I/O error); and each time the directory is left exactly as it was, as
// the words say.
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "commun/textes.h"
#include "sauvegarde/appels.h"
#include "sauvegarde/sauver.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uid_t personne = 65534; // the player: nobody, as enUtilisateur

// Every entry below `racine`: its kind, owner, mode and, for a file, its
// bytes.
std::map<std::string, std::string> etat(const std::string& racine)
{
    std::map<std::string, std::string> entrees;
    for (const auto& entree : fs::recursive_directory_iterator(racine)) {
        struct stat info {};
        EXPECT_EQ(::lstat(entree.path().c_str(), &info), 0);
        std::string decrit = std::to_string(info.st_mode) + " " +
                             std::to_string(info.st_uid) + " " +
                             std::to_string(info.st_nlink);
        if (S_ISREG(info.st_mode)) {
            decrit += " " + lireFichier(entree.path().string());
        }
        entrees[entree.path().lexically_relative(racine).string()] = decrit;
    }
    return entrees;
}

void donner(const std::string& nom)
{
    ASSERT_EQ(::chown(nom.c_str(), personne, personne), 0) << nom;
}

// A table of the player's.
void tableDuJoueur()
{
    ecrireFichier(fichier, tableParDefaut);
    donner(fichier);
}

void limiter(int ressource, rlim_t valeur)
{
    rlimit limite{};
    ASSERT_EQ(::getrlimit(ressource, &limite), 0);
    limite.rlim_cur = valeur;
    ASSERT_EQ(::setrlimit(ressource, &limite), 0);
}

// A socket at the score file's name, the player's, that no program
// listens on any more.
void uneSocket()
{
    sockaddr_un adresse{};
    adresse.sun_family = AF_UNIX;
    fichier.copy(adresse.sun_path, sizeof adresse.sun_path - 1);
    const Ouvert s(::socket(AF_UNIX, SOCK_STREAM, 0));
    EXPECT_EQ(::bind(s.fd(), reinterpret_cast<const sockaddr*>(&adresse),
                     sizeof adresse),
              0);
    donner(fichier);
}

struct CasEchec {
    const char* nom;
    // As root, in the test's directory, before the player plays.
    std::function<void()> preparer;
    // As the player, just before the save.
    std::function<void()> jouer;
    const std::string& pourquoi;
};

void PrintTo(const CasEchec& cas, std::ostream* os)
{
    *os << cas.nom;
}

const auto rien = [] {};

// A failure the game met before the save, whose errno no later call has
// replaced: a save must not tell it for its own.
const auto apresUnEchec = [] { errno = ENOENT; };

const CasEchec casEchecs[] = {
    {"TheDirectoryWasRemovedDuringTheGame",
     [] {
         fs::create_directory("parti");
         ASSERT_EQ(::chdir("parti"), 0);
         fs::remove("../parti");
     },
     rien, texte::dossierAbsent},
    {"TheDirectoryWasRemovedOnTheFileServer", rien,
     [] { creationEchoueAvec(ESTALE); }, texte::dossierAbsent},
    {"ALinkThatLeadsToItself", [] { fs::create_symlink(fichier, fichier); },
     apresUnEchec, texte::tropDeLiens},
    {"ALinkToTheRootDirectory", [] { fs::create_symlink("/", fichier); },
     apresUnEchec, texte::dossierALaPlace},
    {"AnotherUsersTableThePlayerMayOnlyRead",
     [] {
         ecrireFichier(fichier, tableParDefaut);
         fs::permissions(fichier, fs::perms(0644));
     },
     rien, texte::interdit},
    {"AnotherUsersTableThePlayerMayOnlyWrite",
     [] {
         ecrireFichier(fichier, tableParDefaut);
         fs::permissions(fichier, fs::perms(0622));
     },
     rien, texte::interdit},
    {"ADirectoryThatRefusesANewTable", rien,
     [] { fs::permissions(".", fs::perms(0555)); }, texte::dossierInterdit},
    {"AHardLinkedTableThatOnlyARewriteInPlaceCouldSave",
     [] {
         tableDuJoueur();
         fs::create_hard_link(fichier, "notes");
     },
     [] { fs::permissions(".", fs::perms(0555)); }, texte::liensMultiples},
    {"NoLocksWhereOnlyARewriteInPlaceCouldSave", tableDuJoueur,
     [] {
         flockEchoueAvec(ENOLCK);
         fs::permissions(".", fs::perms(0555));
     },
     texte::sansVerrou},
    {"AFullDisk", tableDuJoueur, [] { ecritureEchoueAvec(ENOSPC); },
     texte::disquePlein},
    {"AFileSizeLimitOfNothing", tableDuJoueur, [] { limiter(RLIMIT_FSIZE, 0); },
     texte::tailleLimitee},
    // Where no table is given to a new file, none is synced: the save tells
    // that it could only have rewritten the table in place.
    {"AnIOErrorAtTheSyncWhereNoRewriteInPlaceMayBeMade", tableDuJoueur,
     [] {
         flockEchoueAvec(ENOLCK);
         fsyncEchoue([](const Synchro&) { return true; });
     },
     systeme::capacites.remplacementParRenommage ? texte::erreurDisque
                                                 : texte::sansVerrou},
    {"AReadOnlyFileSystem", rien, [] { creationEchoueAvec(EROFS); },
     texte::lectureSeule},
    {"NoDescriptorLeft", tableDuJoueur,
     [] { limiter(RLIMIT_NOFILE, descripteursOuverts()); },
     texte::tropDeFichiers},
    {"AFifoWithNoReader",
     [] {
         ASSERT_EQ(::mkfifo(fichierScores, 0600), 0);
         donner(fichier);
     },
     rien, texte::tubeSansLecteur},
    {"AnotherUsersFifo", [] { ASSERT_EQ(::mkfifo(fichierScores, 0644), 0); },
     rien, texte::interdit},
    {"ASocketAtTheName", uneSocket, rien, texte::tubeSansLecteur},
    {"ADirectoryAtTheName", [] { fs::create_directory(fichier); }, rien,
     texte::dossierALaPlace},
    {"AFailureTheGameHasNoNameFor", rien,
     [] { creationEchoueAvec(ENAMETOOLONG); }, texte::inconnue},
};

class Echecs : public ::testing::TestWithParam<CasEchec> {
protected:
    DossierTemporaire dossier;
};

TEST_P(Echecs, EachFailedSaveSaysWhyAndLeavesEverythingAsItWas)
{
    if (!estRoot()) {
        GTEST_SKIP() << "the player is another user: run as root";
    }
    const CasEchec& cas = GetParam();
    cas.preparer();
    ASSERT_FALSE(HasFailure());
    const auto avant = etat(dossier.chemin());
    enUtilisateur([&] {
        cas.jouer();
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(enregistrer(), texte::echec + cas.pourquoi);
    });
    // enUtilisateur hands the directory itself over to the player.
    EXPECT_EQ(etat(dossier.chemin()), avant);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Echecs, ::testing::ValuesIn(casEchecs),
                         [](const auto& info) { return info.param.nom; });

} // namespace
