// The version resource of the built game, as Windows reads it for the
// file's properties: the product's name, the project's version, its
// description, copyright and the program's original name. Windows' own
// version.dll reads it here; the game itself never loads that DLL.
#include <gtest/gtest.h>

#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include <windows.h>

namespace {

// The text of `nom` in the resource's US English, Unicode block, in ASCII;
// empty when there is none.
std::string texteDe(const std::vector<char>& bloc, const std::wstring& nom)
{
    void* valeur = nullptr;
    UINT longueur = 0;
    const std::wstring chemin = L"\\StringFileInfo\\040904B0\\" + nom;
    if (::VerQueryValueW(bloc.data(), chemin.c_str(), &valeur, &longueur) ==
            0 ||
        longueur == 0) {
        return {};
    }
    // The length counts the final L'\0'.
    const std::wstring large(static_cast<const wchar_t*>(valeur), longueur - 1);
    return {large.begin(), large.end()};
}

TEST(Version, TheGameCarriesItsNameVersionAndCopyright)
{
    const std::wstring programme =
        std::filesystem::path(TARVEL_EXE).make_preferred().wstring();
    DWORD zero = 0;
    const DWORD taille = ::GetFileVersionInfoSizeW(programme.c_str(), &zero);
    ASSERT_NE(taille, 0U) << "no version resource: " << ::GetLastError();
    std::vector<char> bloc(taille);
    ASSERT_NE(::GetFileVersionInfoW(programme.c_str(), 0, taille, bloc.data()),
              0);

    void* valeur = nullptr;
    UINT longueur = 0;
    ASSERT_NE(::VerQueryValueW(bloc.data(), L"\\", &valeur, &longueur), 0);
    const auto* fixe = static_cast<const VS_FIXEDFILEINFO*>(valeur);
    // The major version in the high 16 bits, the minor in the low ones.
    const DWORD version = (static_cast<DWORD>(TARVEL_VERSION_MAJEUR) << 16U) |
                          static_cast<DWORD>(TARVEL_VERSION_MINEUR);
    EXPECT_EQ(fixe->dwFileVersionMS, version);
    EXPECT_EQ(fixe->dwProductVersionMS, version);

    const struct {
        const wchar_t* nom;
        std::string attendu;
    } champs[] = {
        {L"ProductName", "Tarvel"},
        {L"ProductVersion", TARVEL_VERSION},
        {L"FileVersion", TARVEL_VERSION},
        {L"FileDescription", TARVEL_DESCRIPTION},
        {L"LegalCopyright", TARVEL_COPYRIGHT},
        {L"OriginalFilename", "tarvel.exe"},
    };
    for (const auto& champ : champs) {
        EXPECT_EQ(texteDe(bloc, champ.nom), champ.attendu)
            << std::string(champ.nom, champ.nom + std::wcslen(champ.nom));
    }
}

} // namespace
