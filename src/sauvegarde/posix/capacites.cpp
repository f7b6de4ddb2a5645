// Tarvel: what this build of the POSIX side keeps of the promises that need
// more than POSIX.1-2008 and flock(2) (Capacites, systeme.h), from what
// CMake found (cmake/posix.cmake, each a TARVEL_HAVE_... definition) and
// from the lock posix/verrou.cpp takes.
#include "sauvegarde/systeme.h"

#include <fcntl.h>

namespace systeme {

namespace {

// Each one from the very test that the code it stands for makes.
constexpr Capacites deCeBuild() noexcept
{
    Capacites c{};
#ifdef F_OFD_SETLK // posix/verrou.cpp: an OFD lock, else flock(2)
    c.verrouIgnoreLesLecteurs = true;
#endif
#ifdef TARVEL_HAVE_RENAMEAT2 // posix/temporaire.cpp
    c.creationEnUnPas = true;
#endif
#if defined(TARVEL_HAVE_O_PATH) || defined(TARVEL_HAVE_O_SEARCH) // chemin.cpp
    c.dossierSansLecture = true;
#endif
#ifdef TARVEL_HAVE_O_PATH // posix/chemin.cpp
    c.lienLuParSonDescripteur = true;
#endif
#ifdef TARVEL_HAVE_ACL_XATTR // posix/attributs.cpp
    c.remplacementParRenommage = true;
#endif
#ifdef TARVEL_HAVE_SYNCFS // posix/table.cpp
    c.synchroDuVolume = true;
#endif
#ifdef TARVEL_HAVE_FALLOCATE // posix/table.cpp
    c.placeSansAllonger = true;
#endif
#if defined(TARVEL_HAVE_ST_MTIM) || defined(TARVEL_HAVE_ST_MTIMESPEC) // chemin
    c.tempsFins = true;
#endif
    return c;
}

} // namespace

const Capacites capacites = deCeBuild();

} // namespace systeme
