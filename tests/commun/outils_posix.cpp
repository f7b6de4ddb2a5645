// The tests' helpers as POSIX systems need them.
#include "commun/outils_posix.h"
#include "commun/outils.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include <csignal>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

std::string nouveauDossier(const std::filesystem::path& parent)
{
    std::string modele = (parent / "tarvel-test.XXXXXX").string();
    if (::mkdtemp(modele.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return modele;
}

// Only LF ends a line: the bytes are the text.
std::string texteSurDisque(const std::string& texte)
{
    return texte;
}

const std::size_t octetsTableParDefaut = 49;

const bool crLfFinitLaLigne = false;

// glibc's generator, reached through the C library itself.
int secretPour(int diff, long t)
{
    std::srand(static_cast<unsigned>(t));
    return std::rand() % (diff == 1 ? 51 : 101);
}

Ouvert::~Ouvert()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

LimiteTaille::LimiteTaille(unsigned long octets)
{
    rlimit limite{};
    ::getrlimit(RLIMIT_FSIZE, &limite);
    ancienne_ = limite.rlim_cur;
    limite.rlim_cur = octets;
    // A write past the limit would kill the test run, unless the game holds
    // the signal back as it must.
    static_cast<void>(std::signal(SIGXFSZ, SIG_DFL));
    if (::setrlimit(RLIMIT_FSIZE, &limite) != 0) {
        throw std::runtime_error("setrlimit failed");
    }
}

LimiteTaille::~LimiteTaille()
{
    rlimit limite{};
    ::getrlimit(RLIMIT_FSIZE, &limite);
    limite.rlim_cur = ancienne_;
    ::setrlimit(RLIMIT_FSIZE, &limite);
}

bool estRoot()
{
    return ::geteuid() == 0;
}

pid_t enfantPret(const std::function<bool()>& preparer,
                 const std::function<void()>& ensuite, bool& pret)
{
    pret = false;
    std::array<int, 2> tube{-1, -1};
    if (::pipe(tube.data()) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(tube[0]);
        const char dit = preparer() ? 'o' : 'n';
        static_cast<void>(::write(tube[1], &dit, 1));
        ::close(tube[1]);
        ensuite();
        ::_exit(0);
    }
    ::close(tube[1]);
    char dit = 0;
    pret = pid > 0 && ::read(tube[0], &dit, 1) == 1 && dit == 'o';
    ::close(tube[0]);
    return pid;
}

void attendreLaFin()
{
    for (;;) {
        ::pause();
    }
}

bool attendreUnOctet(int fd)
{
    pollfd attente{fd, POLLIN, 0};
    char octet = 0;
    return ::poll(&attente, 1, 60000) == 1 && ::read(fd, &octet, 1) == 1;
}

Programme::Programme(const std::vector<std::string>& argv,
                     const std::string& dossier)
{
    std::vector<std::string> mots = argv;
    std::vector<char*> arguments;
    arguments.reserve(mots.size() + 1);
    std::transform(mots.begin(), mots.end(), std::back_inserter(arguments),
                   [](std::string& mot) { return mot.data(); });
    arguments.push_back(nullptr);
    std::array<int, 2> tube{-1, -1};
    if (::pipe(tube.data()) != 0) {
        return;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0); // so that what it starts goes with it
        if (::getppid() != parent) {
            ::_exit(127); // the test ended before the child was ready
        }
        ::dup2(tube[1], 1);
        ::close(tube[0]);
        ::close(tube[1]);
        for (int signal = 1; signal < NSIG; ++signal) {
            static_cast<void>(std::signal(signal, SIG_DFL));
        }
        sigset_t aucun;
        ::sigemptyset(&aucun);
        ::sigprocmask(SIG_SETMASK, &aucun, nullptr);
        if ((dossier.empty() || ::chdir(dossier.c_str()) == 0)) {
            ::execvp(arguments[0], arguments.data());
        }
        ::_exit(127);
    }
    ::setpgid(pid_, pid_); // the child does too: whichever comes first
    ::close(tube[1]);
    sortie_ = tube[0];
}

Programme::~Programme()
{
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (sortie_ >= 0) {
        ::close(sortie_);
    }
}

bool Programme::attendreSortie(const std::string& fin)
{
    while (lu_.size() < fin.size() ||
           lu_.compare(lu_.size() - fin.size(), fin.size(), fin) != 0) {
        pollfd attente{sortie_, POLLIN, 0};
        std::array<char, 4096> tampon{};
        if (::poll(&attente, 1, 60000) != 1) {
            return false;
        }
        const ssize_t n = ::read(sortie_, tampon.data(), tampon.size());
        if (n <= 0) {
            return false;
        }
        lu_.append(tampon.data(), static_cast<std::size_t>(n));
    }
    return true;
}

bool Programme::enVie()
{
    if (pid_ <= 0) {
        return false;
    }
    int etat = 0;
    if (::waitpid(pid_, &etat, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}
