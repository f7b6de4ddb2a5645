// Tarvel: what the POSIX implementation's own files share, and nothing the
// rules of the save may call.
#ifndef TARVEL_SAUVEGARDE_POSIX_POSIX_H
#define TARVEL_SAUVEGARDE_POSIX_POSIX_H

#include "sauvegarde/systeme.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace systeme {

// The current directory, as the *at calls take it, held by the process
// itself: where a walk from a relative name starts, even in a directory
// the player may enter but not read. A Descripteur may hold it; closing
// that closes nothing.
inline constexpr Poignee dossierCourant = AT_FDCWD;

// The descriptor a Descripteur holds.
inline int numero(const Descripteur& d)
{
    return static_cast<int>(d.poignee());
}

// Opens `nom` in the directory at `ou`: never through a link, never waiting
// for a FIFO or a device, never inherited by a child.
int ouvrir(const Emplacement& ou, const std::string& nom, int drapeaux,
           mode_t mode = 0);

// Whether `nom`, in the directory at `ou` and not followed if a link, is
// the file open as `fd` (meneA of systeme.h, for a bare descriptor).
bool meneA(const Emplacement& ou, const std::string& nom, int fd);

// What `info` says of a file, to see later whether it changed.
Empreinte empreinteDe(const struct stat& info);

} // namespace systeme

#endif
