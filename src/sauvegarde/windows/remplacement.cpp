// Tarvel: the Windows save's lock, its new table, and the step that puts
// the new table in the old one's place ("On Windows" in DESIGN.md). In
// order: the lock, a byte of a lock file that is only ever read, and its
// wait (P4, P5); the hidden temporary file and its leftovers (P16); the
// security descriptor and attributes it takes (P11); the rename by handle and
// the flush of the file at the name (P7).
#include "sauvegarde/noms.h"
#include "sauvegarde/windows/commun.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace systeme {

namespace {

using Horloge = std::chrono::steady_clock;

// The attributes a new table keeps of the old one's.
constexpr DWORD attributsGardes = FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Where the lock sits in the lock file: one byte far past its end, which
// no read or write of the file ever reaches.
constexpr DWORD64 octetDuVerrou = DWORD64{1} << 62;

// How long a save that finds the lock held sleeps before it tries again:
// short beside a save's own time, long enough not to load the machine.
constexpr std::chrono::milliseconds entreDeuxPrises{20};

enum class Essai {
    pris,       // the lock is ours
    tenu,       // something else holds it
    sansVerrou, // the file system has no byte-range locks
    impossible  // no lock can be taken here (errno)
};

// Whether `d` is a plain file with this name alone: not a folder, not a
// link or other reparse point, with no other hard link, so that locking it
// touches nobody's file but the game's. EEXIST for anything else.
bool fichierSimple(const Descripteur& d)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(poignee(d), &info) == 0) {
        return echecWin32();
    }
    if ((info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        info.nNumberOfLinks != 1) {
        errno = EEXIST;
        return false;
    }
    return true;
}

// Tries once to take the lock in the lock file `nom`, made empty and hidden
// when absent. Opened for reading only, so that nothing is ever written
// to it, cut or removed, whoever owns it; never through a link. A file
// another program holds without sharing it is held, as a lock is.
Essai essayer(const std::wstring& nom, Descripteur& d)
{
    Descripteur ouvert = tenir(::CreateFileW(
        nom.c_str(), GENERIC_READ, partageTout, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT |
            FILE_FLAG_BACKUP_SEMANTICS,
        nullptr));
    if (!ouvert.ouvert()) {
        const DWORD erreur = ::GetLastError();
        if (erreur == ERROR_SHARING_VIOLATION) {
            return Essai::tenu;
        }
        errnoDe(erreur);
        return Essai::impossible;
    }
    if (!fichierSimple(ouvert)) {
        return Essai::impossible;
    }
    OVERLAPPED ou{};
    ou.Offset = static_cast<DWORD>(octetDuVerrou);
    ou.OffsetHigh = static_cast<DWORD>(octetDuVerrou >> 32);
    if (::LockFileEx(poignee(ouvert),
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &ou) != 0) {
        d = std::move(ouvert);
        return Essai::pris;
    }
    const DWORD erreur = ::GetLastError();
    switch (erreur) {
    case ERROR_LOCK_VIOLATION:
        return Essai::tenu;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_CALL_NOT_IMPLEMENTED:
        return Essai::sansVerrou;
    default:
        errnoDe(erreur);
        return Essai::impossible;
    }
}

// Creates `nom` beside the table for the new table: exclusively, without
// sharing, hidden. EEXIST when the name is taken.
bool prendre(const Emplacement& ou, const std::string& nom, Temporaire& tmp)
{
    const std::wstring large = chemin(ou, nom);
    if (large.empty()) {
        return false;
    }
    Descripteur d = tenir(::CreateFileW(
        large.c_str(),
        GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | WRITE_OWNER, 0,
        nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_WRITE_THROUGH,
        nullptr));
    if (!d.ouvert()) {
        const DWORD erreur = ::GetLastError();
        // A folder or a read-only file at the name refuses rather than
        // says it exists.
        const bool occupe =
            erreur == ERROR_ACCESS_DENIED &&
            ::GetFileAttributesW(large.c_str()) != INVALID_FILE_ATTRIBUTES;
        errnoDe(occupe ? ERROR_FILE_EXISTS : erreur);
        return false;
    }
    tmp.d = std::move(d);
    tmp.nom = nom;
    return true;
}

// The security descriptor `d` has: what `quoi` asks of it.
bool securite(HANDLE d, SECURITY_INFORMATION quoi,
              std::vector<unsigned char>& sd)
{
    DWORD taille = 0;
    ::GetKernelObjectSecurity(d, quoi, nullptr, 0, &taille);
    if (taille == 0) {
        return echecWin32();
    }
    sd.assign(taille, 0);
    return ::GetKernelObjectSecurity(d, quoi, sd.data(), taille, &taille) !=
               0 ||
           echecWin32();
}

// Whether a failure says the file system keeps no security at all (FAT).
bool sansSecurite()
{
    const DWORD erreur = ::GetLastError();
    return erreur == ERROR_NOT_SUPPORTED || erreur == ERROR_INVALID_FUNCTION ||
           erreur == ERROR_CALL_NOT_IMPLEMENTED;
}

// The owner and the group that the security descriptor `sd` names.
std::pair<PSID, PSID> proprietaires(const std::vector<unsigned char>& sd)
{
    PSID proprietaire = nullptr;
    PSID groupe = nullptr;
    BOOL parDefaut = FALSE;
    auto* p = const_cast<unsigned char*>(sd.data());
    ::GetSecurityDescriptorOwner(p, &proprietaire, &parDefaut);
    ::GetSecurityDescriptorGroup(p, &groupe, &parDefaut);
    return {proprietaire, groupe};
}

// Whether the owner and group of `de` and `vers` are the same.
bool memesProprietaires(const std::vector<unsigned char>& de,
                        const std::vector<unsigned char>& vers)
{
    const auto meme = [](PSID a, PSID b) {
        return a == b ||
               (a != nullptr && b != nullptr && ::EqualSid(a, b) != 0);
    };
    const auto [proprietaire, groupe] = proprietaires(de);
    const auto [autreProprietaire, autreGroupe] = proprietaires(vers);
    return meme(proprietaire, autreProprietaire) && meme(groupe, autreGroupe);
}

// Gives `d` the attributes `attributs`, and leaves its times as they are.
bool donnerAttributs(HANDLE d, DWORD attributs)
{
    FILE_BASIC_INFO info{};
    info.FileAttributes = attributs;
    return ::SetFileInformationByHandle(d, FileBasicInfo, &info, sizeof info) !=
               0 ||
           echecWin32();
}

// Whether a rename or an open refused with `erreur` was stopped by someone
// who holds `nom` open, rather than by the file's or the folder's rights.
bool tenuOuvert(const std::wstring& nom, DWORD erreur)
{
    if (erreur == ERROR_SHARING_VIOLATION || erreur == ERROR_LOCK_VIOLATION) {
        return true;
    }
    if (erreur != ERROR_ACCESS_DENIED) {
        return false;
    }
    Descripteur essai =
        tenir(::CreateFileW(nom.c_str(), DELETE, partageTout, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return essai.ouvert() || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// Renames the file `d` to `nom`, trying again while someone holds `nom`
// open. On failure errno says why: EBUSY when it was held all the time.
bool renommer(HANDLE d, const std::wstring& nom, bool remplacer)
{
    const std::size_t octets = nom.size() * sizeof(wchar_t);
    std::vector<unsigned char> tampon(sizeof(FILE_RENAME_INFO) + octets);
    FILE_RENAME_INFO info{};
    info.ReplaceIfExists = remplacer ? TRUE : FALSE;
    info.RootDirectory = nullptr;
    info.FileNameLength = static_cast<DWORD>(octets);
    std::memcpy(tampon.data(), &info, sizeof info);
    std::memcpy(tampon.data() + offsetof(FILE_RENAME_INFO, FileName),
                nom.c_str(), octets + sizeof(wchar_t));
    const Horloge::time_point limite = Horloge::now() + attenteFichierTenu;
    for (;;) {
        if (::SetFileInformationByHandle(d, FileRenameInfo, tampon.data(),
                                         static_cast<DWORD>(tampon.size())) !=
            0) {
            return true;
        }
        const DWORD erreur = ::GetLastError();
        if (remplacer && tenuOuvert(nom, erreur)) {
            if (Horloge::now() >= limite) {
                errno = EBUSY;
                return false;
            }
            std::this_thread::sleep_for(entreDeuxEssais);
            continue;
        }
        errnoDe(erreur);
        return false;
    }
}

// Whether `nom` has the read-only attribute.
bool lectureSeule(const std::wstring& nom)
{
    const DWORD attributs = ::GetFileAttributesW(nom.c_str());
    return attributs != INVALID_FILE_ATTRIBUTES &&
           (attributs & FILE_ATTRIBUTE_READONLY) != 0;
}

} // namespace

// Tried every `entreDeuxPrises` while something holds it, sleeping between
// tries; whoever holds it is never asked who it is.
Verrouillage prendreVerrou(const Emplacement& ou, Verrou& v,
                           std::chrono::milliseconds duree)
{
    const std::string nom =
        nomAnnexe(ou.nom, suffixeVerrou, longueurNomMax(ou));
    const std::wstring large = chemin(ou, nom);
    if (large.empty()) {
        return Verrouillage::echec;
    }
    const Horloge::time_point limite = Horloge::now() + duree;
    for (;;) {
        Descripteur d;
        switch (essayer(large, d)) {
        case Essai::pris:
            v.d = std::move(d);
            v.nom = nom;
            return Verrouillage::pris;
        case Essai::sansVerrou:
            return Verrouillage::sansVerrou;
        case Essai::impossible:
            return Verrouillage::echec;
        case Essai::tenu:
            break;
        }
        const auto reste = std::chrono::ceil<std::chrono::milliseconds>(
            limite - Horloge::now());
        if (reste <= std::chrono::milliseconds::zero()) {
            return Verrouillage::occupe;
        }
        std::this_thread::sleep_for(std::min(reste, entreDeuxPrises));
    }
}

// Any table at the name: the lock is the lock file's, not the table's.
bool verrouDe(const Verrou& /*v*/, const TableOuverte& /*t*/)
{
    return true;
}

bool creerExclusif(const Emplacement& ou, const std::string& nom,
                   Temporaire& tmp)
{
    return prendre(ou, nom, tmp);
}

// Held without sharing, as a save holds its temporary file: an open that
// succeeds finds a file nobody holds.
bool ouvrirAbandonne(const Emplacement& ou, const std::string& nom,
                     Descripteur& d)
{
    const std::wstring large = chemin(ou, nom);
    Descripteur reste = tenir(
        ::CreateFileW(large.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FILE_BASIC_INFO info{};
    if (large.empty() || !reste.ouvert() ||
        ::GetFileInformationByHandleEx(poignee(reste), FileBasicInfo, &info,
                                       sizeof info) == 0 ||
        (info.FileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    d = std::move(reste);
    return true;
}

// Through the handle that holds it: a delete by name would meet that very
// handle, which shares nothing.
bool effacerAbandonne(const Emplacement& /*ou*/, const std::string& /*nom*/,
                      const Descripteur& d)
{
    FILE_DISPOSITION_INFO effacer{};
    effacer.DeleteFile = TRUE;
    return ::SetFileInformationByHandle(poignee(d), FileDispositionInfo,
                                        &effacer, sizeof effacer) != 0 ||
           echecWin32();
}

// Deleted through its own handle: whatever now has its name is not touched.
void abandonner(const Emplacement& /*ou*/, Temporaire& tmp)
{
    const int erreur = errno;
    FILE_DISPOSITION_INFO effacer{};
    effacer.DeleteFile = TRUE;
    ::SetFileInformationByHandle(poignee(tmp.d), FileDispositionInfo, &effacer,
                                 sizeof effacer);
    tmp.d.fermer();
    errno = erreur;
}

// cppcheck-suppress constParameter ; the one signature for every system
Attributs garderAttributs(const TableOuverte& ancienne, Temporaire& tmp)
{
    const SECURITY_INFORMATION quoi = OWNER_SECURITY_INFORMATION |
                                      GROUP_SECURITY_INFORMATION |
                                      DACL_SECURITY_INFORMATION;
    std::vector<unsigned char> avant;
    if (securite(poignee(ancienne.d), quoi, avant)) {
        std::vector<unsigned char> nouveau;
        if (!securite(poignee(tmp.d), quoi, nouveau)) {
            return Attributs::echec;
        }
        if (!memesProprietaires(avant, nouveau) &&
            ::SetKernelObjectSecurity(poignee(tmp.d),
                                      OWNER_SECURITY_INFORMATION |
                                          GROUP_SECURITY_INFORMATION,
                                      avant.data()) == 0) {
            echecWin32();
            return Attributs::impossible;
        }
        SECURITY_DESCRIPTOR_CONTROL controle = 0;
        DWORD revision = 0;
        ::GetSecurityDescriptorControl(avant.data(), &controle, &revision);
        const SECURITY_INFORMATION dacl =
            DACL_SECURITY_INFORMATION |
            ((controle & SE_DACL_PROTECTED) != 0
                 ? PROTECTED_DACL_SECURITY_INFORMATION
                 : UNPROTECTED_DACL_SECURITY_INFORMATION);
        if (::SetKernelObjectSecurity(poignee(tmp.d), dacl, avant.data()) ==
            0) {
            echecWin32();
            return Attributs::impossible;
        }
    } else if (!sansSecurite()) {
        return Attributs::impossible; // it cannot be read: in place
    }
    FILE_BASIC_INFO info{};
    if (::GetFileInformationByHandleEx(poignee(ancienne.d), FileBasicInfo,
                                       &info, sizeof info) == 0) {
        echecWin32();
        return Attributs::echec;
    }
    return donnerAttributs(poignee(tmp.d),
                           (info.FileAttributes & attributsGardes) |
                               FILE_ATTRIBUTE_ARCHIVE)
               ? Attributs::gardes
               : Attributs::echec;
}

// cppcheck-suppress constParameter ; the one signature for every system
bool attributsParDefaut(Temporaire& tmp)
{
    return donnerAttributs(poignee(tmp.d), FILE_ATTRIBUTE_ARCHIVE);
}

// cppcheck-suppress constParameter ; the one signature for every system
Publication publier(const Emplacement& ou, Temporaire& tmp, TableOuverte* t,
                    bool remplacer)
{
    const std::wstring nom = chemin(ou, ou.nom);
    if (nom.empty()) {
        return Publication::pasFaite;
    }
    if (t != nullptr) {
        t->d.fermer();
    }
    bool fait = false;
    if (remplacer && lectureSeule(nom)) {
        errno = EACCES;
    } else {
        fait = renommer(poignee(tmp.d), nom, remplacer);
    }
    if (!fait) {
        // The old table, open again for a rewrite in place, when the name
        // still leads to it.
        const int erreur = errno;
        TableOuverte encore;
        if (t != nullptr && rouvrirTable(ou, encore) &&
            encore.empreinte.volume == t->empreinte.volume &&
            encore.empreinte.fichier == t->empreinte.fichier) {
            t->d = std::move(encore.d);
        }
        errno = erreur;
        return Publication::pasFaite;
    }
    return Publication::faite;
}

// Through a handle of its own: the new table's, which the rules close
// first, holds the file without sharing.
bool synchroniserNom(const Emplacement& ou)
{
    const std::wstring nom = chemin(ou, ou.nom);
    const Descripteur d =
        nom.empty() ? Descripteur() : ouvrirPatient(nom, GENERIC_WRITE);
    return d.ouvert() && synchroniser(d);
}

} // namespace systeme
