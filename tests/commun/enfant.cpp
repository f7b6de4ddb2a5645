#include "commun/enfant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long the game may write nothing before a test calls it hung: long
// enough for a sanitized or valgrind build on a loaded machine, and for the
// thirty seconds a save waits for a lock whose holder shows no progress.
constexpr int attenteMs = 60000;

} // namespace

namespace {

// The command that starts the game: a shell that sets the file-size limit,
// the launcher's words, then the game.
std::vector<std::string> commande(long blocs)
{
    std::vector<std::string> mots;
    if (blocs >= 0) {
        mots = {"/bin/sh", "-c",
                "ulimit -f " + std::to_string(blocs) + " && exec \"$@\"", "sh"};
    }
    if (const char* lanceur = std::getenv("TARVEL_LANCEUR")) {
        std::istringstream texte(lanceur);
        for (std::string mot; texte >> mot;) {
            mots.push_back(mot);
        }
    }
    mots.emplace_back(TARVEL_BIN);
    return mots;
}

// Reads what comes on `fd`: 1 when something came, 0 at its end, -1 when
// nothing came in time.
int lire(int fd, std::string& dans)
{
    pollfd attente{fd, POLLIN, 0};
    if (::poll(&attente, 1, attenteMs) <= 0) {
        return -1;
    }
    std::array<char, 65536> tampon{};
    const ssize_t lu = ::read(fd, tampon.data(), tampon.size());
    if (lu <= 0) {
        return 0;
    }
    dans.append(tampon.data(), static_cast<std::size_t>(lu));
    return 1;
}

} // namespace

namespace {

// The launch of Tarvel's first constructor.
Lancement lancementDe(long blocs, const std::string& entree)
{
    Lancement lancement;
    lancement.blocs = blocs;
    lancement.entree = entree;
    return lancement;
}

} // namespace

Tarvel::Tarvel(long blocs, const std::string& entree)
    : Tarvel(lancementDe(blocs, entree))
{
}

namespace {

// In the child, before the game starts: what `lancement` asks of its
// directory, user and environment. Whether all of it could be done.
bool preparer(const Lancement& lancement)
{
    if (lancement.groupeAPart && ::setpgid(0, 0) != 0) {
        return false;
    }
    if (!lancement.dossier.empty() && ::chdir(lancement.dossier.c_str()) != 0) {
        return false;
    }
    if (lancement.synchroLenteMs > 0) {
        const std::string ms = std::to_string(lancement.synchroLenteMs);
        const std::string signal = std::to_string(lancement.signalSynchro);
        if (::setenv("LD_PRELOAD", TARVEL_SYNCHRO_LENTE, 1) != 0 ||
            ::setenv("TARVEL_SYNCHRO_LENTE", ms.c_str(), 1) != 0 ||
            ::setenv("TARVEL_SYNCHRO_SIGNAL", signal.c_str(), 1) != 0) {
            return false;
        }
    }
    if (lancement.uid >= 0) {
        const auto id = static_cast<uid_t>(lancement.uid);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 ||
            ::setresuid(id, id, id) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

Tarvel::Tarvel(const Lancement& lancement)
{
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    std::vector<std::string> mots = commande(lancement.blocs);
    std::vector<char*> argv;
    argv.reserve(mots.size() + 1);
    std::transform(mots.begin(), mots.end(), std::back_inserter(argv),
                   [](std::string& mot) { return mot.data(); });
    argv.push_back(nullptr);

    std::array<int, 2> in{};
    std::array<int, 2> out{};
    std::array<int, 2> err{};
    if (::pipe(in.data()) != 0 || ::pipe(out.data()) != 0 ||
        ::pipe(err.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const std::string& entree = lancement.entree;
    pid_ = ::fork();
    if (pid_ == 0) {
        if (entree.empty()) {
            ::dup2(in[0], 0);
        } else {
            const int fd = ::open(entree.c_str(), O_RDONLY);
            ::dup2(fd, 0);
            ::close(fd);
        }
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            ::close(fd);
        }
        // Whatever the test run ignores, the game meets the defaults.
        for (const int signal : {SIGPIPE, SIGXFSZ, SIGALRM}) {
            static_cast<void>(std::signal(signal, SIG_DFL));
        }
        // As another user, the program is opened before the user changes
        // and run by its descriptor: the build may lie in a directory that
        // only root may enter (a package's build, in a directory of mode
        // 0700). Never a script then (its descriptor closes at the exec).
        const int programme =
            lancement.uid >= 0 ? ::open(argv[0], O_RDONLY | O_CLOEXEC) : -1;
        if ((lancement.uid >= 0 && programme < 0) || !preparer(lancement)) {
            ::_exit(126);
        }
        if (programme >= 0) {
            ::fexecve(programme, argv.data(), environ);
        } else {
            ::execvp(argv[0], argv.data());
        }
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    entree_ = in[1];
    sortieFd_ = out[0];
    erreursFd_ = err[0];
    if (!entree.empty()) {
        fermer();
    }
}

Tarvel::~Tarvel()
{
    fermer();
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (sortieFd_ >= 0) {
        ::close(sortieFd_);
    }
    if (erreursFd_ >= 0) {
        ::close(erreursFd_);
    }
}

int Tarvel::attendre(std::initializer_list<std::string> fins)
{
    for (;;) {
        int i = 0;
        for (const std::string& fin : fins) {
            if (sortie_.size() > attendu_ && sortie_.size() >= fin.size() &&
                sortie_.compare(sortie_.size() - fin.size(), fin.size(), fin) ==
                    0) {
                attendu_ = sortie_.size();
                return i;
            }
            ++i;
        }
        if (lire(sortieFd_, sortie_) != 1) {
            ADD_FAILURE() << "the game stopped writing before the expected "
                             "prompt; its output ends with:\n"
                          << sortie_.substr(sortie_.size() > 300
                                                ? sortie_.size() - 300
                                                : 0);
            return -1;
        }
    }
}

void Tarvel::envoyer(const std::string& texte) const
{
    std::size_t fait = 0;
    while (fait < texte.size()) {
        const ssize_t ecrit =
            ::write(entree_, texte.data() + fait, texte.size() - fait);
        if (ecrit < 0 && errno == EINTR) {
            continue;
        }
        if (ecrit <= 0) {
            return; // the game has ended; what it read shows in its output
        }
        fait += static_cast<std::size_t>(ecrit);
    }
}

void Tarvel::fermerSortie()
{
    if (sortieFd_ >= 0) {
        ::close(sortieFd_);
        sortieFd_ = -1;
    }
}

void Tarvel::fermer()
{
    if (entree_ >= 0) {
        ::close(entree_);
        entree_ = -1;
    }
}

int Tarvel::terminer(int delaiMs)
{
    // A game that never ends may write for ever: bound the whole wait.
    const auto limite =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(delaiMs);
    while (sortieFd_ >= 0) {
        const int lu = lire(sortieFd_, sortie_);
        if (lu == 0) {
            break;
        }
        if (lu < 0 || std::chrono::steady_clock::now() > limite) {
            ADD_FAILURE() << "the game did not end in time";
            return -1;
        }
    }
    int etat = 0;
    ::waitpid(pid_, &etat, 0);
    pid_ = -1;
    return WIFEXITED(etat) ? WEXITSTATUS(etat) : 128 + WTERMSIG(etat);
}

std::string Tarvel::erreurs()
{
    while (lire(erreursFd_, erreurs_) == 1) {
    }
    return erreurs_;
}

bool Tarvel::attendreErreurs(const std::string& fin)
{
    while (erreurs_.size() < fin.size() ||
           erreurs_.compare(erreurs_.size() - fin.size(), fin.size(), fin) !=
               0) {
        if (lire(erreursFd_, erreurs_) != 1) {
            ADD_FAILURE() << "the game stopped writing on standard error "
                             "before the expected text; it wrote:\n"
                          << erreurs_;
            return false;
        }
    }
    return true;
}

std::string jouerParIndices(Tarvel& tarvel, int haut, int& essais)
{
    int bas = 0;
    std::vector<int> nombres;
    for (;;) {
        if (bas > haut) {
            ADD_FAILURE() << "the hints lead outside 0.." << haut;
            return {};
        }
        const int nombre = (bas + haut) / 2;
        nombres.push_back(nombre);
        tarvel.envoyer(std::to_string(nombre) + "\n");
        const int fin = tarvel.attendre(
            {texte::plusGrand, texte::plusPetit, texte::nom, texte::rejouer});
        if (fin == 0) {
            bas = nombre + 1;
        } else if (fin == 1) {
            haut = nombre - 1;
        } else {
            break;
        }
    }
    // The last guess was the secret: the hints before it follow from it.
    const int secret = nombres.back();
    std::string attendu = texte::question;
    for (std::size_t i = 0; i + 1 < nombres.size(); ++i) {
        attendu += secret > nombres[i] ? texte::plusGrand : texte::plusPetit;
    }
    essais = static_cast<int>(nombres.size());
    return attendu;
}

int jouer(Tarvel& tarvel, const std::string& reponse, int haut)
{
    tarvel.envoyer(reponse);
    int essais = 0;
    if (tarvel.attendre(texte::question)) {
        jouerParIndices(tarvel, haut, essais);
    }
    return essais;
}

int jusquAuNom(Tarvel& tarvel, int perdus)
{
    EXPECT_TRUE(tarvel.attendre(texte::banniere + texte::menu));
    tarvel.envoyer("x\n");
    EXPECT_TRUE(tarvel.attendre(texte::difficulte));
    tarvel.envoyer("2\n");
    EXPECT_TRUE(tarvel.attendre(texte::question));
    for (int i = 0; i < perdus; ++i) {
        tarvel.envoyer("-1\n");
        EXPECT_TRUE(tarvel.attendre(texte::plusGrand));
    }
    int essais = 0;
    jouerParIndices(tarvel, 100, essais);
    return perdus + essais;
}

int nommerEtQuitter(Tarvel& tarvel, const std::string& nom)
{
    tarvel.envoyer(nom + "\n");
    if (!tarvel.attendre(texte::rejouer)) {
        return -1;
    }
    tarvel.envoyer("non\n");
    return tarvel.terminer();
}
