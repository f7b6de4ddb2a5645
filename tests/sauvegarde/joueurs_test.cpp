// Players who share directories, each a user of their own (only root can
// become them, so these tests need root): links that another user left in
// a shared directory, and a score file shared by a group.
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "commun/table.h"
#include "commun/textes.h"
#include "jeu/jeu.h"
#include "jeu/main.h"
#include "jeu/scores.h"
#include "sauvegarde/appels.h"
#include "sauvegarde/sauver.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;

using systeme::capacites;

namespace {

constexpr uid_t joueur = 5001; // the player, and his own group
constexpr uid_t autre = 5002;  // another user
constexpr uid_t hote = 5003;   // who owns a shared directory
constexpr gid_t groupe = 5100; // a group of players

class Joueurs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!estRoot()) {
            GTEST_SKIP() << "needs root, to be several users";
        }
        // Every player may pass through the test's directory.
        ASSERT_EQ(::chmod(".", 0755), 0);
    }
    DossierTemporaire dossier;
};

void creerDossier(const std::string& nom, mode_t droits, uid_t proprietaire)
{
    fs::create_directory(nom);
    ASSERT_EQ(::chown(nom.c_str(), proprietaire, proprietaire), 0);
    ASSERT_EQ(::chmod(nom.c_str(), droits), 0);
}

void creerLien(const std::string& cible, const std::string& nom,
               uid_t proprietaire)
{
    fs::create_symlink(cible, nom);
    ASSERT_EQ(::lchown(nom.c_str(), proprietaire, proprietaire), 0);
}

// A link at the score file's name, leading to a file of the player's own,
// "notes/tarvel". Only the player's links and root's are followed, in any
// directory, whoever owns it and whatever the host's protected_symlinks. A
// link not followed is named to the player.
struct CasLien {
    const char* nom;
    mode_t droits; // of the directory that holds the link
    uid_t hote;    // who owns that directory
    uid_t auteur;  // who owns the link
    bool suivi;
};

void PrintTo(const CasLien& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasLien casLiens[] = {
    {"AnotherUsersLinkInAStickyDirectoryAnyoneMayWrite", 01777, 0, autre,
     false},
    {"ThePlayersOwnLinkThere", 01777, 0, joueur, true},
    {"RootsLinkThere", 01777, hote, 0, true},
    {"TheDirectoryOwnersLinkThere", 01777, hote, hote, false},
    {"TheDirectoryOwnersLinkInADirectoryOfAGroup", 02775, hote, hote, false},
    {"AnotherUsersLinkInADirectoryAnyoneMayWriteButNotSticky", 0777, 0, autre,
     false},
    {"AnotherUsersLinkInAStickyDirectoryOfAGroup", 01775, 0, autre, false},
    {"AnotherUsersLinkInADirectoryOfAGroup", 02775, 0, autre, false},
    {"RootsLinkInThePlayersOwnDirectoryOfHisGroup", 0775, joueur, 0, true},
    {"AnotherUsersLinkInADirectoryOnlyRootMayWrite", 0755, 0, autre, false},
    {"AnotherUsersLinkInTheirOwnDirectory", 0755, autre, autre, false},
    {"ThePlayersOwnLinkInAnotherUsersDirectory", 0755, autre, joueur, true},
    {"RootsLinkInAnotherUsersDirectory", 0755, autre, 0, true},
};

class Liens : public Joueurs, public ::testing::WithParamInterface<CasLien> {};

TEST_P(Liens, AreFollowedOnlyWhereNoOtherUserMayHaveMadeThem)
{
    const CasLien& cas = GetParam();
    creerDossier("partage", cas.droits, cas.hote);
    creerDossier("notes", 0755, joueur);
    creerLien("../notes/tarvel", "partage/" + fichier, cas.auteur);

    commeJoueur({joueur, joueur, {}}, [&] {
        ASSERT_EQ(::chdir("partage"), 0);
        // The start-up check creates the table where the link leads, or
        // nothing at all, and says why.
        {
            const Console console("");
            verifierScores();
            EXPECT_EQ(console.erreurs(),
                      cas.suivi ? "" : texte::lienNonSuivi(fichier));
        }
        EXPECT_EQ(existe("../notes/tarvel"), cas.suivi);
        fs::remove("../notes/tarvel");

        const std::string notes = "Ann\nB\nC\nD\nE\n1\n2\n3\n4\n5";
        ecrireFichier("../notes/tarvel", notes);
        const Table t = charger({{"a", "b", "c", "d", "e"}, {9, 9, 9, 9, 9}});
        EXPECT_EQ(t.champions[0], cas.suivi ? "Ann" : "a");
        EXPECT_EQ(t.records[4], cas.suivi ? 5 : 9);

        EXPECT_EQ(enregistrer(),
                  cas.suivi ? "" : texte::echec + texte::lienNonSuivi(fichier));
        EXPECT_EQ(lireFichier("../notes/tarvel"),
                  cas.suivi ? "Ann\nZoe\nB\nC\nD\n1\n1\n2\n3\n4" : notes);
        EXPECT_TRUE(fs::is_symlink(fichier));
        EXPECT_EQ(fichiersPresents(), std::vector<std::string>{fichier});
    });
}

INSTANTIATE_TEST_SUITE_P(Fichier, Liens, ::testing::ValuesIn(casLiens),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Joueurs, EveryLinkOfAChainIsJudged)
{
    // The first link is root's; the second, in a directory anyone may
    // write, is another user's.
    creerDossier("partage", 0755, 0);
    creerDossier("ouvert", 01777, 0);
    creerDossier("notes", 0755, joueur);
    creerLien("../ouvert/lien", "partage/" + fichier, 0);
    creerLien("../notes/tarvel", "ouvert/lien", autre);
    ecrireFichier("notes/tarvel", tableParDefaut);
    ASSERT_EQ(::chown("notes/tarvel", joueur, joueur), 0);

    commeJoueur({joueur, joueur, {}}, [] {
        ASSERT_EQ(::chdir("partage"), 0);
        EXPECT_EQ(enregistrer(),
                  texte::echec + texte::lienNonSuivi("../ouvert/lien"));
        EXPECT_EQ(lireFichier("../notes/tarvel"), tableParDefaut);
    });
    ASSERT_EQ(::lchown("ouvert/lien", joueur, joueur), 0);
    commeJoueur({joueur, joueur, {}}, [] {
        ASSERT_EQ(::chdir("partage"), 0);
        EXPECT_EQ(enregistrer(), "");
        EXPECT_EQ(lireFichier("../notes/tarvel"),
                  "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    });
}

// The test's directory made a group's, as the README recommends, and the
// player's own `profil` in a directory of his, "maison".
void dossierDeGroupeEtProfil(const std::string& profil)
{
    ASSERT_EQ(::chown(".", 0, groupe), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    creerDossier("maison", 0755, joueur);
    ecrireFichier(profil, "export PATH\n");
    ASSERT_EQ(::chown(profil.c_str(), joueur, joueur), 0);
}

TEST_F(Joueurs, AMemberCannotMakeAnotherMembersSaveOverwriteTheirOwnFile)
{
    // The group's directory as the README recommends: a member puts at the
    // score file's name a link to another member's own file.
    const std::string profil = "maison/.profile";
    ASSERT_NO_FATAL_FAILURE(dossierDeGroupeEtProfil(profil));
    ecrireFichier(fichier, tableParDefaut);
    ASSERT_EQ(::chown(fichierScores, joueur, groupe), 0);
    ASSERT_EQ(::chmod(fichierScores, 0664), 0);
    commeJoueur({autre, autre, {groupe}}, [&] {
        fs::remove(fichier);
        fs::create_symlink(profil, fichier);
    });
    commeJoueur({joueur, joueur, {groupe}}, [] {
        verifierScores();
        EXPECT_EQ(enregistrer(), texte::echec + texte::lienNonSuivi(fichier));
    });
    EXPECT_EQ(lireFichier(profil), "export PATH\n");
    EXPECT_TRUE(fs::is_symlink(fichier));
}

TEST_F(Joueurs, AHardLinkToThePlayersFileIsNeverRewrittenInPlace)
{
    // Another user's directory, where the player can make no file: only a
    // rewrite in place could save there. At the score file's name, another
    // name of one of the player's own files, as another user can make it
    // where the host lets anyone link any file (root makes it here).
    creerDossier("chez-autre", 0755, autre);
    creerDossier("maison", 0755, joueur);
    const std::string notes = "ligne 1\nligne 2\nligne 3\nsecret\n";
    ecrireFichier("maison/notes", notes);
    ASSERT_EQ(::chown("maison/notes", joueur, joueur), 0);
    ASSERT_EQ(::link("maison/notes", ("chez-autre/" + fichier).c_str()), 0);

    commeJoueur({joueur, joueur, {}}, [] {
        ASSERT_EQ(::chdir("chez-autre"), 0);
        EXPECT_EQ(enregistrer(), texte::echec + texte::liensMultiples);
    });
    EXPECT_EQ(lireFichier("maison/notes"), notes);
}

TEST_F(Joueurs, ALinkSwappedAsTheGameReadsItIsNotTheOneFollowed)
{
    // The game reads a link's owner and its target from one file: another
    // member who swaps the player's own link for hers between the two does
    // not make the player's save replace the player's .profile. Where no
    // descriptor can hold a link, the game sees that the link changed as it
    // read it, reads the one now at the name, hers, and refuses it.
    const std::string profil = "maison/.profile";
    ASSERT_NO_FATAL_FAILURE(dossierDeGroupeEtProfil(profil));
    ecrireFichier("maison/notes", tableParDefaut);
    ASSERT_EQ(::chown("maison/notes", joueur, joueur), 0);
    creerLien("maison/notes", fichier, joueur);
    creerLien(profil, "piege", autre);
    avantLaProchaineLectureDeLien([] {
        ::renameat2(AT_FDCWD, fichierScores, AT_FDCWD, "piege",
                    RENAME_EXCHANGE);
    });
    const bool unDescripteur = capacites.lienLuParSonDescripteur;
    commeJoueur({joueur, joueur, {groupe}}, [unDescripteur] {
        EXPECT_EQ(bilanDe(nouvelle),
                  unDescripteur ? Bilan::faite : Bilan::lienRefuse);
    });
    avantLaProchaineLectureDeLien({});
    EXPECT_EQ(lireFichier(profil), "export PATH\n");
    EXPECT_EQ(lireFichier("maison/notes"),
              unDescripteur ? nouvelle : tableParDefaut);
}

TEST_F(Joueurs, ALinkThatMayNotBeFollowedHalfWayStopsTheWalk)
{
    // The score file leads through another user's link in a sticky
    // directory anyone may write ("ouvert/lien", to a directory): the
    // start-up check creates nothing, neither beside the link nor where it
    // leads.
    creerDossier("ouvert", 01777, 0);
    creerDossier("notes", 0755, joueur);
    creerDossier("ici", 0755, joueur);
    creerLien("../notes", "ouvert/lien", autre);
    creerLien("../ouvert/lien/tarvel", "ici/" + fichier, joueur);
    commeJoueur({joueur, joueur, {}}, [] {
        ASSERT_EQ(::chdir("ici"), 0);
        verifierScores();
        EXPECT_EQ(enregistrer(),
                  texte::echec + texte::lienNonSuivi("../ouvert/lien"));
    });
    EXPECT_EQ(fichiersPresents("ouvert"), std::vector<std::string>{"lien"});
    EXPECT_EQ(fichiersPresents("notes"), std::vector<std::string>{});
}

// A score file that a group shares: "joueur"'s file, in that group, 0664.
// Whoever saves, it keeps its owner, its group and its mode: renamed over
// when the new file can have them, rewritten in place when it cannot, or
// where no table is given to a new file.
struct CasGroupe {
    const char* nom;
    Joueur qui;
    mode_t droits; // of the directory, the group's
    bool renomme;
};

void PrintTo(const CasGroupe& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasGroupe casGroupe[] = {
    {"AnotherMemberRewritesItInPlace", {autre, autre, {groupe}}, 0775, false},
    {"TheOwnerReplacesItKeepingTheGroup",
     {joueur, joueur, {groupe}},
     0775,
     true},
    {"TheOwnerNoLongerInTheGroupRewritesItInPlace",
     {joueur, joueur, {}},
     0777,
     false},
    {"RootReplacesItKeepingOwnerAndGroup", {0, 0, {}}, 0775, true},
};

class Groupe : public Joueurs,
               public ::testing::WithParamInterface<CasGroupe> {};

TEST_P(Groupe, KeepsTheFileSharedWhoeverSaves)
{
    const CasGroupe& cas = GetParam();
    ASSERT_EQ(::chown(".", 0, groupe), 0);
    ASSERT_EQ(::chmod(".", cas.droits), 0);
    ecrireFichier(fichier, tableParDefaut);
    ASSERT_EQ(::chown(fichierScores, joueur, groupe), 0);
    ASSERT_EQ(::chmod(fichierScores, 0664), 0);
    struct stat avant {};
    ASSERT_EQ(::stat(fichierScores, &avant), 0);

    commeJoueur(cas.qui, [] { EXPECT_EQ(enregistrer(), ""); });

    struct stat apres {};
    ASSERT_EQ(::stat(fichierScores, &apres), 0);
    EXPECT_EQ(lireFichier(fichier),
              "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    EXPECT_EQ(apres.st_uid, joueur);
    EXPECT_EQ(apres.st_gid, groupe);
    EXPECT_EQ(apres.st_mode & 07777, 0664U);
    EXPECT_EQ(apres.st_ino != avant.st_ino,
              cas.renomme && capacites.remplacementParRenommage);
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{fichier});
}

INSTANTIATE_TEST_SUITE_P(Fichier, Groupe, ::testing::ValuesIn(casGroupe),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Joueurs, RootsSaveLeavesTheFileToItsOwner)
{
    ecrireFichier(fichier, tableParDefaut);
    ASSERT_EQ(::chown(fichierScores, joueur, 0), 0);
    EXPECT_EQ(enregistrer(), "");
    struct stat apres {};
    ASSERT_EQ(::stat(fichierScores, &apres), 0);
    EXPECT_EQ(apres.st_uid, joueur);
    EXPECT_EQ(apres.st_gid, 0U);
}

// The access ACL of a 0664 file that also lets `invite` read and write it,
// as the kernel stores it; the group may be given other rights.
std::vector<char> aclPour(uid_t invite, std::uint16_t droitsDuGroupe = 6)
{
    struct Entree {
        std::uint16_t etiquette;
        std::uint16_t droits;
        std::uint32_t qui;
    };
    constexpr std::uint32_t personne = 0xFFFFFFFF;
    const std::array<Entree, 5> entrees{{
        {0x01, 6, personne},              // the owner
        {0x02, 6, invite},                // the user named
        {0x04, droitsDuGroupe, personne}, // the group
        {0x10, 6, personne},              // the mask
        {0x20, 4, personne},              // others
    }};
    const std::uint32_t version = 2;
    std::vector<char> acl(sizeof version + sizeof entrees);
    std::memcpy(acl.data(), &version, sizeof version);
    std::memcpy(acl.data() + sizeof version, entrees.data(), sizeof entrees);
    return acl;
}

std::vector<char> aclDe(const std::string& nom)
{
    std::vector<char> acl(1024);
    const ssize_t taille = ::getxattr(nom.c_str(), "system.posix_acl_access",
                                      acl.data(), acl.size());
    acl.resize(taille < 0 ? 0 : static_cast<std::size_t>(taille));
    return acl;
}

TEST_F(Joueurs, AFileSharedByAnAclStaysShared)
{
    ASSERT_EQ(::chmod(".", 0777), 0);
    ecrireFichier(fichier, tableParDefaut);
    ASSERT_EQ(::chown(fichierScores, joueur, joueur), 0);
    const std::vector<char> acl = aclPour(autre);
    if (::setxattr(fichierScores, "system.posix_acl_access", acl.data(),
                   acl.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs on this file system";
    }
    // A new file here starts with the directory's default ACL, which names
    // someone else: the old file's ACL must take its place. Where no ACL can
    // be given, the table is rewritten in place, its ACL kept.
    const std::vector<char> parDefaut = aclPour(joueur);
    ASSERT_EQ(::setxattr(".", "system.posix_acl_default", parDefaut.data(),
                         parDefaut.size(), 0),
              0);
    struct stat avant {};
    ASSERT_EQ(::stat(fichierScores, &avant), 0);
    commeJoueur({joueur, joueur, {}}, [] { EXPECT_EQ(enregistrer(), ""); });
    struct stat apres {};
    ASSERT_EQ(::stat(fichierScores, &apres), 0);
    EXPECT_EQ(apres.st_ino != avant.st_ino, capacites.remplacementParRenommage)
        << "the owner's save replaces it";
    EXPECT_EQ(aclDe(fichier), acl);
    // So the user it names may still save.
    commeJoueur({autre, autre, {}}, [] { EXPECT_EQ(enregistrer(), ""); });
}

TEST_F(Joueurs, AFileWithoutAnAclGetsNoneFromTheDirectory)
{
    // A group's directory whose default ACL names another user and lets
    // the group read only: the owner's new file would get an ACL made from
    // it. The file had none, and must have none, with its own mode, so that
    // the user named may not write it and the group still may. Where no ACL
    // can be taken off, the table is rewritten in place.
    ASSERT_EQ(::chown(".", 0, groupe), 0);
    ASSERT_EQ(::chmod(".", 02775), 0);
    const std::vector<char> parDefaut = aclPour(hote, 4);
    if (::setxattr(".", "system.posix_acl_default", parDefaut.data(),
                   parDefaut.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs on this file system";
    }
    ecrireFichier(fichier, tableParDefaut);
    ASSERT_EQ(::chown(fichierScores, joueur, groupe), 0);
    ASSERT_EQ(::chmod(fichierScores, 0660), 0);
    ASSERT_EQ(::removexattr(fichierScores, "system.posix_acl_access"), 0);
    struct stat avant {};
    ASSERT_EQ(::stat(fichierScores, &avant), 0);
    commeJoueur({joueur, joueur, {groupe}},
                [] { EXPECT_EQ(enregistrer(), ""); });
    struct stat apres {};
    ASSERT_EQ(::stat(fichierScores, &apres), 0);
    EXPECT_EQ(apres.st_ino != avant.st_ino, capacites.remplacementParRenommage)
        << "the owner's save replaces it";
    EXPECT_EQ(aclDe(fichier), std::vector<char>{});
    EXPECT_EQ(apres.st_mode & 07777, 0660U);
    // Another member still saves, and the user named does not.
    commeJoueur({autre, autre, {groupe}}, [] { EXPECT_EQ(enregistrer(), ""); });
    commeJoueur({hote, hote, {}}, [] {
        EXPECT_EQ(enregistrer(), texte::echec + texte::interdit);
    });
}

} // namespace
