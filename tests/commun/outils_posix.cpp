// The tests' helpers as POSIX systems need them.
#include "commun/outils_posix.h"
#include "commun/outils.h"

#include <cstdlib>
#include <stdexcept>

#include <csignal>

#include <sys/resource.h>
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

const std::vector<std::string> apresUneSauvegarde = {"scoresTarvel.dral"};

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
