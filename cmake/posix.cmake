# What the POSIX side of the save (src/sauvegarde/posix/) may use beyond
# POSIX.1-2008 and flock(2), each found by trying it, never by the system's
# name, and given to that code as a definition TARVEL_HAVE_...; each has a
# fallback there, and what a fallback promises less is declared in
# systeme::capacites (posix/capacites.cpp, DESIGN.md's "macOS and the BSDs").
#
# The portable flavour (TARVEL_PORTABLE) compiles every file of src/ as
# POSIX.1-2008 alone, and takes none of Linux's extras even where they are
# there, so that Linux runs the fallbacks that macOS and the BSDs get. What
# POSIX itself has but not every system (O_SEARCH, st_mtim) and a system's
# own durable sync (F_FULLFSYNC) are tried in both flavours, under the
# flavour's own definitions.
include(CheckCXXSourceCompiles)

set(TARVEL_OPTIONS_PORTABLES -U_GNU_SOURCE -D_POSIX_C_SOURCE=200809L)
if(TARVEL_PORTABLE)
  string(JOIN " " CMAKE_REQUIRED_FLAGS ${TARVEL_OPTIONS_PORTABLES})
endif()

# Tries `source`, a program that must compile and link, and adds
# TARVEL_HAVE_${nom} to TARVEL_EXTRAS when it does. A Linux extra
# (`linux` given) is not tried in the portable flavour. Each flavour keeps
# its answers apart in the cache, so that switching TARVEL_PORTABLE in one
# build directory tries again.
set(TARVEL_EXTRAS)
function(tarvel_essayer nom genre source)
  if(genre STREQUAL "linux" AND TARVEL_PORTABLE)
    message(STATUS "TARVEL_HAVE_${nom}: off in the portable flavour")
    return()
  endif()
  if(TARVEL_PORTABLE)
    set(resultat TARVEL_ESSAI_PORTABLE_${nom})
  else()
    set(resultat TARVEL_ESSAI_${nom})
  endif()
  check_cxx_source_compiles("${source}" ${resultat})
  if(${resultat})
    list(APPEND TARVEL_EXTRAS TARVEL_HAVE_${nom})
    set(TARVEL_EXTRAS ${TARVEL_EXTRAS} PARENT_SCOPE)
  endif()
endfunction()

# A rename that takes a name only while no file has it.
tarvel_essayer(RENAMEAT2 linux [[
#include <cstdio>
#include <fcntl.h>
int main() { return renameat2(AT_FDCWD, "a", AT_FDCWD, "b", RENAME_NOREPLACE); }
]])
# A descriptor of a directory or link that reads nothing of it, and
# readlinkat() of such a link by its descriptor.
tarvel_essayer(O_PATH linux [[
#include <fcntl.h>
#include <unistd.h>
int main()
{
    char cible[8];
    const int d = openat(AT_FDCWD, "l", O_PATH | O_NOFOLLOW);
    return static_cast<int>(readlinkat(d, "", cible, sizeof cible));
}
]])
# The access ACL read, written and taken off as an extended attribute.
tarvel_essayer(ACL_XATTR linux [[
#include <cerrno>
#include <sys/xattr.h>
int main()
{
    char valeur[8];
    if (fgetxattr(0, "system.posix_acl_access", valeur, sizeof valeur) < 0 &&
        errno == ENODATA) {
        return fremovexattr(1, "system.posix_acl_access");
    }
    return fsetxattr(1, "system.posix_acl_access", valeur, sizeof valeur, 0);
}
]])
# A sync of the whole file system that holds a file.
tarvel_essayer(SYNCFS linux [[
#include <unistd.h>
int main() { return syncfs(0); }
]])
# Room reserved in a file without changing its size.
tarvel_essayer(FALLOCATE linux [[
#include <fcntl.h>
int main() { return fallocate(0, FALLOC_FL_KEEP_SIZE, 0, 1); }
]])
# POSIX's own descriptor of a directory that may be searched, not read.
tarvel_essayer(O_SEARCH posix [[
#include <fcntl.h>
int main() { return openat(AT_FDCWD, ".", O_SEARCH | O_DIRECTORY); }
]])
# File times to the nanosecond, as POSIX.1-2008 names them, or as the BSDs
# and macOS do outside it.
tarvel_essayer(ST_MTIM posix [[
#include <sys/stat.h>
int main() { struct stat s {}; return static_cast<int>(s.st_mtim.tv_nsec + s.st_ctim.tv_nsec); }
]])
tarvel_essayer(ST_MTIMESPEC posix [[
#include <sys/stat.h>
int main() { struct stat s {}; return static_cast<int>(s.st_mtimespec.tv_nsec + s.st_ctimespec.tv_nsec); }
]])
# A sync that also empties the disk's own cache (macOS, where fsync does not).
tarvel_essayer(F_FULLFSYNC system [[
#include <fcntl.h>
int main() { return fcntl(0, F_FULLFSYNC); }
]])
unset(CMAKE_REQUIRED_FLAGS)

