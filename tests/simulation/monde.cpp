// The simulated system's state, and what a crash may leave of it.
//
// Design note: the model of crashes. A file's content is kept twice: what
// reads see, and what is durable, which a sync of the file makes equal;
// between the two lie the writes and cuts made since its last sync, in
// order. A directory's entries are kept likewise: what a look sees, what is
// durable, and the changes made since the directory's last sync (a
// creation, a rename, a removal), in order. A sync of a file makes its
// content durable, never its name; only a sync of its directory does, and
// a sync of one directory none of the other's. A mount point is no entry
// of its directory: it is there after a crash as before. A failed sync
// makes nothing durable.
//
// A crash, at any moment, keeps of the directory its durable entries and
// any first part of its later changes, in their order, as file systems that
// journal their metadata do (a rename is one change, whole or not at all);
// and of each file its durable content and any first part of its later
// writes and cuts, in their order, the first write it does not keep whole
// being kept block by block (4 KiB), any of its blocks or none. Nothing
// else is lost or made up: no file appears with another's content, and a
// kept entry leads to its file as it is kept. File systems that reorder
// metadata, or tear a block, are not modelled. The crash states are those
// of the table's name in the first directory.
#include "simulation/monde.h"

#include "sauvegarde/noms.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {

constexpr std::uint64_t bloc = 4096;

// `contenu` with `op` applied.
void appliquer(std::string& contenu, const Operation& op)
{
    if (!op.ecriture) {
        contenu.resize(static_cast<std::size_t>(op.position));
        return;
    }
    const std::size_t fin =
        static_cast<std::size_t>(op.position) + op.octets.size();
    if (contenu.size() < fin) {
        contenu.resize(fin, '\0');
    }
    contenu.replace(static_cast<std::size_t>(op.position), op.octets.size(),
                    op.octets);
}

// The write `op` kept for the blocks whose bits are set in `blocs`.
void appliquerEnPartie(std::string& contenu, const Operation& op,
                       unsigned blocs)
{
    const std::uint64_t debut = op.position;
    const std::uint64_t fin = debut + op.octets.size();
    for (std::uint64_t b = debut / bloc; b * bloc < fin; ++b) {
        const auto rang = static_cast<unsigned>(b - debut / bloc);
        if (rang >= 32 || (blocs & (1U << rang)) == 0) {
            continue;
        }
        const std::uint64_t de = std::max(debut, b * bloc);
        const std::uint64_t a = std::min(fin, (b + 1) * bloc);
        appliquer(contenu,
                  {true, de,
                   op.octets.substr(static_cast<std::size_t>(de - debut),
                                    static_cast<std::size_t>(a - de))});
    }
}

// Every content that a crash may leave of `f`.
std::vector<std::string> contenusApresPanne(const Fichier& f)
{
    std::vector<std::string> etats;
    std::string contenu = f.durable;
    for (const Operation& op : f.nonSynchros) {
        etats.push_back(contenu);
        if (op.ecriture) {
            const std::uint64_t blocs =
                (op.position + op.octets.size() + bloc - 1) / bloc -
                op.position / bloc;
            // Each block kept or not, for the first few; a longer write is
            // kept as any number of its first blocks.
            if (blocs <= 4) {
                for (unsigned partie = 1; partie + 1 < (1U << blocs);
                     ++partie) {
                    std::string torn = contenu;
                    appliquerEnPartie(torn, op, partie);
                    etats.push_back(torn);
                }
            } else {
                for (unsigned premiers = 1; premiers < blocs; ++premiers) {
                    std::string torn = contenu;
                    appliquerEnPartie(
                        torn, op, premiers >= 32 ? ~0U : (1U << premiers) - 1);
                    etats.push_back(torn);
                }
            }
        }
        appliquer(contenu, op);
    }
    etats.push_back(contenu);
    std::sort(etats.begin(), etats.end());
    etats.erase(std::unique(etats.begin(), etats.end()), etats.end());
    return etats;
}

// Where the table's name leads after a crash that kept the first `n`
// changes of the journal: a regular file, or 0 (no file, or a link).
std::uint64_t tableApres(const Monde& m, std::size_t n)
{
    std::map<std::string, std::uint64_t> entrees = m.durables;
    for (std::size_t i = 0; i < n; ++i) {
        const Changement& c = m.journal[i];
        if (c.apres == 0) {
            entrees.erase(c.nom);
        } else {
            entrees[c.nom] = c.apres;
        }
    }
    const auto ou = entrees.find(m.nomTable);
    if (ou == entrees.end()) {
        return 0;
    }
    const auto f = m.fichiers.find(ou->second);
    return f == m.fichiers.end() || f->second.lien ? 0 : ou->second;
}

} // namespace

Monde*& mondeActuel()
{
    static Monde* actuel = nullptr;
    return actuel;
}

std::vector<std::string>& violations()
{
    static std::vector<std::string> notees;
    return notees;
}

std::string dossierDe(const std::string& cle)
{
    const std::size_t barre = cle.rfind('/');
    return barre == std::string::npos ? "" : cle.substr(0, barre + 1);
}

std::string nomDe(const std::string& cle)
{
    return cle.substr(dossierDe(cle).size());
}

std::uint64_t Monde::entree(const std::string& nom) const
{
    const auto ou = entrees.find(nom);
    return ou == entrees.end() ? 0 : ou->second;
}

std::string Monde::nomDuVerrou(const std::string& dossier) const
{
    return dossier + nomAnnexe(nomTable, suffixeVerrou, 255);
}

std::uint64_t Monde::objetDuVerrou(const std::string& dossier) const
{
    return entree(systeme == Systeme::windows ? nomDuVerrou(dossier)
                                              : dossier + nomTable);
}

std::uint64_t Monde::noms(std::uint64_t fichier) const
{
    return static_cast<std::uint64_t>(
        std::count_if(entrees.begin(), entrees.end(), [&](const auto& e) {
            return e.second == fichier && montages.count(e.first) == 0;
        }));
}

void Monde::changerEntree(const std::string& nom, std::uint64_t fichier)
{
    journal.push_back({nom, entree(nom), fichier});
    if (fichier == 0) {
        entrees.erase(nom);
    } else {
        entrees[nom] = fichier;
    }
}

std::uint64_t Monde::nouveauFichier(const std::string& contenu, bool durable)
{
    const std::uint64_t n = prochainFichier++;
    Fichier& f = fichiers[n];
    f.contenu = contenu;
    if (durable) {
        f.durable = contenu;
    } else if (!contenu.empty()) {
        f.nonSynchros.push_back({true, 0, contenu});
    }
    f.modifie = f.change = grain();
    return n;
}

void Monde::modifier(std::uint64_t fichier, const Operation& op)
{
    Fichier& f = fichiers.at(fichier);
    appliquer(f.contenu, op);
    f.nonSynchros.push_back(op);
    f.modifie = f.change = grain();
}

void Monde::synchroniser(std::uint64_t fichier)
{
    if (fichier == 0) {
        synchroniserDossier("");
        return;
    }
    Fichier& f = fichiers.at(fichier);
    f.durable = f.contenu;
    f.nonSynchros.clear();
}

void Monde::synchroniserDossier(const std::string& dossier)
{
    std::vector<Changement> reste;
    for (const Changement& c : journal) {
        if (dossierDe(c.nom) != dossier) {
            reste.push_back(c);
        } else if (c.apres == 0) {
            durables.erase(c.nom);
        } else {
            durables[c.nom] = c.apres;
        }
    }
    journal = std::move(reste);
}

int Monde::ouvertsParDAutres(std::uint64_t fichier, int pid) const
{
    return static_cast<int>(
        std::count_if(ouvertures.begin(), ouvertures.end(), [&](const auto& o) {
            return o.second.fichier == fichier && o.second.pid != pid &&
                   !o.second.verrou;
        }));
}

std::int64_t Monde::grain() const
{
    return horloge / grainDesTemps;
}

std::vector<std::optional<std::string>> etatsApresPanne(const Monde& m)
{
    std::vector<std::optional<std::string>> etats;
    for (std::size_t n = 0; n <= m.journal.size(); ++n) {
        const std::uint64_t f = tableApres(m, n);
        if (f == 0) {
            etats.emplace_back();
            continue;
        }
        std::vector<std::string> contenus =
            contenusApresPanne(m.fichiers.at(f));
        std::move(contenus.begin(), contenus.end(), std::back_inserter(etats));
    }
    std::sort(etats.begin(), etats.end());
    etats.erase(std::unique(etats.begin(), etats.end()), etats.end());
    return etats;
}

std::string cleDesPannes(const Monde& m)
{
    std::string cle;
    for (std::size_t n = 0; n <= m.journal.size(); ++n) {
        const std::uint64_t f = tableApres(m, n);
        cle += f == 0 ? "|-" : "|+";
        if (f == 0) {
            continue;
        }
        const Fichier& fichier = m.fichiers.at(f);
        cle += ":" + std::to_string(fichier.durable.size()) + ":" +
               fichier.durable;
        for (const Operation& op : fichier.nonSynchros) {
            cle += (op.ecriture ? "w" : "t") + std::to_string(op.position) +
                   ":" + std::to_string(op.octets.size()) + ":" + op.octets;
        }
    }
    return cle;
}

} // namespace sim
