// The save at its limits, in-process, each test in a fresh working
// directory: what a load takes of a file, a rewrite in place cut short, a
// file that changes between a save's reread and its write, a queue of slow
// saves, no descriptor left, a mount point, a long name, and the faults
// that no other test makes.
#include "fichier.h"
#include "jeu.h"
#include "main.h"
#include "outils.h"
#include "outils_posix.h"
#include "sauver.h"
#include "scores.h"
#include "systeme.h"
#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What is left to read in `flux`; nothing when there is no stream.
std::string toutLire(std::istream* flux)
{
    return flux == nullptr
               ? std::string()
               : std::string(std::istreambuf_iterator<char>(*flux), {});
}

ino_t inode(const std::string& nom)
{
    struct stat info {};
    EXPECT_EQ(::stat(nom.c_str(), &info), 0) << nom;
    return info.st_ino;
}

// The table that `texte` holds, as a load reads it over `avant`.
Table lue(const std::string& texte, Table avant)
{
    std::istringstream flux(texte);
    auto& c = avant.champions;
    auto& r = avant.records;
    lireScores(flux, c[0], c[1], c[2], c[3], c[4], r[0], r[1], r[2], r[3],
               r[4]);
    return avant;
}

bool operator==(const Table& a, const Table& b)
{
    return a.champions == b.champions && a.records == b.records;
}

// A read-only directory holding the score file: a save as an ordinary user
// can only rewrite it in place.
void dossierEnLectureSeule(const std::string& avant)
{
    ecrireFichier(fichier, avant);
    fs::permissions(".", fs::perms(0555));
}

class Limites : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

// A load takes 64 KiB at most of any file, so that neither memory nor
// reading grows with what the file holds; a save rereads no more, and
// writes back no more than that and its own entry.
struct CasPlafond {
    const char* nom;
    void (*preparer)();
    Table attendue; // loaded over the table below
};

void PrintTo(const CasPlafond& cas, std::ostream* os)
{
    *os << cas.nom;
}

const Table avantLeChargement{{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}};

void uneLigneDe256MiB()
{
    // A sparse file: no disk used, one line of zero bytes.
    ecrireFichier(fichier, "");
    fs::resize_file(fichier, 256ULL << 20);
}
void cinqNomsPuisDesLignesVides()
{
    ecrireFichier(fichier, "A\nB\nC\nD\nE\n" + std::string(8 << 20, '\n'));
}

const CasPlafond casPlafond[] = {
    {"OneLineOf256MiB",
     uneLigneDe256MiB,
     {{std::string(65536, '\0'), "b", "c", "d", "e"}, {1, 2, 3, 4, 5}}},
    {"FiveNamesThenMegabytesOfBlankLines",
     cinqNomsPuisDesLignesVides,
     {{"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 5}}},
};

class Plafond : public Limites,
                public ::testing::WithParamInterface<CasPlafond> {};

TEST_P(Plafond, ALoadAndASaveReadAt64KiBOfAnyFile)
{
    const CasPlafond& cas = GetParam();
    cas.preparer();
    // The read of /proc/self/io itself counts too.
    constexpr unsigned long long auPlus = 65536 + 4096;
    const unsigned long long avantLaLecture = octetsLus();
    const Table t = charger(avantLeChargement);
    const unsigned long long chargement = octetsLus() - avantLaLecture;
    EXPECT_TRUE(t == cas.attendue);
    EXPECT_LE(chargement, auPlus);

    const auto& [c1, c2, c3, c4, c5] = t.champions;
    const auto& [r1, r2, r3, r4, r5] = t.records;
    const unsigned long long avantLaSauvegarde = octetsLus();
    {
        const Console console("Zoe\n");
        newscore(c1, c2, c3, c4, c5, r1, r2, r3, r4, r5, 0);
        EXPECT_EQ(console.erreurs(), "");
    }
    EXPECT_LE(octetsLus() - avantLaSauvegarde, auPlus);
    struct stat info {};
    ASSERT_EQ(::stat(fichierScores, &info), 0);
    EXPECT_LE(info.st_size, 65536 + 64);
    EXPECT_LE(info.st_blocks * 512, 1 << 20) << "a sparse file made real";
    // The table as reread, with the new entry first.
    const std::string apres = lireFichier(fichier);
    EXPECT_TRUE(apres.compare(0, 4 + c1.size(), "Zoe\n" + c1) == 0);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Plafond, ::testing::ValuesIn(casPlafond),
                         [](const auto& info) { return info.param.nom; });

// A rewrite in place killed at any moment leaves a file that loads as the
// old table or as the new one. Just before it cuts the file, the new table
// is followed by line ends over what is left of the old one, as far as a
// load reads, and that is on disk.
struct CasSurPlace {
    const char* nom;
    std::string avant;
    std::string apres;
};

void PrintTo(const CasSurPlace& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasSurPlace casSurPlace[] = {
    // Unpadded, the old count's last digits would follow the new one: 967.
    {"ShorterOverLonger", "A\nB\nC\nD\nE\n1\n2\n3\n4\n567",
     "A\nB\nC\nD\nE\n1\n2\n3\n4\n9"},
    {"LongerOverShorter", "A\nB\nC\nD\nE\n1\n2\n3\n4\n5",
     "Dominique\nB\nC\nD\nE\n1\n2\n3\n4\n5"},
    {"OverMoreThanALoadReads",
     "A\nB\nC\nD\nE\n1\n2\n3\n4\n5" + std::string(70000, '7'),
     "Zoe\nB\nC\nD\nE\n1\n2\n3\n4\n9"},
};

class SurPlace : public Limites,
                 public ::testing::WithParamInterface<CasSurPlace> {};

TEST_P(SurPlace, ARewriteCutShortLoadsAsTheOldTableOrTheNew)
{
    const CasSurPlace& cas = GetParam();
    enUtilisateur([&] {
        dossierEnLectureSeule(cas.avant);
        const ino_t enPlace = inode(fichier);
        // The table and its line ends go as far as the old file, or as far
        // as a load reads, and no further.
        const std::size_t ecrits = std::max(
            cas.apres.size(), std::min<std::size_t>(cas.avant.size(), 65536));
        const auto tailleAvantLaCoupe =
            static_cast<off_t>(std::max(ecrits, cas.avant.size()));
        bool vu = false;
        Table avantLaCoupe;
        std::vector<Synchro> synchros;
        synchrosFaites();
        avantLaProchaineTroncature([&] {
            vu = true;
            avantLaCoupe = charger(avantLeChargement);
            synchros = synchrosFaites();
        });
        const bool ok = sauver(cas.apres);
        avantLaProchaineTroncature({});
        fs::permissions(".", fs::perms(0755));
        EXPECT_TRUE(ok);
        ASSERT_TRUE(vu) << "the file was never cut";
        EXPECT_TRUE(avantLaCoupe == lue(cas.apres, avantLeChargement));
        EXPECT_TRUE(std::any_of(synchros.begin(), synchros.end(),
                                [&](const Synchro& s) {
                                    return s.inode == enPlace &&
                                           s.taille == tailleAvantLaCoupe;
                                }))
            << "not synced whole before it was cut";
        EXPECT_EQ(lireFichier(fichier), cas.apres);
    });
}

INSTANTIATE_TEST_SUITE_P(Fichier, SurPlace, ::testing::ValuesIn(casSurPlace),
                         [](const auto& info) { return info.param.nom; });

// Another run saves between this save's reread and its write, on a file
// system without locks: the save sees it, rereads, and enters its own line
// into the table as the other left it.
struct CasChangement {
    const char* nom;
    bool autreRenomme; // the other run puts a new file at the name
    bool enPlace;      // this save rewrites in place
};

void PrintTo(const CasChangement& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasChangement casChangement[] = {
    {"ANewFileWhileItWritesItsOwn", true, false},
    {"ARewriteInPlaceWhileItWritesItsOwn", false, false},
    {"ARewriteInPlaceWhileItRewritesInPlace", false, true},
};

class Changement : public Limites,
                   public ::testing::WithParamInterface<CasChangement> {};

TEST_P(Changement, WithoutTheLockTheSaveRereadsWhatChangedAndKeepsIt)
{
    const CasChangement& cas = GetParam();
    const auto corps = [&] {
        if (cas.enPlace) {
            dossierEnLectureSeule("debut\n");
        } else {
            ecrireFichier(fichier, "debut\n");
        }
        flockEchoueAvec(ENOLCK);
        int appels = 0;
        const bool ok = remplacerFichier(fichierScores, [&](std::istream* a) {
            const std::string actuel = toutLire(a);
            if (appels++ == 0) {
                if (cas.autreRenomme) {
                    ecrireFichier("autre", actuel + "autre\n");
                    fs::rename("autre", fichier);
                } else {
                    ecrireFichier(fichier, actuel + "autre\n");
                }
            }
            return std::optional<std::string>(actuel + "moi\n");
        });
        flockEchoueAvec(0);
        fs::permissions(".", fs::perms(0755));
        EXPECT_TRUE(ok);
        EXPECT_EQ(lireFichier(fichier), "debut\nautre\nmoi\n");
        EXPECT_EQ(fichiersPresents(), seul);
    };
    if (cas.enPlace) {
        enUtilisateur(corps);
    } else {
        corps();
    }
}

INSTANTIATE_TEST_SUITE_P(Fichier, Changement,
                         ::testing::ValuesIn(casChangement),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Limites, ATableMadeWhileTheSaveCreatesItsOwnGetsItsLineToo)
{
    // No file yet; another run creates one while this save makes its own.
    // The save never puts its table over that one: it enters its line into
    // the other run's table.
    std::vector<std::string> vus;
    const bool ok = remplacerFichier(fichierScores, [&](std::istream* a) {
        const std::string actuel = toutLire(a);
        vus.push_back(a == nullptr ? "(aucun)" : actuel);
        if (a == nullptr) {
            ecrireFichier(fichier, "autre\n");
        }
        return std::optional<std::string>(actuel + "moi\n");
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(vus, (std::vector<std::string>{"(aucun)", "autre\n"}));
    EXPECT_EQ(lireFichier(fichier), "autre\nmoi\n");
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, ATableThatCannotBeCreatedFailsTheSaveAtOnce)
{
    // Only a file made meanwhile starts a creation again: a directory that
    // refuses new files fails the save on its first pass.
    fs::permissions(".", fs::perms(0555));
    enUtilisateur([] {
        int appels = 0;
        const bool ok = remplacerFichier(fichierScores, [&](std::istream*) {
            ++appels;
            return std::optional<std::string>(nouvelle);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(appels, 1);
    });
    fs::permissions(".", fs::perms(0755));
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
}

TEST_F(Limites, AFileThatChangesAtEveryPassFailsTheSaveInTheEnd)
{
    // The passes are bounded: a save that never finds the file as it reread
    // it gives up, says so, and leaves the other run's table.
    ecrireFichier(fichier, "debut\n");
    flockEchoueAvec(ENOLCK);
    int appels = 0;
    const bool ok = remplacerFichier(fichierScores, [&](std::istream* a) {
        const std::string actuel = toutLire(a);
        ecrireFichier(fichier, actuel + std::to_string(++appels) + "\n");
        return std::optional<std::string>(actuel + "moi\n");
    });
    flockEchoueAvec(0);
    EXPECT_FALSE(ok);
    EXPECT_GT(appels, 1);
    EXPECT_EQ(lireFichier(fichier).find("moi"), std::string::npos);
    EXPECT_EQ(fichiersPresents(), seul);
}

// How long a save of `nouvelle` takes when `faire` runs just before its
// first try at the lock; whether it worked.
bool sauverApres(const std::function<void()>& faire,
                 std::chrono::steady_clock::duration& duree)
{
    avantLeProchainVerrou(fichier, faire);
    const auto debut = std::chrono::steady_clock::now();
    const bool ok = sauver(nouvelle);
    duree = std::chrono::steady_clock::now() - debut;
    avantLeProchainVerrou("", {});
    return ok;
}

TEST_F(Limites, TheWaitForALockStartsAgainOnlyWhenTheFileChanges)
{
    // Someone holds the lock for ever, and writes the file once as the save
    // begins to wait: the save waits five seconds from that change, not for
    // ever, then saves without the lock.
    ecrireFichier(fichier, tableParDefaut);
    int tenu = -1;
    std::chrono::steady_clock::duration duree{};
    bool ok = sauverApres(
        [&] {
            tenu = ::open(fichierScores, O_RDWR);
            ::flock(tenu, LOCK_EX);
            ecrireFichier(fichier, tableParDefaut + "\n");
        },
        duree);
    ::close(tenu);
    EXPECT_TRUE(ok);
    EXPECT_GE(duree, std::chrono::seconds(5));
    EXPECT_EQ(lireFichier(fichier), nouvelle);

    // That file, still locked, is replaced by a new one nobody locks: the
    // save goes on at once with the new file, and does not wait out the
    // lock on the old one.
    ok = sauverApres(
        [&] {
            tenu = ::open(fichierScores, O_RDWR);
            ::flock(tenu, LOCK_EX);
            ecrireFichier("autre", tableParDefaut);
            fs::rename("autre", fichier);
        },
        duree);
    ::close(tenu);
    EXPECT_TRUE(ok);
    EXPECT_LT(duree, std::chrono::seconds(4));
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

// Runs `corps(i)` for each i below `nombre`, each in a child process of its
// own, all at once, as `qui` (or as root when it is null); whether every one
// returned true.
bool enMemeTemps(int nombre, const Joueur* qui,
                 const std::function<bool(int)>& corps)
{
    std::vector<pid_t> enfants;
    for (int i = 0; i < nombre; ++i) {
        const pid_t enfant = ::fork();
        if (enfant == 0) {
            if (qui != nullptr &&
                (::setgroups(0, nullptr) != 0 ||
                 ::setresgid(qui->gid, qui->gid, qui->gid) != 0 ||
                 ::setresuid(qui->uid, qui->uid, qui->uid) != 0)) {
                ::_exit(2);
            }
            ::_exit(corps(i) ? 0 : 1);
        }
        enfants.push_back(enfant);
    }
    bool tous = true;
    for (const pid_t enfant : enfants) {
        int etat = 0;
        tous = ::waitpid(enfant, &etat, 0) == enfant && WIFEXITED(etat) &&
               WEXITSTATUS(etat) == 0 && tous;
    }
    return tous;
}

// Saves that queue for the lock on a busy disk: each holds it for most of a
// second, so the last waits longer than a lock is waited for when nothing
// happens. As long as the saves go through, none gives up the lock, and no
// line is lost: by renames, and by rewrites in place (the same file, changed
// each time).
struct CasFile {
    const char* nom;
    bool enPlace;
};

void PrintTo(const CasFile& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasFile casFile[] = {{"OfRenames", false}, {"OfRewritesInPlace", true}};

class File : public Limites, public ::testing::WithParamInterface<CasFile> {};

TEST_P(File, OfSlowSavesNeverGivesUpTheLock)
{
    const CasFile& cas = GetParam();
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to be an ordinary user in a directory "
                        "the user may not write";
    }
    constexpr int nombre = 8;
    ecrireFichier(fichier, "");
    const Joueur personne{65534, 65534, {}};
    if (cas.enPlace) {
        ASSERT_EQ(::chmod(".", 0755), 0);
        ASSERT_EQ(::chmod(fichierScores, 0666), 0);
    }
    // A rename syncs one file, a rewrite in place syncs it twice.
    synchrosLentes(std::chrono::milliseconds(cas.enPlace ? 400 : 800));
    const bool tous =
        enMemeTemps(nombre, cas.enPlace ? &personne : nullptr, [](int i) {
            return remplacerFichier(fichierScores, [i](std::istream* a) {
                return std::optional<std::string>(toutLire(a) + "joueur" +
                                                  std::to_string(i) + "\n");
            });
        });
    synchrosLentes(std::chrono::milliseconds(0));
    EXPECT_TRUE(tous) << "a save failed";
    std::istringstream lignes(lireFichier(fichier));
    std::vector<std::string> noms;
    for (std::string ligne; std::getline(lignes, ligne);) {
        noms.push_back(ligne);
    }
    std::sort(noms.begin(), noms.end());
    std::vector<std::string> attendus;
    attendus.reserve(nombre);
    for (int i = 0; i < nombre; ++i) {
        attendus.push_back("joueur" + std::to_string(i));
    }
    EXPECT_EQ(noms, attendus);
    EXPECT_EQ(fichiersPresents(), seul);
}

INSTANTIATE_TEST_SUITE_P(Fichier, File, ::testing::ValuesIn(casFile),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Limites, WithFewDescriptorsLeftASaveSaysWhatItDid)
{
    // However few descriptors are left, the save either works and says so,
    // or says it failed and leaves the old table and nothing else: what it
    // needs once the name has changed is open before.
    rlimit avant{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &avant), 0);
    bool echoue = false;
    bool reussi = false;
    for (rlim_t libres = 0; libres < 8; ++libres) {
        SCOPED_TRACE(std::to_string(libres) + " descriptors left");
        ecrireFichier(fichier, tableParDefaut);
        const int premierLibre = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(premierLibre, 0);
        ::close(premierLibre);
        rlimit limite = avant;
        limite.rlim_cur = static_cast<rlim_t>(premierLibre) + libres;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limite), 0);
        const bool ok = sauver(nouvelle);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &avant), 0);
        EXPECT_EQ(lireFichier(fichier), ok ? nouvelle : tableParDefaut);
        EXPECT_EQ(fichiersPresents(), seul);
        echoue = echoue || !ok;
        reussi = reussi || ok;
    }
    EXPECT_TRUE(echoue);
    EXPECT_TRUE(reussi);
}

TEST_F(Limites, AScoreFileThatIsAMountPointIsRewrittenInPlace)
{
    // As a container mounts one file of its host at the score file's name:
    // no rename can replace it. In a mount namespace of its own, so that
    // nothing is left mounted.
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to mount";
    }
    ecrireFichier("hote", tableParDefaut);
    ecrireFichier(fichier, "");
    commeJoueur({0, 0, {}}, [] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr),
                  0);
        ASSERT_EQ(::mount("hote", fichierScores, nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(enregistrer(), "");
        EXPECT_EQ(inode(fichier), inode("hote"));
        EXPECT_EQ(fichiersPresents(),
                  (std::vector<std::string>{"hote", fichier}));
    });
    EXPECT_EQ(lireFichier("hote"),
              "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    EXPECT_EQ(lireFichier(fichier), "");
}

// The temporary name of the last save, from the syncs it made: the file
// synced that now has the score file's name.
std::string nomDuTemporaire(const std::string& cible)
{
    const ino_t enPlace = inode(cible);
    std::string nom;
    for (const Synchro& s : synchrosFaites()) {
        if (s.inode == enPlace && !s.toutLeSysteme &&
            s.nom != fs::path(cible).filename()) {
            nom = s.nom;
        }
    }
    return nom;
}

TEST_F(Limites, AFileWithALongNameIsCreatedAndSavedThroughALink)
{
    // Through a link to a name of 250 or 255 bytes, the longest there is:
    // the temporary name, shortened, still fits, hidden and the game's, and
    // so does a unique one made from it while the fixed one is in use.
    for (const std::size_t longueur : {250, 255}) {
        SCOPED_TRACE(std::to_string(longueur) + " bytes");
        const std::string longue(longueur, 'n');
        fs::remove(fichier);
        fs::create_symlink(longue, fichier);
        verifierScores();
        EXPECT_EQ(lireFichier(longue), tableParDefaut);

        synchrosFaites();
        EXPECT_TRUE(sauver(nouvelle));
        const std::string fixe = nomDuTemporaire(longue);
        EXPECT_LE(fixe.size(), 255U);
        EXPECT_EQ(fixe.rfind("." + longue.substr(0, 200), 0), 0U) << fixe;
        EXPECT_EQ(fixe.substr(fixe.size() - 15), ".tarvel-nouveau");

        // Held by a save at work: a unique name instead.
        ecrireFichier(fixe, "");
        const Ouvert tenu(::open(fixe.c_str(), O_RDONLY));
        ASSERT_EQ(::flock(tenu.fd(), LOCK_EX), 0);
        EXPECT_TRUE(sauver(tableParDefaut));
        const std::string unique = nomDuTemporaire(longue);
        EXPECT_LE(unique.size(), 255U);
        EXPECT_EQ(unique.rfind(fixe + ".", 0), 0U) << unique;
        EXPECT_EQ(lireFichier(longue), tableParDefaut);
        fs::remove(fixe);
        fs::remove(longue);
    }
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, ATemporaryFileThatCannotBeMadeKeepsTheOldTable)
{
    // Every name tried is taken, a hundred unique ones too: not a refusal,
    // so no rewrite in place, and the save gives up rather than try for
    // ever. The start-up table is not made either.
    ecrireFichier(fichier, tableParDefaut);
    const ino_t avant = inode(fichier);
    nomsTousPris(true);
    const bool ok = sauver(nouvelle);
    const std::string apres = lireFichier(fichier);
    const ino_t enPlace = inode(fichier);
    fs::remove(fichier);
    verifierScores();
    nomsTousPris(false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(apres, tableParDefaut);
    EXPECT_EQ(enPlace, avant);
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
}

TEST_F(Limites, ALinkThatCannotBeReadIsAFileThatCannotBeOpened)
{
    // The link was replaced between the look that saw it and its reading.
    fs::create_directory("jeux");
    ecrireFichier("jeux/tarvel", tableParDefaut);
    fs::create_symlink("jeux/tarvel", fichier);
    lienQuiDisparait(true);
    verifierScores();
    const Table t = charger(avantLeChargement);
    const bool ok = sauver(nouvelle);
    lienQuiDisparait(false);
    EXPECT_TRUE(t == avantLeChargement);
    EXPECT_FALSE(ok);
    EXPECT_EQ(lireFichier("jeux/tarvel"), tableParDefaut);
    EXPECT_EQ(fichiersPresents("jeux"), std::vector<std::string>{"tarvel"});
}

TEST_F(Limites, ANameTurnedIntoALinkToTheSameFileStaysALink)
{
    // Between the save's open and its lock, another run moves the file into
    // a directory and leaves a link to it at the name: the save starts again
    // through the link.
    ecrireFichier(fichier, tableParDefaut);
    fs::create_directory("jeux");
    avantLeProchainVerrou(fichier, [] {
        fs::rename(fichier, "jeux/tarvel");
        fs::create_symlink("jeux/tarvel", fichier);
    });
    const bool ok = sauver(nouvelle);
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_EQ(lireFichier("jeux/tarvel"), nouvelle);
}

TEST_F(Limites, AFileReplacedBeforeTheLockIsNotTheOneReread)
{
    // Between the save's open and its lock, another run puts a new table at
    // the name: the save enters its line into that one only, never into the
    // file it opened first.
    ecrireFichier(fichier, "debut\n");
    avantLeProchainVerrou(fichier, [] {
        ecrireFichier("autre", "autre\n");
        fs::rename("autre", fichier);
    });
    std::vector<std::string> vus;
    const bool ok = remplacerFichier(fichierScores, [&](std::istream* a) {
        vus.push_back(toutLire(a));
        return std::optional<std::string>(vus.back() + "moi\n");
    });
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(ok);
    EXPECT_EQ(vus, std::vector<std::string>{"autre\n"});
    EXPECT_EQ(lireFichier(fichier), "autre\nmoi\n");
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, AFileSystemThatFailsToSyncIsAFailedSave)
{
    // In a directory the player may not read, the whole file system is
    // synced once the new table has its name.
    enUtilisateur([] {
        ecrireFichier(fichier, tableParDefaut);
        fs::permissions(".", fs::perms(0300));
        fsyncEchoue([](const Synchro& s) { return s.toutLeSysteme; });
        const bool ok = sauver(nouvelle);
        fsyncEchoue({});
        fs::permissions(".", fs::perms(0700));
        EXPECT_FALSE(ok);
    });
}

TEST_F(Limites, AFailedSaveRemovesOnlyItsOwnTemporaryFile)
{
    // While the save syncs its new file, someone moves it away and puts a
    // file of their own at its name; the sync fails: that file stays.
    ecrireFichier(fichier, tableParDefaut);
    pendantLaProchaineSynchro([] {
        fs::rename(temporaire, "ailleurs");
        ecrireFichier(temporaire, "a garder");
    });
    fsyncEchoue([](const Synchro& s) { return s.nom == "ailleurs"; });
    const bool ok = sauver(nouvelle);
    fsyncEchoue({});
    EXPECT_FALSE(ok);
    EXPECT_EQ(lireFichier(temporaire), "a garder");
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
}

TEST_F(Limites, ANewTemporaryFileThatAnotherSaveLockedFirstIsNotUsed)
{
    // Another save of the player's took the brand-new file for a leftover
    // and holds it locked, to remove it: the save makes another.
    ecrireFichier(fichier, tableParDefaut);
    verrouTenuSur(temporaire);
    synchrosFaites();
    const bool ok = sauver(nouvelle);
    verrouTenuSur("");
    EXPECT_TRUE(ok);
    const std::string nom = nomDuTemporaire(fichier);
    EXPECT_EQ(nom.rfind(temporaire + ".", 0), 0U) << nom;
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

TEST_F(Limites, ALeftoverReplacedWhileTheSaveLooksAtItStays)
{
    // Between the save's open of a leftover and its removal, someone puts
    // another file at that name: it stays, and the save takes another name.
    ecrireFichier(fichier, tableParDefaut);
    ecrireFichier(temporaire, "reste");
    avantLeProchainVerrou(temporaire, [] {
        ecrireFichier("remplacant", "a garder");
        fs::rename("remplacant", temporaire);
    });
    const bool ok = sauver(nouvelle);
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    EXPECT_EQ(lireFichier(temporaire), "a garder");
}

} // namespace
