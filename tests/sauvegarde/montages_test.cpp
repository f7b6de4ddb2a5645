// One score file reached by several paths, with the built game as child
// processes on a slow disk, synchronised on what they print: a file
// bind-mounted at the score file's name in two directories, and a
// directory seen through two bindfs views that forward locks. The saves'
// lock belongs to the file, not to a directory, so the saves through every
// path queue for it: each record is kept, no table is torn. Each test
// mounts in a mount namespace of its own, which goes with its process:
// nothing it mounts is seen outside, or left behind.
#include "commun/enfant.h"
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "commun/table.h"
#include "jeu/scores.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace texte;

namespace {

const std::string fichier = fichierScores;
const std::vector<std::string> seul{fichier};

// Puts this process in a mount namespace of its own, where nothing mounted
// is seen by any other (once; the test programs run each test in a process
// of its own). Whether it is.
bool espaceAPart()
{
    static const bool fait =
        ::unshare(CLONE_NEWNS) == 0 &&
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return fait;
}

// Something mounted at `cible`, unmounted when this goes, whatever the test
// did.
class Montage {
public:
    explicit Montage(std::string cible) : cible_(std::move(cible)) {}
    ~Montage() { ::umount2(cible_.c_str(), MNT_DETACH); }
    Montage(const Montage&) = delete;
    Montage& operator=(const Montage&) = delete;

private:
    std::string cible_;
};

// The device that `chemin` is on.
dev_t volume(const std::string& chemin)
{
    struct stat info {};
    return ::stat(chemin.c_str(), &info) == 0 ? info.st_dev : 0;
}

// Whether the program `nom` is on PATH.
bool installe(const std::string& nom)
{
    const char* chemins = std::getenv("PATH");
    std::string reste = chemins != nullptr ? chemins : "";
    while (!reste.empty()) {
        const std::size_t fin = reste.find(':');
        const std::string dossier = reste.substr(0, fin);
        if (!dossier.empty() &&
            ::access((fs::path(dossier) / nom).c_str(), X_OK) == 0) {
            return true;
        }
        reste = fin == std::string::npos ? "" : reste.substr(fin + 1);
    }
    return false;
}

// The bindfs view of the directory `source` at the empty directory `vue`,
// forwarding to `source` the locks taken through it, for as long as this
// lives: bindfs in the foreground, a child of the test. Ready once its file
// system is mounted at `vue`, which the mount table, watched, tells.
class VueBindfs {
public:
    VueBindfs(const std::string& source, const std::string& vue) : vue_(vue)
    {
        const Ouvert montages(::open("/proc/self/mountinfo", O_RDONLY));
        const dev_t avant = volume(vue);
        bindfs_ = std::make_unique<Programme>(
            std::vector<std::string>{"bindfs", "-f", "--multithreaded",
                                     "--enable-lock-forwarding", source, vue});
        // The table of mounts reports each change as a priority event.
        while (volume(vue) == avant && bindfs_->enVie()) {
            pollfd changement{montages.fd(), POLLPRI, 0};
            if (::poll(&changement, 1, 60000) != 1) {
                break;
            }
        }
        pret_ = volume(vue) != avant;
    }
    ~VueBindfs() { ::umount2(vue_.c_str(), MNT_DETACH); }
    VueBindfs(const VueBindfs&) = delete;
    VueBindfs& operator=(const VueBindfs&) = delete;
    bool pret() const { return pret_; }

private:
    std::string vue_;
    std::unique_ptr<Programme> bindfs_; // ends once unmounted, or killed
    bool pret_ = false;
};

// The tables that the score file `nom` of the directory `dossier` held
// while this watched it: read again after each change that inotify tells
// (a write, a cut, a file renamed to the name), each one once. A table
// that stood only between two changes read together goes unseen; one that
// stood until another save changed it again is seen. A read that finds no
// file at the name is counted apart, never taken for a table.
class Temoin {
public:
    Temoin(const std::string& dossier, const std::string& nom)
        : chemin_(dossier + "/" + nom), inotify_(::inotify_init1(IN_CLOEXEC))
    {
        constexpr std::uint32_t changements =
            IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE;
        if (inotify_ < 0 ||
            ::inotify_add_watch(inotify_, dossier.c_str(), changements) < 0 ||
            ::inotify_add_watch(inotify_, chemin_.c_str(), changements) < 0 ||
            ::pipe(arret_.data()) != 0) {
            return;
        }
        vus_.push_back(lireFichier(chemin_));
        fil_ = std::thread([this] { regarder(); });
    }
    ~Temoin() { arreter(); }
    Temoin(const Temoin&) = delete;
    Temoin& operator=(const Temoin&) = delete;

    // Stops watching; every table seen, the first as it was at the start.
    std::vector<std::string> vus()
    {
        arreter();
        return vus_;
    }

    // Stops watching; how many reads found no file at the name.
    int absences()
    {
        arreter();
        return absences_;
    }

private:
    void regarder()
    {
        for (;;) {
            std::array<pollfd, 2> attente{pollfd{inotify_, POLLIN, 0},
                                          pollfd{arret_[0], POLLIN, 0}};
            if (::poll(attente.data(), attente.size(), -1) < 0 ||
                attente[1].revents != 0) {
                return;
            }
            std::array<char, 4096> evenements{};
            static_cast<void>(
                ::read(inotify_, evenements.data(), evenements.size()));
            std::ifstream f(chemin_, std::ios::binary);
            if (!f.is_open()) {
                ++absences_;
                continue;
            }
            const std::string table{std::istreambuf_iterator<char>(f), {}};
            if (table != vus_.back()) {
                vus_.push_back(table);
            }
        }
    }
    void arreter()
    {
        if (fil_.joinable()) {
            static_cast<void>(::write(arret_[1], "x", 1));
            fil_.join();
        }
        for (const int fd : {inotify_, arret_[0], arret_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        inotify_ = arret_[0] = arret_[1] = -1;
    }

    std::string chemin_;
    int inotify_;
    std::array<int, 2> arret_{-1, -1};
    std::vector<std::string> vus_;
    int absences_ = 0;
    std::thread fil_;
};

// Whether the game's load reads `contenu` as a table that entering some of
// the results of the runs, run i having typed "Joueur<i>" after essais[i]
// tries, into the default table can give: each place an empty one or a
// run's own result, never a count that nobody scored.
bool tableDesRuns(const std::string& contenu, const std::vector<int>& essais)
{
    std::istringstream flux(contenu);
    Table t;
    auto& c = t.champions;
    auto& r = t.records;
    lireScores(flux, c[0], c[1], c[2], c[3], c[4], r[0], r[1], r[2], r[3],
               r[4]);
    for (std::size_t place = 0; place < c.size(); ++place) {
        bool connu = c[place] == "XXXXX" && r[place] == 127;
        for (std::size_t i = 0; i < essais.size(); ++i) {
            connu = connu || (c[place] == "Joueur" + std::to_string(i) &&
                              r[place] == essais[i]);
        }
        if (!connu) {
            return false;
        }
    }
    return true;
}

// Checks that every table in `vus` is one that the runs could leave (none
// torn, none mixed), and the last one `attendue`.
void verifierTables(const std::vector<std::string>& vus,
                    const std::vector<int>& essais, const std::string& attendue)
{
    for (const std::string& table : vus) {
        EXPECT_TRUE(tableDesRuns(table, essais))
            << "a table no save should leave:\n"
            << ::testing::PrintToString(table);
    }
    EXPECT_EQ(vus.back(), attendue);
}

// The table that `n` runs saving at once leave when run i took essais[i]
// tries and typed "Joueur<i>", the best first: runs 0 to 4 in that order, as
// each made fewer tries than the next.
std::string cinqMeilleurs(const std::vector<int>& essais)
{
    std::string noms;
    std::string comptes;
    for (int i = 0; i < 5; ++i) {
        noms += "Joueur" + std::to_string(i) + "\n";
        comptes += std::to_string(essais[i]) + (i < 4 ? "\n" : "");
    }
    return noms + comptes;
}

// Starts the runs `lancements`, plays each one's game up to its name, run i
// wasting 10 i tries, then types every name at once, in another order than
// they were started, and lets each run end. Every run has said nothing,
// but that it waited, or, for one of the sixth best and after, that five
// better results took the places. Returns each run's tries.
std::vector<int> sauverEnMemeTemps(const std::vector<Lancement>& lancements)
{
    std::vector<std::unique_ptr<Tarvel>> runs;
    std::vector<int> essais;
    for (const Lancement& lancement : lancements) {
        runs.push_back(std::make_unique<Tarvel>(lancement));
        essais.push_back(
            jusquAuNom(*runs.back(), 10 * static_cast<int>(essais.size())));
    }
    if (::testing::Test::HasFailure()) {
        return essais;
    }
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::size_t i = (k * 3 + 1) % runs.size();
        runs[i]->envoyer("Joueur" + std::to_string(i) + "\n");
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        EXPECT_TRUE(runs[i]->attendre(rejouer));
        runs[i]->envoyer("non\n");
        EXPECT_EQ(runs[i]->terminer(), 0);
        std::string dit = runs[i]->erreurs();
        if (dit.rfind(attente, 0) == 0) {
            dit.erase(0, attente.size());
        }
        EXPECT_TRUE(dit.empty() || (i >= 5 && dit == sansPlace))
            << runs[i]->erreurs();
    }
    return essais;
}

class Montages : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!estRoot()) {
            GTEST_SKIP() << "needs root, to mount";
        }
        ASSERT_TRUE(espaceAPart());
        // The game may look at the file systems: bindfs, as root, lets
        // everyone in.
        ASSERT_EQ(::chmod(".", 0755), 0);
    }
    DossierTemporaire dossier;
};

TEST_F(Montages, RunsSavingAtOnceThroughTwoMountsOfOneFileKeepTheFiveBest)
{
    // As two containers mount one file of their host at the score file's
    // name: no rename can replace it, so every save rewrites it in place,
    // from one directory or the other. Eight runs, four in each, their
    // every sync slow so that they overlap. Not one of the tables the file
    // holds on the way is torn (a lock on each directory lets a save cut
    // the file under the write of a save from the other, as this has seen).
    ecrireFichier("hote", tableParDefaut);
    std::vector<std::unique_ptr<Montage>> montages;
    for (const std::string dossier : {"un", "deux"}) {
        fs::create_directory(dossier);
        const std::string cible = (fs::path(dossier) / fichier).string();
        ecrireFichier(cible, "");
        ASSERT_EQ(::mount("hote", cible.c_str(), nullptr, MS_BIND, nullptr), 0);
        montages.push_back(std::make_unique<Montage>(cible));
    }
    std::vector<Lancement> lancements(8);
    for (std::size_t i = 0; i < lancements.size(); ++i) {
        lancements[i].dossier = i % 2 == 0 ? "un" : "deux";
        lancements[i].synchroLenteMs = 300;
    }
    Temoin temoin(".", "hote");
    const std::vector<int> essais = sauverEnMemeTemps(lancements);
    ASSERT_FALSE(HasFailure());
    verifierTables(temoin.vus(), essais, cinqMeilleurs(essais));
    EXPECT_EQ(temoin.absences(), 0);
    EXPECT_EQ(lireFichier("un/" + fichier), lireFichier("hote"));
    for (const std::string dossier : {"un", "deux"}) {
        EXPECT_EQ(fichiersPresents(dossier), seul) << dossier;
    }
}

TEST_F(Montages, RunsSavingThroughTwoBindfsViewsAndTheSourceKeepTheFiveBest)
{
    // bindfs shows one directory at two more places, each its own file
    // system, and forwards to the directory the locks taken through it.
    // Runs save at once through each view and in the directory itself, by
    // renames. One run through each view: two runs through the same view
    // are not kept apart, as bindfs takes every lock through it as its own.
    // bindfs renames over a file held open (each save holds the table open
    // for its lock) in two steps: the file away to a hidden name first,
    // the new one to the name then; in between the name leads to no file,
    // which the watcher may see, and which is no table.
    if (!installe("bindfs") || ::access("/dev/fuse", R_OK | W_OK) != 0) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") {
            FAIL() << "CI needs bindfs and /dev/fuse: apt-get install bindfs";
        }
        GTEST_SKIP() << "needs bindfs and /dev/fuse";
    }
    for (const std::string dossier : {"source", "vueA", "vueB"}) {
        fs::create_directory(dossier);
    }
    ecrireFichier("source/" + fichier, tableParDefaut);
    const VueBindfs vueA("source", "vueA");
    const VueBindfs vueB("source", "vueB");
    ASSERT_TRUE(vueA.pret() && vueB.pret()) << "bindfs did not mount";
    ASSERT_EQ(lireFichier("vueA/" + fichier), tableParDefaut);
    std::vector<Lancement> lancements(5);
    for (std::size_t i = 0; i < lancements.size(); ++i) {
        lancements[i].dossier = i == 1 ? "vueA" : i == 3 ? "vueB" : "source";
        lancements[i].synchroLenteMs = 300;
    }
    Temoin temoin("source", fichier);
    const std::vector<int> essais = sauverEnMemeTemps(lancements);
    ASSERT_FALSE(HasFailure());
    verifierTables(temoin.vus(), essais, cinqMeilleurs(essais));
    EXPECT_EQ(fichiersPresents("source"), seul);
}

} // namespace
