#!/usr/bin/env bash
# Checks how Tarvel reaches its users, from a configured and built build
# directory: the install rules, the manual page and the Debian package,
# whose binary then plays one scripted game.
#
#   tests/paquet.sh [BUILD_DIR]     (default: build)
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$racine/build}" && pwd)
travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT

echec() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

echo "-- manual page renders without a warning"
avertissements=$(groff -man -ww -z "$racine/doc/tarvel.6" 2>&1)
[ -z "$avertissements" ] || echec "groff: $avertissements"

echo "-- cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$travail/prefixe" >/dev/null
[ -x "$travail/prefixe/bin/tarvel" ] || echec "no bin/tarvel"
[ -f "$travail/prefixe/share/man/man6/tarvel.6" ] || echec "no share/man/man6/tarvel.6"

echo "-- the Debian package"
(cd "$build" && cpack -G DEB -B "$travail/paquet" >"$travail/cpack.log" 2>&1) ||
    { cat "$travail/cpack.log"; echec "cpack"; }
deb=$(ls "$travail"/paquet/tarvel_1.0_*.deb)
info=$(dpkg-deb --info "$deb")
for champ in "Package: tarvel" "Version: 1.0" "Section: games" \
    "Maintainer: " "Depends: .*libc6" "Description: number-guessing game"; do
    grep -q "^ $champ" <<<"$info" || echec "control has no '$champ'"
done
contenu=$(dpkg-deb --contents "$deb")
for chemin in ./usr/bin/tarvel ./usr/share/man/man6/tarvel.6; do
    grep -q " $chemin\$" <<<"$contenu" || echec "package has no $chemin"
done
dpkg-deb -x "$deb" "$travail/extrait"

echo "-- the packaged game plays a scripted game"
# Guesses 0 to 100 in turn: the game ends on the secret, the next number
# becomes the record's name and the one after answers the replay question.
mkdir "$travail/partie"
{ printf 'x\n2\n'; seq 0 100; } >"$travail/entree"
(cd "$travail/partie" && "$travail/extrait/usr/bin/tarvel" \
    <"$travail/entree" >"$travail/sortie" 2>"$travail/erreurs") ||
    echec "the game exited with status $?"
banniere='Tarvel v1.0 par Dral (avec un accent circonflexe sur le a !)'
[ "$(head -n 1 "$travail/sortie")" = "$banniere" ] || echec "no opening banner"
fin=$(printf '%s\n\n' "$banniere" | od -c)
[ "$(tail -c $((${#banniere} + 2)) "$travail/sortie" | od -c)" = "$fin" ] ||
    echec "no closing banner"
grep -q "^Felicitation, vous venez de decrocher la 1re place !\$" "$travail/sortie" ||
    echec "the game set no record"
[ ! -s "$travail/erreurs" ] || echec "standard error: $(cat "$travail/erreurs")"
[ "$(wc -l <"$travail/partie/scoresTarvel.dral")" -eq 9 ] ||
    echec "the score file is not ten lines"
echo "package checks passed"
