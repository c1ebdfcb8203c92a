#!/usr/bin/env bash
# Class files: entries of both kinds, relative and absolute modules, broken lines, numbers.
set -euo pipefail
out=$1
printf 'class {4E7829CE-4EAF-4CB0-AD30-4F14FC439869} Qelta.SkyglassCtrl.1 Skyglass.so\n' >"$out/class"
printf 'typelib {3E8D7685-ED12-434C-8780-B2B567B08CDE} 1.0 /usr/lib/qelta/Skyglass.so\nclass 4e7829ce-4eaf-4cb0-ad30-4f14fc439869 A.1 /a.so\n' >"$out/two"
printf 'class {4E7829CE-4EAF-4CB0-AD30-4F14FC43986} X y\ngarbage\n\n' >"$out/broken"
printf '  -12.5e3' >"$out/number"
