#!/usr/bin/env bash
# Makes what the driver tests' guest boots from, under DIR (once; a second run
# finds it made): QEMU and a static busybox installed when missing, the
# distribution's own kernel package fetched and unpacked into DIR (never
# installed), and an initramfs of busybox, tools/guest/init and the drivers
# the tests need.
#   tools/guest/image.sh DIR
# GUEST_KERNEL_PACKAGE names another kernel package than the one
# linux-image-amd64 depends on.
# Prints nothing when all is there; fails with a message saying what could not
# be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: tools/guest/image.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

fail() { echo "drivers: $*" >&2; exit 1; }
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt_get() { DEBIAN_FRONTEND=noninteractive timeout 300 "${sudo[@]}" apt-get "$@"; }

packages=(qemu-system-x86 busybox-static)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "drivers: installing ${missing[*]}" >&2
    apt_get update -qq || fail "apt-get update failed"
    apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
        fail "cannot install ${missing[*]}"
fi

# The kernel: the package the distribution's kernel metapackage names.
kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -1
}
if [ ! -f "$dir/kernel/ok" ]; then
    name=${GUEST_KERNEL_PACKAGE:-$(kernel_package)}
    if [ -z "$name" ]; then
        apt_get update -qq || fail "apt-get update failed"
        name=$(kernel_package)
    fi
    [ -n "$name" ] || fail "the package archive names no kernel package for linux-image-amd64"
    rm -rf "$dir/download" "$dir/kernel"
    mkdir -p "$dir/download"
    echo "drivers: fetching $name (not installed: unpacked into $dir/kernel)" >&2
    fetch() { (cd "$dir/download" && timeout 300 apt-get download -q "$1" >download.log 2>&1); }
    if ! fetch "$name" && [ -z "${GUEST_KERNEL_PACKAGE:-}" ]; then
        # Package lists older than the archive name a kernel it no longer has.
        apt_get update -qq || fail "apt-get update failed"
        name=$(kernel_package)
        [ -n "$name" ] && fetch "$name"
    fi
    [ -n "$(ls "$dir"/download/*.deb 2>/dev/null)" ] ||
        { cat "$dir/download/download.log" >&2; fail "cannot fetch the kernel package ${name:-for linux-image-amd64}"; }
    dpkg-deb -x "$dir"/download/*.deb "$dir/kernel.tmp" || fail "cannot unpack $name"
    rm -rf "$dir/download"
    mv "$dir/kernel.tmp" "$dir/kernel"
    touch "$dir/kernel/ok"
fi
vmlinuz=$(ls "$dir"/kernel/boot/vmlinuz-* 2>/dev/null | head -1)
[ -n "$vmlinuz" ] || fail "the kernel package has no boot/vmlinuz-*"
version=${vmlinuz##*/vmlinuz-}
ln -sfn "$vmlinuz" "$dir/vmlinuz"

# The initramfs, again whenever the init script is newer.
initrd=$dir/initramfs.cpio
if [ ! -f "$initrd" ] || [ "$here/init" -nt "$initrd" ] || [ "$vmlinuz" -nt "$initrd" ]; then
    mods=$dir/kernel/lib/modules/$version
    root=$dir/initramfs.tmp
    rm -rf "$root"
    mkdir -p "$root"/{bin,dev,proc,sys,modules}
    cp /bin/busybox "$root/bin/busybox"
    file /bin/busybox 2>/dev/null | grep -q 'statically linked' || [ ! -x /usr/bin/file ] ||
        fail "/bin/busybox is not the static one (package busybox-static)"
    cp "$here/init" "$root/init"
    # Each module after the ones it depends on, as its .modinfo names them.
    declare -A seen=()
    order=()
    visit() {
        local m=$1 f deps d
        [ -z "${seen[$m]:-}" ] || return 0
        seen[$m]=1
        f=$(find "$mods/kernel" \( -name "$m.ko" -o -name "${m//_/-}.ko" \) | head -1)
        [ -n "$f" ] || fail "the kernel package has no module $m"
        deps=$(tr '\0' '\n' <"$f" | sed -n 's/^depends=//p' | head -1)
        for d in ${deps//,/ }; do visit "$d"; done
        cp "$f" "$root/modules/"
        order+=("${f##*/}")
    }
    for m in virtio_pci 9pnet_virtio 9p xhci_pci ftdi_sio; do visit "$m"; done
    printf '%s\n' "${order[@]}" >"$root/modules/order"
    (cd "$root" && find . | busybox cpio -o -H newc 2>/dev/null) >"$initrd.tmp" ||
        fail "cannot make the initramfs"
    mv "$initrd.tmp" "$initrd"
    rm -rf "$root"
fi
