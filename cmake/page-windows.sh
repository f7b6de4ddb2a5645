#!/bin/sh
# Writes the Windows manual page made from a page of doc/ (the Linux one as
# it stands): the lines between '.\" {{ Linux' and '.\" }} Linux' go; those
# between '.\" {{ Windows' and '.\" }} Windows' stay, less the '.ig' and
# '..' lines that hide them from the Linux page; the markers go too. Every
# other line is both systems' and stays as it is.
#
# Usage: page-windows.sh PAGE >WINDOWS_PAGE
set -eu
awk '
/^\.\\" \{\{ Linux$/ { linux = 1; next }
/^\.\\" \}\} Linux$/ { linux = 0; next }
/^\.\\" \{\{ Windows$/ { windows = 1; next }
/^\.\\" \}\} Windows$/ { windows = 0; next }
linux { next }
windows && (/^\.ig$/ || /^\.\.$/) { next }
{ print }
END { if (linux || windows) { print "unclosed block" > "/dev/stderr"; exit 1 } }
' "$1"
