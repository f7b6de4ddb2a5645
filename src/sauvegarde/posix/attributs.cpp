// Tarvel: what the new file takes of the old one on POSIX: owner and group,
// then mode, then exactly its access ACL (P11 of DESIGN.md; "On Linux" says
// why in that order), or why it cannot, so that the table is rewritten in
// place instead; and an ACL inherited from the directory taken off. Where
// the system shows no ACL, none can be kept: no table is given to a new
// file ("macOS and the BSDs").
#include "sauvegarde/posix/posix.h"
#include "sauvegarde/systeme.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#ifdef TARVEL_HAVE_ACL_XATTR
#include <sys/xattr.h>
#endif
#include <unistd.h>

namespace systeme {

#ifdef TARVEL_HAVE_ACL_XATTR
namespace {

const char* const aclAcces = "system.posix_acl_access";

// Gives the new file `vers` exactly the access ACL of the old one `de`: its
// ACL, so that the users it names may still save, or none when it has none.
bool copierAcl(int de, int vers)
{
    const ssize_t taille = ::fgetxattr(de, aclAcces, nullptr, 0);
    if (taille < 0 && errno == ENODATA) {
        return ::fremovexattr(vers, aclAcces) == 0 || errno == ENODATA;
    }
    if (taille < 0) {
        return errno == ENOTSUP; // a file system without ACLs
    }
    std::vector<char> valeur(static_cast<std::size_t>(taille));
    const ssize_t lue = ::fgetxattr(de, aclAcces, valeur.data(), valeur.size());
    return lue >= 0 && ::fsetxattr(vers, aclAcces, valeur.data(),
                                   static_cast<std::size_t>(lue), 0) == 0;
}

} // namespace

// The contract lets another system change `tmp`; this one need not.
// cppcheck-suppress constParameter
Attributs garderAttributs(const TableOuverte& ancienne, Temporaire& tmp)
{
    struct stat avant {};
    struct stat nouveau {};
    if (::fstat(numero(ancienne.d), &avant) != 0 ||
        ::fstat(numero(tmp.d), &nouveau) != 0) {
        return Attributs::echec;
    }
    if ((nouveau.st_uid != avant.st_uid || nouveau.st_gid != avant.st_gid) &&
        ::fchown(numero(tmp.d), avant.st_uid, avant.st_gid) != 0) {
        // EINVAL: an owner that this user namespace cannot name.
        return errno == EACCES || errno == EPERM || errno == EINVAL
                   ? Attributs::impossible
                   : Attributs::echec;
    }
    if (::fchmod(numero(tmp.d), avant.st_mode & 07777) != 0) {
        return Attributs::echec;
    }
    return copierAcl(numero(ancienne.d), numero(tmp.d)) ? Attributs::gardes
                                                        : Attributs::impossible;
}
#else
// No ACL can be seen or given here: a new file in the table's place could
// be shared otherwise than the table was (its ACL lost, or one the
// directory gives new files gained). So none takes its place: the table is
// rewritten in place (Capacites::remplacementParRenommage).
Attributs garderAttributs(const TableOuverte& /*ancienne*/, Temporaire& /*tmp*/)
{
    return Attributs::impossible;
}
#endif

// The permission bits that a new file gets under the current umask, which
// is left as it was.
// cppcheck-suppress constParameter
bool attributsParDefaut(Temporaire& tmp)
{
    const mode_t masque = ::umask(0);
    ::umask(masque);
    return ::fchmod(numero(tmp.d), 0666 & ~masque) == 0;
}

} // namespace systeme
