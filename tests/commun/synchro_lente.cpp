// A slow disk for the built game, loaded into it by LD_PRELOAD (see
// Lancement in enfant.h): fsync(2), of a file or a directory, first sleeps
// for TARVEL_SYNCHRO_LENTE milliseconds, then does what the C library's
// does.
// When TARVEL_SYNCHRO_SIGNAL names a descriptor, one byte is written to it as
// each such sync begins, so that a test knows the game is in its save, the
// saves' lock held. Nothing else of the game is changed; without the first
// variable nothing at all is.
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The whole value of the variable `nom` as a number; -1 when unset or not
// a number.
long nombre(const char* nom)
{
    const char* texte = std::getenv(nom);
    if (texte == nullptr || *texte == '\0') {
        return -1;
    }
    char* fin = nullptr;
    const long valeur = std::strtol(texte, &fin, 10);
    return *fin == '\0' ? valeur : -1;
}

// Sleeps `ms` milliseconds whatever signals interrupt the sleep.
void dormir(long ms)
{
    timespec reste{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&reste, &reste) != 0 && errno == EINTR) {
    }
}

} // namespace

extern "C" int fsync(int fd)
{
    const int avant = errno;
    const long ms = nombre("TARVEL_SYNCHRO_LENTE");
    if (ms > 0) {
        const long signal = nombre("TARVEL_SYNCHRO_SIGNAL");
        if (signal >= 0) {
            const char octet = 's';
            static_cast<void>(::write(static_cast<int>(signal), &octet, 1));
        }
        dormir(ms);
    }
    errno = avant;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}
