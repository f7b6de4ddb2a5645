#!/bin/sh
# Makes the zip for Windows players: tarvel.exe, stripped; README.txt and
# LICENSE.txt as Windows text files (CR LF); the manual in HTML, in English
# and French, made from the Windows manual pages that page-windows.sh draws
# from the manual pages' one source.
#
# Two builds of one commit give the same zip, bit for bit, wherever they
# build. The date of every file is the last commit's (SOURCE_DATE_EPOCH
# when it is set; outside git, the day of the game's first release), and
# so is the time in the program's header, which strip writes from
# SOURCE_DATE_EPOCH. The program holds no path: its debugging sections, the
# only place that names the build directory, are stripped. Every file gets
# the same permissions, and zip stores the entries in the order given, with
# times in UTC and no extra fields (-X: no access or change time, no
# owner).
#
# Usage: zip-windows.sh ZIP SOURCE TARVEL_EXE STRIP WORK_DIR
set -eu
zip=$1 source=$2 programme=$3 strip=$4 travail=$5

for outil in "$strip" mandoc zip; do
    command -v "$outil" >/dev/null ||
        { echo "the Windows zip needs $outil: apt-get install mandoc zip" >&2; exit 1; }
done

SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct \
    2>/dev/null || echo 1394668800)}
export SOURCE_DATE_EPOCH

rm -rf "$travail"
mkdir -p "$travail"
# strip writes this date into the program's header, where the link left 0.
"$strip" -o "$travail/tarvel.exe" "$programme"
sed 's/$/\r/' "$source/doc/README-windows.txt" >"$travail/README.txt"
sed 's/$/\r/' "$source/LICENSE" >"$travail/LICENSE.txt"
sh "$source/cmake/page-windows.sh" "$source/doc/tarvel.6" >"$travail/tarvel.6"
sh "$source/cmake/page-windows.sh" "$source/doc/tarvel.fr.6" >"$travail/tarvel.fr.6"
mandoc -T html "$travail/tarvel.6" >"$travail/tarvel.html"
mandoc -T html "$travail/tarvel.fr.6" >"$travail/tarvel.fr.html"
rm "$travail/tarvel.6" "$travail/tarvel.fr.6"

chmod 0644 "$travail"/*
touch -h -d "@$SOURCE_DATE_EPOCH" "$travail"/*

rm -f "$zip"
(cd "$travail" && TZ=UTC zip -X -q -9 "$zip" \
    tarvel.exe README.txt LICENSE.txt tarvel.html tarvel.fr.html)
echo "made $zip"
