#!/usr/bin/env bash
# Usage: package_install_test.sh BUILD_DIR VERSION
# Makes the packages of the build, unpacks them with dpkg -x into a scratch
# root and runs the installed programs from there, with a scratch home: the
# window programs show their main window offscreen, polvane-migrator creates
# a store, the command-line tools answer --help and --version.
set -euo pipefail
build="$1"
version="$2"
scratch=$(mktemp -d /tmp/polvane-package-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1 \
  || { cat "$scratch/cpack.log" >&2; fail "cpack could not make the packages"; }
suite=$(ls "$scratch"/pkg/polvane_*.deb 2>/dev/null | head -n1)
tools=$(ls "$scratch"/pkg/polvane-tools_*.deb 2>/dev/null | head -n1)
[ -n "$suite" ] || fail "no polvane_*.deb made"
[ -n "$tools" ] || fail "no polvane-tools_*.deb made"
for deb in "$suite" "$tools"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: version $(dpkg-deb -f "$deb" Version), not $version"
  dpkg-deb -f "$deb" Depends | grep -q 'libqt6' || fail "$deb: no Qt among its dependencies"
  dpkg-deb -x "$deb" "$scratch/root"
done
# The simulators are not in the suite's package, and the reverse.
dpkg-deb -c "$suite" | grep -q 'polvane-sim-' && fail "a simulator in the suite's package"
dpkg-deb -c "$tools" | grep -q 'bin/polvane-reader' && fail "Reader in the tools' package"

usr="$scratch/root/usr"
for f in bin/polvane-reader bin/polvane-registrar bin/polvane-reporter bin/polvane-kestrel bin/polvane-plover \
         bin/polvane-loader bin/polvane-migrator bin/polvane-dlms bin/polvane-storegen bin/polvane-sim-modem433 \
         share/polvane/db/schema.sql share/polvane/db/type_unit.csv share/polvane/help/Polvane.html \
         share/polvane/help/reader.html share/polvane/help/registrar.html share/polvane/help/reporter.html \
         share/applications/polvane-reader.desktop share/icons/hicolor/scalable/apps/polvane-reader.svg \
         share/icons/hicolor/48x48/apps/polvane-reader.png share/icons/hicolor/256x256/apps/polvane-reader.png \
         share/man/man1/polvane-migrator.1.gz share/man/man1/polvane-dlms.1.gz; do
  [ -e "$usr/$f" ] || fail "the packages lack /usr/$f"
done
for desktop in "$usr"/share/applications/*.desktop; do
  desktop-file-validate "$desktop" || fail "$desktop does not validate"
done

# A scratch user: settings, store and documents of its own.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen POLVANE_NO_OPEN=1
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
cd "$scratch"   # nothing is found through the working folder

"$usr/bin/polvane-dlms" --help >/dev/null || fail "polvane-dlms --help"
[ "$("$usr/bin/polvane-dlms" --version)" = "polvane-dlms $version" ] || fail "polvane-dlms --version: $("$usr/bin/polvane-dlms" --version)"
[ "$("$usr/bin/polvane-migrator" --version)" = "polvane-migrator $version" ] || fail "polvane-migrator --version"
"$usr/bin/polvane-sim-gps" --version | grep -qx "polvane-sim-gps $version" || fail "polvane-sim-gps --version"
"$usr/bin/polvane-migrator" --install --quiet || fail "polvane-migrator --install"
[ -f "$XDG_DATA_HOME/Polvane/Db/polvane.db" ] || fail "polvane-migrator --install made no store"

for program in reader registrar reporter kestrel plover loader; do
  shot="$scratch/$program.png"
  POLVANE_SCREENSHOT="$shot" timeout 120 "$usr/bin/polvane-$program" >"$scratch/$program.log" 2>&1 \
    || { cat "$scratch/$program.log" >&2; fail "polvane-$program did not start and close (exit $?)"; }
  [ -s "$shot" ] || { cat "$scratch/$program.log" >&2; fail "polvane-$program showed no window"; }
done
echo "packages $(basename "$suite") and $(basename "$tools"): installed programs run"
