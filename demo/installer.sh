#!/bin/sh
# Demo platform installer. Run silently by the mini installer as
#     nvinstaller.exe /S "/unpack=<folder>" /launch=off
# it unpacks the demo platform (NorvoLauncher.exe) into <folder> and writes lmupdate.ini with
# the package version. <folder> may be a host path or a Windows-form path ("C:\Games\X"),
# which is mapped through KX_DRIVES ("C=/a;D=/b"; by default C: is $HOME; Z: is / unless the
# map names it).
#
# This file is only the head: kxdevserver --package-demo puts the files of platform/ in place
# of the payload line below and serves the result as the installer package.
set -eu

usage() {
    echo "usage: $0 /S \"/unpack=<folder>\" [/launch=off]" >&2
    exit 2
}

# The host folder of a drive letter, from KX_DRIVES or the defaults.
drive_root() {
    root=$(printf '%s\n' "${KX_DRIVES:-}" | tr ';' '\n' | sed -n "s|^[$1]=||p" | head -n 1)
    if [ -z "$root" ]; then
        case "$1" in
            Cc) [ -n "${KX_DRIVES:-}" ] || root=$HOME ;;
            Zz) root=/ ;;
        esac
    fi
    printf '%s' "$root"
}

host_path() {
    case "$1" in
        [A-Za-z]:*)
            letter=$(printf '%s' "$1" | cut -c1)
            upper=$(printf '%s' "$letter" | tr 'a-z' 'A-Z')
            lower=$(printf '%s' "$letter" | tr 'A-Z' 'a-z')
            root=$(drive_root "$upper$lower")
            if [ -z "$root" ]; then
                echo "drive $upper: is not mapped (KX_DRIVES)" >&2
                exit 2
            fi
            rest=$(printf '%s' "$1" | cut -c3- | tr '\\' '/')
            printf '%s/%s' "${root%/}" "${rest#/}"
            ;;
        *) printf '%s' "$1" ;;
    esac
}

silent=0
unpack=
launch=on
for arg in "$@"; do
    case "$arg" in
        /S) silent=1 ;;
        /unpack=*) unpack=${arg#/unpack=} ;;
        /launch=*) launch=${arg#/launch=} ;;
        *) usage ;;
    esac
done
[ "$silent" = 1 ] && [ -n "$unpack" ] || usage

dest=$(host_path "$unpack")
mkdir -p "$dest"

# kx_unpack NAME MODE: the base64 text on standard input becomes dest/NAME.
kx_unpack() {
    mkdir -p "$(dirname "$dest/$1")"
    base64 -d > "$dest/$1"
    chmod "$2" "$dest/$1"
}

# The launcher reads its version from here; "Version=" must be the second line.
kx_finish() {
    printf '[Setting]\r\nVersion=%s\r\n' "$KX_VERSION" > "$dest/lmupdate.ini"
    if [ "$launch" != off ]; then
        "$dest/NorvoLauncher.exe" &
    fi
    echo "demo platform $KX_VERSION installed into $dest"
}

#@KX_PAYLOAD@
echo "$0 carries no payload: serve it with kxdevserver --package-demo" >&2
exit 3
