#!/usr/bin/env bash
# package.sh: builds dist/trelvo_<version>_<arch>.deb from the shared optimised build (build/)
# and checks it: the files it must hold, the desktop entry, the AppStream metainfo, the English
# catalogue built into the programs, the manual pages, and lintian with no error or warning.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package

scripts/configure-build.sh
cmake --build build --target trelvo trelvo-shrink docs package_doc
rm -rf dist
(cd build && cpack -G DEB >/dev/null)
rm -rf dist/_CPack_Packages
deb=$(ls dist/trelvo_*.deb)
echo "package: $deb"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | sed 's|^\./|/|')
missing=0
for file in /usr/bin/trelvo /usr/bin/trelvo-shrink \
  /usr/share/applications/trelvo.desktop /usr/share/metainfo/org.trelvo.Trelvo.metainfo.xml \
  /usr/share/icons/hicolor/16x16/apps/trelvo.png /usr/share/icons/hicolor/32x32/apps/trelvo.png \
  /usr/share/icons/hicolor/48x48/apps/trelvo.png /usr/share/icons/hicolor/scalable/apps/trelvo.svg \
  /usr/share/man/man1/trelvo.1.gz /usr/share/man/man1/trelvo-shrink.1.gz \
  /usr/share/bash-completion/completions/trelvo-shrink \
  /usr/share/doc/trelvo/copyright /usr/share/doc/trelvo/changelog.gz; do
  grep -qx "$file" <<<"$contents" || { echo "package.sh: $deb lacks $file" >&2; missing=1; }
done
[ "$missing" = 0 ]
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work"
# A hint (two main categories, say) is a fault too, though the tool exits 0 for it.
said=$(desktop-file-validate "$work/usr/share/applications/trelvo.desktop" 2>&1) || true
[ -z "$said" ] || { echo "package.sh: $said" >&2; exit 1; }
# With its translations: Name[ja], Comment[ja] and the rest must pass as well.
grep -q '^Comment\[ja\]=' "$work/usr/share/applications/trelvo.desktop"
appstreamcli validate --no-net "$work/usr/share/metainfo/org.trelvo.Trelvo.metainfo.xml"
# The catalogues are built into the programs: the packaged trelvo-shrink says an empty folder in
# English on an English desktop, and in Japanese on a Japanese one.
mkdir "$work/empty"
for case in "en_US.UTF-8:The folder has no JPG files" "ja_JP.UTF-8:フォルダにJPGファイルが無いか"; do
  said=$(HOME=$work LANG=${case%%:*} LANGUAGE= LC_ALL= LC_MESSAGES= \
    "$work/usr/bin/trelvo-shrink" -o "$work/out" "$work/empty" 2>&1) || true
  grep -qF "${case#*:}" <<<"$said" || { echo "package.sh: under LANG=${case%%:*}: $said" >&2; exit 1; }
done
for page in "$work"/usr/share/man/man1/*.1.gz; do
  # What lintian and man-db do: any warning of groff is a fault of the page.
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || { echo "package.sh: $page: $warnings" >&2; exit 1; }
done

# Errors and warnings fail: a publisher would have to mend either; notes are shown for whoever
# looks.
lintian --fail-on error,warning --display-info "$deb"
echo "package checked: $deb"
